#include "update_file/U_Decrypt.h"

#include <algorithm>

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
    // Runs of characters up to the key's end, so the inner loop has no wrap test.
    while (i < n) {
        std::size_t run = std::min<std::size_t>(n - i, static_cast<std::size_t>(DecodeKeyMax + 1 - pos));
        const std::uint8_t* key = DecodeKey + pos;
        for (std::size_t j = 0; j < run; ++j)
            out[i + j] = static_cast<char>(static_cast<std::uint8_t>(Line[i + j]) - key[j]);
        i += run;
        pos += static_cast<std::int32_t>(run);
        if (pos > DecodeKeyMax) pos = 0;
    }
    KeyPos = pos;
}
