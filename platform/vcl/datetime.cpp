/*
 * Represents TDateTime as a count of days from 30 December 1899, with the time of day as the
 * fraction. Converts it to and from calendar dates, times and packed file dates, and formats it
 * with FormatDateTime specifiers. The global formats, separators and names start with defaults,
 * and a static initialiser replaces them from the process locale by translating the C library's
 * strftime formats into this notation. FormatInto decodes the value once, then walks the format
 * token by token. It expands c, runs of five or more d, and t by recursing into ShortDateFormat or
 * LongTimeFormat, at most two levels deep.
 */
#include "vcl/datetime.h"

#include <langinfo.h>
#include <locale.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <iterator>

String ShortDateFormat = "mm/dd/yy";
String LongTimeFormat = "hh:nn:ss";
char DateSeparator = '/';
char TimeSeparator = ':';
String TimeAMString = "AM";
String TimePMString = "PM";
String ShortMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
String LongMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                             "July",    "August",   "September", "October", "November", "December"};
String ShortDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
String LongDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

namespace {

// 24 × 60 × 60 × 1000.
constexpr std::int64_t kMsPerDay = 86400000;
// Day 0 of TDateTime, 30 December 1899, counted from 1 January 1970.
constexpr std::int64_t kUnixDayOfDelphiDay0 = -25569;

// Days from 1 January 1970 of a proleptic Gregorian date, and back (H. Hinnant's civil algorithms).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Moves January and February to the end of the previous year, so the leap day falls last. For
    // example, 1970-01-01 gives y=1969, era 4, yoe 369, doy 306 and doe 135080, and 4*146097 +
    // 135080 - 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil: 0 gives 1 January 1970.
void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

// Whole days and milliseconds of the day; a negative TDateTime counts its days back from day 0
// and its fraction forward, as the run-time library's encoding does.
void Split(TDateTime t, std::int64_t& days, std::int64_t& ms) {
    // trunc rounds towards zero, and the fraction's absolute value gives the time. For example,
    // -1.25 gives days -1 and 21600000 ms, which is 29 December 1899 at 06:00.
    double whole = std::trunc(t);
    days = static_cast<std::int64_t>(whole);
    ms = std::llround(std::fabs(t - whole) * kMsPerDay);
    // Rounding can reach a full day, as with a fraction of 0.9999999999. That day is carried into
    // days, away from zero.
    if (ms >= kMsPerDay) {
        ms -= kMsPerDay;
        days += t < 0 ? -1 : 1;
    }
}

// A literal piece of a format, quoted so that none of its characters is read as a specifier.
void AppendLiteral(String& out, const String& text) {
    // Text without a double quote is wrapped in double quotes. Otherwise each character is quoted
    // on its own, with the double quote inside single quotes: a"b becomes "a"'"'"b".
    if (text.empty()) return;
    if (text.find('"') == String::npos) {
        out += '"' + text + '"';
        return;
    }
    for (char c : text) out += c == '"' ? String("'\"'") : String("\"") + c + '"';
}

// strftime conversions that stand for one field, and what they become.
struct FieldName {
    char conversion;
    const char* field;
};
constexpr FieldName kFields[] = {{'d', "dd"},   {'e', "d"},    {'m', "mm"},   {'b', "mmm"},  {'h', "mmm"},
                                 {'B', "mmmm"}, {'a', "ddd"},  {'A', "dddd"}, {'Y', "yyyy"}, {'y', "yy"},
                                 {'H', "hh"},   {'k', "h"},    {'I', "hh"},   {'l', "h"},    {'M', "nn"},
                                 {'S', "ss"},   {'p', "ampm"}, {'P', "ampm"}};
// strftime conversions that stand for a format of several fields.
constexpr FieldName kComposites[] = {{'D', "%m/%d/%y"}, {'F', "%Y-%m-%d"}, {'T', "%H:%M:%S"}, {'R', "%H:%M"}};

const char* Lookup(const FieldName* table, size_t n, char c) {
    for (size_t i = 0; i < n; ++i)
        if (table[i].conversion == c) return table[i].field;
    return nullptr;
}

// A C library time format (strftime notation) in the run-time library's notation; ampmFmt is
// the locale's 12-hour time format, which %r stands for.
String TranslateFormat(const char* fmt, const char* ampmFmt) {
    // Literal text is gathered and flushed as one quoted piece before each field, so "%d.%m"
    // becomes dd"."mm.
    String out, literal;
    auto spec = [&](const String& s) {
        AppendLiteral(out, literal);
        literal.clear();
        out += s;
    };
    for (const char* p = fmt; *p != '\0'; ++p) {
        if (*p != '%') {
            literal += *p;
            continue;
        }
        ++p;
        while (*p == 'E' || *p == 'O' || *p == '-' || *p == '_' || *p == '0' || *p == '^' || *p == '#') ++p;
        if (*p == '\0') break;
        if (const char* f = Lookup(kFields, std::size(kFields), *p))
            spec(f);
        else if (const char* c = Lookup(kComposites, std::size(kComposites), *p))
            spec(TranslateFormat(c, ampmFmt));
        else if (*p == 'r')
            spec(TranslateFormat(ampmFmt, "%I:%M:%S %p"));
        else if (*p == 'n' || *p == 't')
            literal += ' ';
        else if (*p == '%')
            literal += '%';
        // Other fields (week numbers, time zones ...) have no place in a short date or long time.
    }
    // Flushes the text that follows the last field.
    AppendLiteral(out, literal);
    return out;
}

// The length of the am/pm field ("am/pm", "a/p" or "ampm", any letter case) at p, or 0.
size_t AmPmLength(const char* p) {
    // Compared without regard to letter case, so "AM/PM" and "am/pm" both match.
    if (strncasecmp(p, "am/pm", 5) == 0) return 5;
    if (strncasecmp(p, "ampm", 4) == 0) return 4;
    if (strncasecmp(p, "a/p", 3) == 0) return 3;
    return 0;
}

// Of a format: whether an am/pm field asks for the 12-hour clock.
bool UsesTwelveHourClock(const String& f) {
    // Text in single or double quotes is skipped, so a quoted "am" does not switch the clock.
    char quote = 0;
    for (size_t i = 0; i < f.size(); ++i) {
        char c = f[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (AmPmLength(f.c_str() + i) != 0) {
            return true;
        }
    }
    return false;
}

// GCC 12 at -O3 warns that putting the "0" in front of the digit copies bytes onto themselves
// (-Wrestrict): a false positive from inside std::string, which moves the digit up in its buffer.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
// Pads only single digits: 7 gives "07", and 123 stays "123".
String Pad2(int v) { return v < 10 ? "0" + std::to_string(v) : std::to_string(v); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

void FormatInto(String& out, const String& f, TDateTime t, int depth) {
    int year, month, day, hour, minute, second, msec;
    DecodeDate(t, year, month, day);
    DecodeTime(t, hour, minute, second, msec);
    std::int64_t days, ms;
    Split(t, days, ms);
    // Adding the offset counts days from 1970-01-01, which was a Thursday (index 4, with Sunday at
    // 0). The +7 lifts C++'s negative remainders. For example, t = 0 gives -25569 % 7 = -5, then
    // (-5+7+4) % 7 = 6, which is Saturday.
    int dayOfWeek =
        static_cast<int>(((days + kUnixDayOfDelphiDay0) % 7 + 7 + 4) % 7);  // 1970-01-01: Thursday
    // Decided once for the whole format, so an am/pm field anywhere makes every h field 12-hour.
    bool twelve = UsesTwelveHourClock(f);
    bool lastWasHour = false;
    size_t i = 0;
    // Counts the run of c at i without regard to letter case, so "MMmm" is one run of four.
    auto count = [&](char c) {
        size_t n = 0;
        while (i + n < f.size() && std::tolower(static_cast<unsigned char>(f[i + n])) == c) ++n;
        return static_cast<int>(n);
    };
    while (i < f.size()) {
        char c = f[i];
        char lc = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        bool hourToken = false;
        // Quoted text is copied without its quotes; an unclosed quote runs to the end of the
        // format.
        if (c == '"' || c == '\'') {
            size_t end = f.find(c, i + 1);
            if (end == String::npos) end = f.size();
            out.append(f, i + 1, end - i - 1);
            i = end + 1;
            continue;
        }
        // Only 'a' can begin an am/pm field. An 'a' that starts none falls to the default case and
        // is copied.
        if (size_t len = lc == 'a' ? AmPmLength(f.c_str() + i) : 0; len != 0) {
            bool pm = hour >= 12;
            if (len == 4) {
                out += pm ? TimePMString : TimeAMString;
            } else {
                // "am/pm" and "a/p" show the half of the field that applies, in its letter case.
                size_t half = len == 5 ? 2 : 1;
                // After noon the part after the slash is copied: with "am/pm" it is at i+3, giving
                // "pm", and with "a/p" at i+2, giving "p". The field's own letter case is kept.
                out.append(f, pm ? i + half + 1 : i, half);
            }
            i += len;
            lastWasHour = false;
            continue;
        }
        int n;
        switch (lc) {
            case 'c':
                ++i;
                // The depth limit stops a ShortDateFormat that contains c from recursing without
                // end; at depth 2, c writes nothing.
                if (depth < 2) {
                    FormatInto(out, ShortDateFormat, t, depth + 1);
                    // The time is added only when it is not exactly midnight.
                    if (hour != 0 || minute != 0 || second != 0 || msec != 0) {
                        out += ' ';
                        FormatInto(out, LongTimeFormat, t, depth + 1);
                    }
                }
                break;
            case 'd':
                n = count('d');
                i += static_cast<size_t>(n);
                if (n == 1)
                    out += std::to_string(day);
                else if (n == 2)
                    out += Pad2(day);
                else if (n == 3)
                    out += ShortDayNames[dayOfWeek];
                else if (n == 4)
                    out += LongDayNames[dayOfWeek];
                else if (depth < 2)
                    FormatInto(out, ShortDateFormat, t, depth + 1);
                break;
            case 'm':
                n = count('m');
                i += static_cast<size_t>(n);
                // An m right after an hour field means minutes. The ':' and default cases skip the
                // reset of lastWasHour, so "h:mm" and "h.mm" both give minutes, while "mm/dd"
                // gives the month.
                if (lastWasHour && n <= 2)
                    out += n == 1 ? std::to_string(minute) : Pad2(minute);
                else if (n == 1)
                    out += std::to_string(month);
                else if (n == 2)
                    out += Pad2(month);
                else if (n == 3)
                    out += ShortMonthNames[month - 1];
                else
                    out += LongMonthNames[month - 1];
                break;
            case 'y':
                n = count('y');
                i += static_cast<size_t>(n);
                // One or two y give the last two digits: 2005 gives "05". Three or more give the
                // full year.
                out += n <= 2 ? Pad2(year % 100) : std::to_string(year);
                break;
            case 'h': {
                n = count('h');
                i += static_cast<size_t>(n);
                int h = hour;
                if (twelve) {
                    // Hour 0 becomes 12, and 13 becomes 1.
                    h %= 12;
                    if (h == 0) h = 12;
                }
                out += n == 1 ? std::to_string(h) : Pad2(h);
                hourToken = true;
                break;
            }
            case 'n':
                n = count('n');
                i += static_cast<size_t>(n);
                out += n == 1 ? std::to_string(minute) : Pad2(minute);
                break;
            case 's':
                n = count('s');
                i += static_cast<size_t>(n);
                out += n == 1 ? std::to_string(second) : Pad2(second);
                break;
            case 'z':
                n = count('z');
                i += static_cast<size_t>(n);
                // Three or more z give three digits: 5 gives "005".
                out += n == 1 ? std::to_string(msec) : Format("%03d", msec);
                break;
            case 't':
                n = count('t');
                i += static_cast<size_t>(n);
                // Any run of t gives the long time format.
                if (depth < 2) FormatInto(out, LongTimeFormat, t, depth + 1);
                break;
            case '/':
                ++i;
                out += DateSeparator;
                break;
            case ':':
                ++i;
                out += TimeSeparator;
                continue;  // "h:mm": the minute still follows the hour
            default:
                ++i;
                out += c;
                // Other characters keep "m" after an hour a minute (as in "h.mm" or "h m").
                continue;
        }
        // Only an h field sets the flag; every other field that reaches this line clears it.
        lastWasHour = hourToken;
    }
}

}  // namespace

// Passes a fixed 12-hour format for %r, since no locale is at hand.
String FormatFromStrftime(const char* fmt) { return TranslateFormat(fmt, "%I:%M:%S %p"); }

bool LoadLocaleFormats(const char* localeName) {
    // Only the time category is loaded; an empty name takes it from the environment.
    locale_t loc = newlocale(LC_TIME_MASK, localeName, static_cast<locale_t>(nullptr));
    if (loc == static_cast<locale_t>(nullptr)) return false;
    // Copied into a String at once, because a later nl_langinfo_l call may overwrite the buffer it
    // returns.
    String ampm = nl_langinfo_l(T_FMT_AMPM, loc);
    ShortDateFormat = TranslateFormat(nl_langinfo_l(D_FMT, loc), ampm.c_str());
    LongTimeFormat = TranslateFormat(nl_langinfo_l(T_FMT, loc), ampm.c_str());
    // The translated formats carry their separators as quoted text.
    DateSeparator = '/';
    TimeSeparator = ':';
    TimeAMString = nl_langinfo_l(AM_STR, loc);
    TimePMString = nl_langinfo_l(PM_STR, loc);
    for (int i = 0; i < 12; ++i) {
        ShortMonthNames[i] = nl_langinfo_l(static_cast<nl_item>(ABMON_1 + i), loc);
        LongMonthNames[i] = nl_langinfo_l(static_cast<nl_item>(MON_1 + i), loc);
    }
    for (int i = 0; i < 7; ++i) {
        // Index 0 is Sunday, which matches ShortDayNames and LongDayNames.
        ShortDayNames[i] = nl_langinfo_l(static_cast<nl_item>(ABDAY_1 + i), loc);
        LongDayNames[i] = nl_langinfo_l(static_cast<nl_item>(DAY_1 + i), loc);
    }
    // Freed only after every string has been copied out.
    freelocale(loc);
    return true;
}

namespace {
// The user's formats are in place before main runs, as the run-time library's are.
const bool kLocaleLoaded = LoadLocaleFormats("");
}  // namespace

TDateTime EncodeDate(int year, int month, int day) {
    // Day 0 is 30 December 1899, so EncodeDate(1970,1,1) gives 0 + 25569 = 25569.
    return static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
                               kUnixDayOfDelphiDay0);
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
    // Gives a fraction of a day: 12:00:00 is 43200000 / 86400000 = 0.5.
    return static_cast<double>(((hour * 60 + minute) * 60 + second) * 1000 + msec) / kMsPerDay;
}

void DecodeDate(TDateTime t, int& year, int& month, int& day) {
    std::int64_t days, ms;
    Split(t, days, ms);
    // Converts the day count to days from 1970 for CivilFromDays.
    CivilFromDays(days + kUnixDayOfDelphiDay0, year, month, day);
}

void DecodeTime(TDateTime t, int& hour, int& minute, int& second, int& msec) {
    std::int64_t days, ms;
    Split(t, days, ms);
    msec = static_cast<int>(ms % 1000);
    second = static_cast<int>(ms / 1000 % 60);
    minute = static_cast<int>(ms / 60000 % 60);
    // Split leaves ms below one day, so hour stays in 0-23.
    hour = static_cast<int>(ms / 3600000);
}

// Packs local time the DOS way. The year minus 1980 goes in bits 25-31, the month in 21-24 and the
// day in 16-20. The hour goes in bits 11-15, the minute in 5-10, and the seconds halved in 0-4.
// Times before 1980 or that fail to convert give 1 January 1980 at midnight. Years past 2107, the
// largest 7-bit offset, give 31 December 2107 at 23:59:58.
std::int32_t DateTimeToFileDate(std::time_t t) {
    struct tm lt {};
    constexpr std::int32_t kFirst = (1 << 21) | (1 << 16);  // 1 January 1980, 00:00:00
    if (localtime_r(&t, &lt) == nullptr) return kFirst;
    int year = lt.tm_year + 1900;
    if (year < 1980) return kFirst;
    if (year > 2107)
        return static_cast<std::int32_t>((127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) |
                                         29u);
    // For example, 15 March 2000 packs as (20<<9)|(3<<5)|15 = 10351.
    std::uint32_t date = static_cast<std::uint32_t>((year - 1980) << 9 | (lt.tm_mon + 1) << 5 | lt.tm_mday);
    // A leap second (tm_sec 60) is held as the last even second of its minute.
    std::uint32_t time =
        static_cast<std::uint32_t>(lt.tm_hour << 11 | lt.tm_min << 5 | std::min(lt.tm_sec, 59) / 2);
    // Halving the seconds turns 59 into 29, which decodes as 58.
    return static_cast<std::int32_t>(date << 16 | time);
}

TDateTime FileDateToDateTime(std::int32_t fileDate) {
    auto v = static_cast<std::uint32_t>(fileDate);
    std::uint32_t date = v >> 16, time = v & 0xFFFF;
    // Unpacks the fields that DateTimeToFileDate packed. The seconds are doubled, so an odd second
    // comes back one lower.
    return EncodeDate(static_cast<int>((date >> 9) + 1980), static_cast<int>(date >> 5 & 15),
                      static_cast<int>(date & 31)) +
           EncodeTime(static_cast<int>(time >> 11), static_cast<int>(time >> 5 & 63),
                      static_cast<int>((time & 31) * 2), 0);
}

String FormatDateTime(const String& format, TDateTime t) {
    String out;
    // An empty format means "c": the short date, plus the long time unless the time is midnight.
    FormatInto(out, format.empty() ? String("c") : format, t, 0);
    return out;
}

String DateTimeToStr(TDateTime t) { return FormatDateTime("", t); }
