#include "update_file/U_Decrypt.h"

void DecodeLine(std::string_view Line, String& Decoded, std::int32_t& KeyPos) {
    Decoded.clear();
    std::size_t start = 0;
    // A scrambled header stores "S0" as "VS", outside the key sequence.
    if (Line.substr(0, 2) == "VS") {
        Decoded = "S0";
        start = 2;
    }
    Decoded.reserve(Line.size());
    // FKeyPos never leaves 0 to DecodeKeyMax; folding it in keeps a stray value from reading
    // outside the key.
    std::int32_t pos = KeyPos % (DecodeKeyMax + 1);
    if (pos < 0) pos += DecodeKeyMax + 1;
    for (std::size_t i = start; i < Line.size(); ++i) {
        Decoded.push_back(static_cast<char>(static_cast<std::uint8_t>(Line[i]) - DecodeKey[pos]));
        if (++pos > DecodeKeyMax) pos = 0;
    }
    KeyPos = pos;
}
