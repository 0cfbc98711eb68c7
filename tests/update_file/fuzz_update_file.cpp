// Fuzz target of the update-file reader: any bytes as an update file. The image is a heap block of
// exactly its size, so AddressSanitizer stops any write outside it; the readers may only fail
// with their own errors, and what they hand back stays within its bounds.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "update_file/U_Decrypt.h"
#include "update_file/U_FileAccess.h"

namespace {
// The input is served as a file without touching the disk.
struct InputFile {
    int fd = memfd_create("update-file", 0);
    String name = "/proc/self/fd/" + std::to_string(fd);
};

const InputFile& Input() {
    static const InputFile file;
    if (file.fd < 0) std::abort();
    return file;
}

void Put(const std::uint8_t* data, std::size_t size) {
    int fd = Input().fd;
    if (ftruncate(fd, 0) != 0) std::abort();
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Sets the checksum of a decoded S1, S2 or S3 line that holds every digit its count calls for;
// false when the line is no such record.
bool SetChecksum(String& line) {
    if (line.size() < 4 || line[0] != 'S' || line[1] < '1' || line[1] > '3') return false;
    int hi = HexDigit(line[2]), lo = HexDigit(line[3]);
    if (hi < 0 || lo < 0) return false;
    std::size_t digits = 2 + 2 * static_cast<std::size_t>(hi * 16 + lo);  // up to the checksum
    if (line.size() < 2 + digits) return false;
    unsigned sum = 0;
    for (std::size_t p = 2; p < digits; p += 2) {
        int high = HexDigit(line[p]), low = HexDigit(line[p + 1]);
        if (high < 0 || low < 0) return false;
        sum += static_cast<unsigned>(high * 16 + low);
    }
    unsigned checksum = ~sum & 0xFF;
    line[digits] = "0123456789ABCDEF"[checksum >> 4];
    line[digits + 1] = "0123456789ABCDEF"[checksum & 0xF];
    return true;
}

// Generated record lines almost never carry their right checksum, and the first one would stop
// the build before any byte is placed. So the input is handed over with the checksum of each
// record line set right: in a scrambled file on the decoded line, stored back with the key. Only
// lines ended by LF or CR LF, without other CRs or end-of-file marks, are set right, and none after
// the first other line, whose key positions are not followed here.
std::vector<std::uint8_t> WithRightChecksums(const std::uint8_t* data, std::size_t size,
                                             std::int32_t keyPos) {
    std::vector<std::uint8_t> out(data, data + size);
    bool header = false, scrambled = false;
    for (std::size_t start = 0; start < size;) {
        std::size_t end = start;
        while (end < size && data[end] != '\n') ++end;
        std::size_t next = end + 1;
        if (end > start && data[end - 1] == '\r') --end;
        std::string_view stored(reinterpret_cast<const char*>(data) + start, end - start);
        if (stored.find_first_of("\r\x1A") != std::string_view::npos) break;
        String decoded(stored);
        std::int32_t first = keyPos;  // the key position of the line's first scrambled character
        if (header && scrambled) DecodeLine(stored, decoded, keyPos);
        if (!header) {
            header = stored.substr(0, 2) == "S0" || stored.substr(0, 2) == "VS";
            scrambled = stored.substr(0, 2) == "VS";
            if (scrambled) DecodeLine(stored, decoded, keyPos);
        } else if (SetChecksum(decoded)) {
            // A record line is stored character for character: "VS" would have made it a header.
            for (std::size_t i = 0; i < decoded.size(); ++i) {
                auto c = static_cast<std::uint8_t>(decoded[i]);
                if (scrambled) c = static_cast<std::uint8_t>(c + DecodeKey[(first + i) % (DecodeKeyMax + 1)]);
                if (c == '\n' || c == '\r' || c == 0x1A) break;
                out[start + i] = c;
            }
        }
        start = next;
    }
    return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::int32_t keyPos = size > 0 ? data[0] % (DecodeKeyMax + 1) : 0;
    std::vector<std::uint8_t> input = WithRightChecksums(data, size, keyPos);
    Put(input.data(), input.size());
    const String& name = Input().name;

    TStringList lines;
    ReadFileHeader(name, lines);
    for (int i = 0; i < lines.Count(); ++i)
        for (char c : lines[i])
            if (c == '\n' || c == '\r' || c == '\x1A') std::abort();

    // One heap block for every run: allocating 384 KiB per run would dominate the time.
    static const std::unique_ptr<FirmwareImage> image = std::make_unique<FirmwareImage>();
    std::int32_t lastBlock = -1;
    try {
        if (BuildFirmwareImage(name, *image, lastBlock, keyPos) &&
            (lastBlock < 0 || lastBlock > ImageSize / BlockSize - 1))
            std::abort();
    } catch (const EConvertError&) {
    } catch (const EImageRangeError&) {
    } catch (const EUpdateFileError&) {
    }
    if (keyPos < 0 || keyPos > DecodeKeyMax) std::abort();
    volatile std::uint32_t sum = ImageChecksum(*image);
    (void)sum;
    return 0;
}
