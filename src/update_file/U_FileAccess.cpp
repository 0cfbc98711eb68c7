#include "update_file/U_FileAccess.h"

#include <string_view>

#include "update_file/U_Decrypt.h"
#include "vcl/textfile.h"

namespace {

bool IsHeaderRecord(std::string_view line) {
    std::string_view start = line.substr(0, 2);
    return start == "S0" || start == "VS";
}

constexpr std::array<std::int8_t, 256> MakeHexValues() {
    std::array<std::int8_t, 256> v{};
    for (auto& x : v) x = -1;
    for (int c = '0'; c <= '9'; ++c) v[c] = static_cast<std::int8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) v[c] = static_cast<std::int8_t>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c) v[c] = static_cast<std::int8_t>(c - 'a' + 10);
    return v;
}
constexpr std::array<std::int8_t, 256> HexValues = MakeHexValues();

int HexValue(char c) { return HexValues[static_cast<std::uint8_t>(c)]; }

// The hexadecimal field at the 1-based character positions first to first + width - 1, taken
// from the characters the line has there. The failure text is the run-time library's for the
// field read as a "$" number.
std::uint32_t HexField(std::string_view line, std::size_t first, std::size_t width) {
    std::string_view field = first - 1 < line.size() ? line.substr(first - 1, width) : std::string_view{};
    if (field.empty()) throw EConvertError(InvalidIntegerMessage("$"));
    std::uint32_t value = 0;
    for (char c : field) {
        int d = HexValue(c);
        if (d < 0) throw EConvertError(InvalidIntegerMessage("$" + String(field)));
        value = value << 4 | static_cast<std::uint32_t>(d);
    }
    return value;
}

// Places the data bytes of an S1, S2 or S3 record and moves LastBlock to its last byte; any
// other line changes nothing.
void PlaceRecord(std::string_view line, FirmwareImage& image, std::int32_t& LastBlock) {
    if (line.size() < 2 || line[0] != 'S') return;
    std::size_t addressDigits;
    std::int64_t overhead;  // count bytes that are address and checksum, not data
    switch (line[1]) {
        case '1':
            addressDigits = 4, overhead = 3;
            break;
        case '2':
            addressDigits = 6, overhead = 4;
            break;
        case '3':
            addressDigits = 8, overhead = 5;
            break;
        default:
            return;
    }
    std::int64_t count = HexField(line, 3, 2);
    std::int64_t address = HexField(line, 5, addressDigits);
    std::int64_t n = count - overhead;
    std::int64_t last = address + n - 1;
    if (last >= ImageSize)
        throw EImageRangeError(
            Format("The record at address $%llX does not fit in the firmware image ($0 to $%X)",
                   static_cast<unsigned long long>(address), ImageSize - 1));
    // A record without data may name an address up to 5 bytes past the image: no pointer is
    // formed there.
    if (n > 0) {
        std::size_t first = 5 + addressDigits;
        std::uint8_t* dst = image.data() + address;
        for (std::int64_t i = 0; i < n; ++i) {
            std::size_t p = first - 1 + 2 * static_cast<std::size_t>(i);
            if (p + 2 <= line.size()) {
                int hi = HexValue(line[p]), lo = HexValue(line[p + 1]);
                if ((hi | lo) >= 0) {
                    dst[i] = static_cast<std::uint8_t>(hi << 4 | lo);
                    continue;
                }
            }
            dst[i] = static_cast<std::uint8_t>(HexField(line, p + 1, 2));
        }
    }
    // Truncates toward zero, so a record without data at offset 0 gives block 0.
    LastBlock = static_cast<std::int32_t>(last / BlockSize);
}

// Reads up to the header record and adds the lines before it to description. False when the
// file ends first.
bool ReadToHeader(TextFile& f, TStrings& description) {
    String line;
    while (!Eof(f)) {
        ReadLn(f, line);
        if (IsHeaderRecord(line)) return true;
        description.Add(line);
    }
    return false;
}

// The image build's header search. Only the first two characters of a line tell a header record,
// so only they are kept, which spares storing long description lines: head gets those of the
// header record, headerLength its whole length. False when the file ends first.
bool SkipToHeader(TextFile& f, String& head, std::size_t& headerLength) {
    while (!Eof(f)) {
        headerLength = ReadLn(f, head, 2);
        if (IsHeaderRecord(head)) return true;
    }
    return false;
}

}  // namespace

std::uint32_t ImageChecksum(const FirmwareImage& image) {
    std::uint32_t sum = 0;
    for (std::uint8_t b : image) sum += b;
    return sum + ErasedTailSum;
}

bool ReadFileHeader(const String& FileName, TStrings& lines) {
    TextFile f;
    AssignFile(f, FileName);
    Reset(f);
    bool found = ReadToHeader(f, lines);
    CloseFile(f);
    return found;
}

bool BuildFirmwareImage(const String& FileName, FirmwareImage& image, std::int32_t& LastBlock,
                        std::int32_t& KeyPos) {
    image.fill(0xFF);
    LastBlock = 0;
    bool FileIsEncoded = false;
    TextFile f;
    AssignFile(f, FileName);
    Reset(f);
    String line;
    String decoded;
    std::size_t headerLength = 0;
    if (!SkipToHeader(f, line, headerLength)) {
        CloseFile(f);
        return false;
    }
    if (line[0] == 'V') {
        FileIsEncoded = true;
        // Decoded only to advance the key position; its text is not used, and its length alone
        // decides how far the key moves.
        line.resize(headerLength);
        DecodeLine(line, decoded, KeyPos);
    }
    while (!Eof(f)) {
        ReadLn(f, line);
        if (FileIsEncoded) {
            DecodeLine(line, decoded, KeyPos);
            PlaceRecord(decoded, image, LastBlock);
        } else {
            PlaceRecord(line, image, LastBlock);
        }
    }
    CloseFile(f);
    return true;
}

// The run-time library's %x is upper-case.
String ChecksumText(std::uint32_t sum) { return Format("     [CHECK SUM]    %8.8X", sum); }

const char* const NoHeaderChecksumText = "     [CHECK SUM]    (no header record)";
