#include "update_file/U_Decrypt.h"

void DecodeLine(std::string_view Line, String& Decoded, std::int32_t& KeyPos) {
    // Line may be Decoded itself: every character is decoded in its own place, and a resize to
    // the same length moves nothing.
    const std::size_t n = Line.size();
    const bool header = Line.substr(0, 2) == "VS";
    Decoded.resize(n);
    char* out = Decoded.data();
    std::size_t i = 0;
    // A scrambled header stores "S0" as "VS", outside the key sequence.
    if (header) {
        out[0] = 'S';
        out[1] = '0';
        i = 2;
    }
    // FKeyPos never leaves 0 to DecodeKeyMax; folding it in keeps a stray value from reading
    // outside the key.
    std::int32_t pos = KeyPos % (DecodeKeyMax + 1);
    if (pos < 0) pos += DecodeKeyMax + 1;
    for (; i < n; ++i) {
        out[i] = static_cast<char>(static_cast<std::uint8_t>(Line[i]) - DecodeKey[pos]);
        if (++pos > DecodeKeyMax) pos = 0;
    }
    KeyPos = pos;
}
