#include "update_file/U_FileAccess.h"

#include <algorithm>
#include <array>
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

// Where a record line stands, for the messages that refuse a damaged file.
struct LinePlace {
    const String& fileName;
    std::size_t number = 0;  // 1 for the first line of the file
};

[[noreturn]] void Damaged(const LinePlace& at, const String& what) {
    throw EUpdateFileError(
        Format("%s is damaged at line %zu: %s", at.fileName.c_str(), at.number, what.c_str()));
}

// The byte of the two digits at the 1-based character position p, which the line holds.
std::uint8_t ByteAt(std::string_view line, std::size_t p) {
    int hi = HexValue(line[p - 1]), lo = HexValue(line[p]);
    if ((hi | lo) >= 0) return static_cast<std::uint8_t>(hi << 4 | lo);
    return static_cast<std::uint8_t>(HexField(line, p, 2));
}

// What the records read so far make of the file.
struct RecordsRead {
    bool placed = false;    // a data record placed a byte
    bool unclosed = false;  // a data record stands behind the last count or termination record
};

// Places the data bytes of an S1, S2 or S3 record and moves LastBlock up to its last byte; a count
// or termination record closes the data records before it; any other line changes nothing. The
// record must hold all the bytes its count says (address, data, checksum), and the checksum must be
// the ones' complement of the low byte of the sum of the count and those bytes before it; what
// stands behind the checksum is not read.
void PlaceRecord(std::string_view line, FirmwareImage& image, std::int32_t& LastBlock, RecordsRead& read,
                 const LinePlace& at) {
    if (line.size() < 2 || line[0] != 'S') return;
    std::size_t addressDigits;
    switch (line[1]) {
        case '1':
            addressDigits = 4;
            break;
        case '2':
            addressDigits = 6;
            break;
        case '3':
            addressDigits = 8;
            break;
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            // Their fields stay unread: that one stands behind the data records is what tells that
            // the file did not lose its end.
            read.unclosed = false;
            return;
        default:
            return;
    }
    read.unclosed = true;
    if (line.size() < 4) Damaged(at, "the record ends before its count");
    std::uint32_t count = HexField(line, 3, 2);
    // Count bytes that are address and checksum, not data.
    std::uint32_t overhead = static_cast<std::uint32_t>(addressDigits / 2 + 1);
    if (count < overhead)
        Damaged(at, Format("the record's count $%02X leaves no room for its address and checksum", count));
    if (line.size() < 4 + 2 * std::size_t{count})
        Damaged(at, Format("the record holds fewer digits than its count $%02X calls for", count));
    std::int64_t address = HexField(line, 5, addressDigits);
    // Byte k of the record (0 the count, then address, data, checksum) stands at 3 + 2k.
    std::array<std::uint8_t, 256> bytes;
    std::uint32_t sum = count;
    for (std::uint32_t k = 1; k < count; ++k) sum += bytes[k] = ByteAt(line, 3 + 2 * std::size_t{k});
    std::uint8_t checksum = ByteAt(line, 3 + 2 * std::size_t{count});
    std::uint8_t expected = static_cast<std::uint8_t>(~sum);
    if (checksum != expected)
        Damaged(at, Format("the record's checksum is $%02X where its bytes give $%02X", checksum, expected));
    std::int64_t n = count - overhead;
    std::int64_t last = address + n - 1;
    if (last >= ImageSize)
        throw EImageRangeError(
            Format("The record at address $%llX does not fit in the firmware image ($0 to $%X)",
                   static_cast<unsigned long long>(address), ImageSize - 1));
    // A record without data places nothing, and may name the address just past the image.
    if (n == 0) return;
    std::copy_n(bytes.begin() + 1 + addressDigits / 2, n, image.begin() + address);
    // Records may come in any order: the programming must reach the highest byte any of them placed.
    LastBlock = std::max(LastBlock, static_cast<std::int32_t>(last / BlockSize));
    read.placed = true;
}

// Written all the same, a file whose records placed nothing would leave the radio's flash erased,
// and one that lost its end would leave only what stands before the cut, while the radio's sum
// agreed with the image's both times: neither is written.
void CheckRecordsWhole(const RecordsRead& read, bool FileIsEncoded, const LinePlace& at) {
    if (!read.placed)
        throw EUpdateFileError(Format(
            "%s holds no data record%s", at.fileName.c_str(),
            FileIsEncoded ? "; it may be scrambled with another key than the program's decode key" : ""));
    if (read.unclosed)
        throw EUpdateFileError(
            Format("%s is cut short after line %zu: its last data record is followed by "
                   "no count or termination record",
                   at.fileName.c_str(), at.number));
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
// header record, headerLength its whole length; lines counts the lines read. False when the file
// ends first.
bool SkipToHeader(TextFile& f, String& head, std::size_t& headerLength, std::size_t& lines) {
    while (!Eof(f)) {
        headerLength = ReadLn(f, head, 2);
        ++lines;
        if (IsHeaderRecord(head)) return true;
    }
    return false;
}

// Refuses a file too large to be an update file before any of it is read.
void CheckSize(TextFile& f, const String& FileName) {
    std::int64_t size = FileSize(f);
    if (size > MaxUpdateFileSize)
        throw EUpdateFileError(
            Format("%s is %lld bytes, more than an update file can be (%lld bytes at most)", FileName.c_str(),
                   static_cast<long long>(size), static_cast<long long>(MaxUpdateFileSize)));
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
    CheckSize(f, FileName);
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
    CheckSize(f, FileName);
    String line;
    String decoded;
    std::size_t headerLength = 0;
    LinePlace at{FileName};
    if (!SkipToHeader(f, line, headerLength, at.number)) {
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
    RecordsRead read;
    while (!Eof(f)) {
        ReadLn(f, line);
        ++at.number;
        if (FileIsEncoded) {
            DecodeLine(line, decoded, KeyPos);
            PlaceRecord(decoded, image, LastBlock, read, at);
        } else {
            PlaceRecord(line, image, LastBlock, read, at);
        }
    }
    CloseFile(f);
    CheckRecordsWhole(read, FileIsEncoded, at);
    return true;
}

// The run-time library's %x is upper-case.
String ChecksumText(std::uint32_t sum) { return Format("     [CHECK SUM]    %8.8X", sum); }

const char* const NoHeaderChecksumText = "     [CHECK SUM]    (no header record)";
