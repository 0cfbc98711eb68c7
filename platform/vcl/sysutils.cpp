/*
 * Gives error texts, raises EInOutError, formats printf-style text, turns numbers into text and
 * text into numbers strictly, and reads or sets the process's current directory through getcwd and
 * chdir. StrToInt is TryStrToInt with an EConvertError built by InvalidIntegerMessage.
 */
#include "vcl/sysutils.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

String SysErrorMessage(int err) {
    // The one number that strerror does not know is tested first.
    return err == ErrorNotRegularFile ? "Not a regular file" : std::strerror(err);
}

void RaiseInOutError(int err) { throw EInOutError(SysErrorMessage(err), err); }

String Format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list copy;
    va_copy(copy, ap);
    // The first vsnprintf gets no buffer and only measures. It uses up its va_list, hence the
    // copy, so ap stays fresh for the real write.
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    String out;
    // A length of zero, or a negative result on an encoding error, leaves out empty.
    if (n > 0) {
        // One byte more for the terminator that vsnprintf writes, trimmed off afterwards.
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, ap);
        out.resize(static_cast<size_t>(n));
    }
    va_end(ap);
    return out;
}

String IntToStr(long long value) { return std::to_string(value); }

String IntToHex(std::uint64_t value, int digits) {
    static const char hex[] = "0123456789ABCDEF";
    String s;
    // The do-while makes zero give 0 rather than an empty text. Example: IntToHex(255, 4) gives
    // 00FF; digits never truncates, so IntToHex(0x12345, 2) gives 12345.
    do {
        s.insert(s.begin(), hex[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    while (static_cast<int>(s.size()) < digits) s.insert(s.begin(), '0');
    return s;
}

namespace {
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

bool TryStrToInt(std::string_view s, std::int32_t& value) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < s.size() && s[i] == '$') {
        hex = true;
        ++i;
    } else if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // A sign or a prefix with no digits after it fails.
    if (i >= s.size()) return false;
    if (hex) {
        std::uint64_t v = 0;
        int significant = 0;
        for (; i < s.size(); ++i) {
            int d = HexDigit(s[i]);
            if (d < 0) return false;
            // Leading zeros do not count toward the eight digits, so $000000001 is accepted and
            // $100000000 is not; with at most eight counted digits, v cannot overflow.
            if (significant > 0 || d != 0) ++significant;
            if (significant > 8) return false;
            v = (v << 4) | static_cast<unsigned>(d);
        }
        auto pattern = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
        // A minus sign negates the 32-bit pattern in two's complement. Example: -$1 gives -1, and
        // -$FFFFFFFF gives 1.
        value = negative ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(pattern)) : pattern;
        return true;
    }
    std::int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
        // The bound is one above INT32_MAX so that -2147483648 can pass; 2147483648 also passes
        // here and is refused after the sign is applied. The check also stops long digit runs from
        // overflowing v.
        if (v > static_cast<std::int64_t>(INT32_MAX) + 1) return false;
    }
    if (negative) v = -v;
    if (v > INT32_MAX || v < INT32_MIN) return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

// GCC 12 at -O3 warns that putting the quote in front of the text copies bytes onto themselves
// (-Wrestrict): a false positive from inside std::string, which moves the text up in its buffer.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
String InvalidIntegerMessage(std::string_view text) {
    return "'" + String(text) + "' is not a valid integer value";
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

std::int32_t StrToInt(std::string_view text) {
    std::int32_t v = 0;
    if (!TryStrToInt(text, v)) throw EConvertError(InvalidIntegerMessage(text));
    return v;
}

// string_view's compare is char_traits<char>::compare, which compares as unsigned char.
int CompareStr(std::string_view S1, std::string_view S2) { return S1.compare(S2); }

String GetCurrentDir() {
    std::vector<char> buf(4096);
    while (getcwd(buf.data(), buf.size()) == nullptr) {
        // Any error other than a buffer that is too small gives an empty text.
        if (errno != ERANGE) return {};
        // The buffer doubles from 4096 bytes until the path fits.
        buf.resize(buf.size() * 2);
    }
    return buf.data();
}

bool SetCurrentDir(const String& dir) { return chdir(dir.c_str()) == 0; }
