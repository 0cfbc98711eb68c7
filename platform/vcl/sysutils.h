// The run-time library pieces the system uses: the string type, the exception classes and the
// conversions. Strings are byte strings; the system's own non-ASCII texts are held as UTF-8.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

using String = std::string;

class Exception : public std::exception {
public:
    explicit Exception(String message) : Message(std::move(message)) {}
    const char* what() const noexcept override { return Message.c_str(); }
    String Message;
};

// Failed number conversion of text.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// Failed file access; ErrorCode is the operating system's error number, or ErrorNotRegularFile.
class EInOutError : public Exception {
public:
    EInOutError(String message, int errorCode) : Exception(std::move(message)), ErrorCode(errorCode) {}
    int ErrorCode;
};

// The error number of a file that is read but is a pipe, a socket or a device. The system has none
// of its own for it, and the ones its calls give (permission denied, no such device) would send the
// user to the file's rights or to a missing file. Above every errno value.
constexpr int ErrorNotRegularFile = 0x10000;

// The text of an error number, as a failed file access shows it: the system's, or "Not a regular
// file" for ErrorNotRegularFile.
String SysErrorMessage(int err);

// An EInOutError for an error number, with the message the run-time library shows for it.
[[noreturn]] void RaiseInOutError(int err);

// printf-style formatting of the run-time library's Format (the system uses %s, %d, %x, %.Nd).
String Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

String IntToStr(long long value);
// Upper-case hexadecimal, at least `digits` digits.
String IntToHex(std::uint64_t value, int digits);

// Strict 32-bit integer conversion of text: leading blanks, optional sign, decimal digits or a
// hexadecimal prefix ("$", "x", "X", "0x", "0X") with hex digits, nothing after. Decimal values must
// lie in the 32-bit signed range; hexadecimal ones are a 32-bit pattern of at most eight
// significant digits. Returns false (and leaves value alone) when the text is not such a number.
bool TryStrToInt(std::string_view text, std::int32_t& value);
// The same, raising EConvertError "'<text>' is not a valid integer value" when it fails.
std::int32_t StrToInt(std::string_view text);
// The conversion error's message for a text.
String InvalidIntegerMessage(std::string_view text);

// Ordinal comparison, byte by byte as unsigned values; a proper prefix is the smaller text.
// Negative, 0 or positive as S1 is less than, equal to or greater than S2.
int CompareStr(std::string_view S1, std::string_view S2);

String GetCurrentDir();
bool SetCurrentDir(const String& dir);
