/*
 * Builds update files for tests: S-record lines with their checksum, and the stored form of a line
 * made by adding DecodeKey bytes. UpdateFileText writes the description lines as they are, then
 * the records, scrambling them with one key position that runs on from line to line.
 */
#include "scrambler.h"

#include <stdexcept>

#include "update_file/U_Decrypt.h"

String SRecord(char type, std::uint32_t address, const std::vector<std::uint8_t>& data) {
    int addressBytes = type == '3' ? 4 : type == '2' ? 3 : 2;
    // S3 needs no check, since every 32-bit address fits.
    if (addressBytes < 4 && address >> (8 * addressBytes) != 0)
        throw std::invalid_argument("address " + IntToHex(address, 1) + " does not fit an S" + type +
                                    " record");
    // Count covers address, data and checksum byte; an S1 with 3 data bytes gives 2+3+1 = 6.
    std::uint32_t count = static_cast<std::uint32_t>(addressBytes + data.size() + 1);
    std::uint32_t sum = count;
    String line = String("S") + type + IntToHex(count, 2) + IntToHex(address, 2 * addressBytes);
    for (int i = 0; i < addressBytes; ++i) sum += (address >> (8 * i)) & 0xFF;
    for (std::uint8_t b : data) {
        line += IntToHex(b, 2);
        sum += b;
    }
    // Checksum is the ones' complement of the low byte of count, address bytes and data summed.
    return line + IntToHex(~sum & 0xFF, 2);
}

String ScrambleLine(std::string_view plain, std::int32_t& keyPos) {
    String stored;
    std::size_t start = 0;
    if (plain.substr(0, 2) == "S0") {
        stored = "VS";
        start = 2;
    }
    for (std::size_t i = start; i < plain.size(); ++i) {
        char c = static_cast<char>(static_cast<std::uint8_t>(plain[i]) + DecodeKey[keyPos]);
        if (c == '\n' || c == '\r' || c == '\x1A')
            throw std::invalid_argument("scrambled line would hold a line end or 0x1A: " + String(plain));
        stored.push_back(c);
        // The key position wraps to 0 after DecodeKeyMax itself is used.
        if (++keyPos > DecodeKeyMax) keyPos = 0;
    }
    // A header's "VS" is written in the clear, so only other lines are checked.
    if (start == 0 && stored.substr(0, 2) == "VS")
        throw std::invalid_argument("scrambled line would read as a header: " + String(plain));
    return stored;
}

String UpdateFileText(const std::vector<String>& description, const std::vector<String>& records,
                      bool scrambled) {
    String text;
    for (const String& line : description) text += line + "\r\n";
    std::int32_t keyPos = 0;
    for (const String& line : records) text += (scrambled ? ScrambleLine(line, keyPos) : line) + "\r\n";
    return text;
}
