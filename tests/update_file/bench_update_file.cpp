// Speed of the image build against plain line reading of the same full-size update file
// (S2 records covering all 0x60000 bytes), plain and scrambled. Bytes per second count the file.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "scrambler.h"
#include "temp_dir.h"
#include "update_file/U_FileAccess.h"
#include "vcl/textfile.h"

namespace {

// An S0 header, one 32-byte S2 record per 32 bytes of the image (12288 for 0x60000 bytes) and an
// S8 termination. They are written plain and scrambled into its own TempDir, which deletes them
// when the object goes.
struct FullSizeFiles {
    TempDir dir;
    std::string plain, scrambled;
    FullSizeFiles() {
        std::vector<String> records{SRecord('0', 0, {'K', 'M', '3', '1', '7'})};
        std::vector<std::uint8_t> data(32);
        for (std::uint32_t a = 0; a < ImageSize; a += 32) {
            // The bytes depend on both address and offset, so neighbouring records differ.
            for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(a * 31 + i * 7);
            records.push_back(SRecord('2', a, data));
        }
        records.push_back("S804000000FB");
        std::vector<String> description{"KM317 firmware, full size", "for the benchmark"};
        plain = dir.Write("KM317_PLAIN.ZRB", UpdateFileText(description, records, false));
        scrambled = dir.Write("KM317_SCRAMBLED.ZRB", UpdateFileText(description, records, true));
    }
};

// The function-local static builds the files on first use, before either timed loop starts, and
// shares them with every run.
const FullSizeFiles& Files() {
    static FullSizeFiles files;
    return files;
}

const std::string& FileOf(bool scrambled) { return scrambled ? Files().scrambled : Files().plain; }

void ReadLinesOnly(benchmark::State& state) {
    const std::string& name = FileOf(state.range(0) != 0);
    String line;
    for (auto _ : state) {
        TextFile f;
        AssignFile(f, name);
        Reset(f);
        std::size_t chars = 0;
        while (!Eof(f)) {
            ReadLn(f, line);
            chars += line.size();
        }
        CloseFile(f);
        benchmark::DoNotOptimize(chars);
    }
    // Counts the bytes of the file, not of the decoded data, so the rates of both benchmarks
    // compare directly.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(std::filesystem::file_size(name)));
}

void BuildImageAndChecksum(benchmark::State& state) {
    const std::string& name = FileOf(state.range(0) != 0);
    // One image on the heap, reused by every iteration, keeps the allocation out of the timing.
    auto image = std::make_unique<FirmwareImage>();
    for (auto _ : state) {
        std::int32_t lastBlock = 0, keyPos = 0;
        // lastBlock must reach ImageSize / BlockSize − 1, showing that the build covered the whole
        // image. keyPos restarts at 0 in each iteration, so each build decodes from the same
        // position.
        if (!BuildFirmwareImage(name, *image, lastBlock, keyPos) || lastBlock != ImageSize / BlockSize - 1) {
            state.SkipWithError("the benchmark file did not build");
            break;
        }
        benchmark::DoNotOptimize(ImageChecksum(*image));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(std::filesystem::file_size(name)));
}

// Argument 0 reads the plain file, 1 the scrambled one.
BENCHMARK(ReadLinesOnly)->ArgName("scrambled")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BuildImageAndChecksum)->ArgName("scrambled")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
