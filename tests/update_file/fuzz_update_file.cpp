// Fuzz target of the update-file reader: any bytes as an update file. The image is a heap block of
// exactly its size, so AddressSanitizer stops any write outside it; the readers may only fail
// with their own errors, and what they hand back stays within its bounds.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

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
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Put(data, size);
    const String& name = Input().name;

    TStringList lines;
    ReadFileHeader(name, lines);
    for (int i = 0; i < lines.Count(); ++i)
        for (char c : lines[i])
            if (c == '\n' || c == '\r' || c == '\x1A') std::abort();

    // One heap block for every run: allocating 384 KiB per run would dominate the time.
    static const std::unique_ptr<FirmwareImage> image = std::make_unique<FirmwareImage>();
    std::int32_t lastBlock = -1;
    std::int32_t keyPos = size > 0 ? data[0] % (DecodeKeyMax + 1) : 0;
    try {
        if (BuildFirmwareImage(name, *image, lastBlock, keyPos) &&
            (lastBlock < 0 || lastBlock > ImageSize / BlockSize - 1))
            std::abort();
    } catch (const EConvertError&) {
    } catch (const EImageRangeError&) {
    }
    if (keyPos < 0 || keyPos > DecodeKeyMax) std::abort();
    volatile std::uint32_t sum = ImageChecksum(*image);
    (void)sum;
    return 0;
}
