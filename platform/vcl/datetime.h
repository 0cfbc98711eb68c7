// Dates and times of the run-time library: TDateTime (days since 30 December 1899, the time of
// day as the fraction), the packed file date and time of the file search, and their text in the
// user's formats.
#pragma once
#include <cstdint>
#include <ctime>

#include "vcl/sysutils.h"

using TDateTime = double;

// The user's formats in the run-time library's notation (d, dd, ddd, dddd, m, mm, mmm, mmmm, yy,
// yyyy, h, hh, n, nn, s, ss, am/pm, ampm, "/" and ":" as the separators, quoted text). Taken from
// the C library's time locale (LC_TIME, LC_ALL or LANG) when the program starts; a program or a
// test may set them, as with the run-time library's globals of the same names.
extern String ShortDateFormat;
extern String LongTimeFormat;
extern char DateSeparator;
extern char TimeSeparator;
extern String TimeAMString;
extern String TimePMString;
extern String ShortMonthNames[12];
extern String LongMonthNames[12];
extern String ShortDayNames[7];  // Sunday first
extern String LongDayNames[7];

// Sets every format above from the time locale named as setlocale names it ("" = the environment's).
// False, with the formats unchanged, when the C library has no such locale.
bool LoadLocaleFormats(const char* localeName);
// A C library time format (strftime notation, as the locale gives D_FMT and T_FMT) in the notation
// above; literal text comes out quoted.
String FormatFromStrftime(const char* fmt);

TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
void DecodeDate(TDateTime t, int& year, int& month, int& day);
void DecodeTime(TDateTime t, int& hour, int& minute, int& second, int& msec);

// The packed file date and time: the local date in the high 16 bits (year - 1980, month, day), the
// local time in the low 16 bits (hour, minute, seconds halved), so seconds are even. Times before
// 1980 or after 2107, which the packed form cannot hold, are held as its first or last moment.
std::int32_t DateTimeToFileDate(std::time_t t);
TDateTime FileDateToDateTime(std::int32_t fileDate);

// The text of a date and time in a format; the empty format is "c": the short date, then, unless
// the time is exactly 00:00:00, a blank and the long time.
String FormatDateTime(const String& format, TDateTime t);
String DateTimeToStr(TDateTime t);
