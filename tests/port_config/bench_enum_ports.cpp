// The port list of the Configuration dialog on a large registry: a registry file of 199 ports and
// 200 PCI device instances, whose friendly names name none of the ports, so that both walks run
// to their ends for every port; and, for comparison, the same number of ports from the device
// folder with no registry file.
// Run it: build/tests/port_config/bench_enum_ports
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "U_Config.h"
#include "env_var.h"
#include "temp_dir.h"

namespace {

constexpr int kPorts = 199;
constexpr int kPciKinds = 20;
constexpr int kPciInstancesPerKind = 10;

std::string LargeRegistryFile() {
    std::string text = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n";
    char line[200];
    for (int n = 1; n <= kPorts; ++n) {
        std::snprintf(line, sizeof line, "\"\\\\Device\\\\Serial%d\"=\"COM%d\"\n", n - 1, n);
        text += line;
    }
    for (int k = 0; k < kPciKinds; ++k) {
        for (int i = 0; i < kPciInstancesPerKind; ++i) {
            std::snprintf(line, sizeof line,
                          "\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\PCI\\VEN_1415&DEV_C%03d\\"
                          "4&%d&0&00E%d]\n\"FriendlyName\"=\"PCI Serial Port (LPT%d)\"\n",
                          k, k, i, k * kPciInstancesPerKind + i + 1);
            text += line;
        }
    }
    return text;
}

void Enumerate(benchmark::State& state) {
    TStringList list;
    for (auto _ : state) {
        EnumComPorts(&list);
        benchmark::DoNotOptimize(list.Count());
    }
    if (list.Count() != kPorts) state.SkipWithError("not every port was listed");
}

void EnumComPortsWithLargeRegistryFile(benchmark::State& state) {
    TempDir dir;
    std::filesystem::create_directory(dir.Path() / "devices");
    EnvVar devices("KRB264_DEVICES", (dir.Path() / "devices").c_str());
    std::string text = LargeRegistryFile();
    std::string file = dir.Write("large.reg", text);
    // A file that has not changed for a while, as a machine's registry file: one changed just now is
    // read again at every walk for a moment, in case it changes again within the same file time.
    // Its change time cannot be set back, so the run waits for that moment to pass.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EnvVar registry("KRB264_REGISTRY", file.c_str());
    state.counters["file_bytes"] = static_cast<double>(text.size());
    Enumerate(state);
}
BENCHMARK(EnumComPortsWithLargeRegistryFile)->Unit(benchmark::kMillisecond);

void EnumComPortsFromTheDeviceFolderWithoutRegistryFile(benchmark::State& state) {
    TempDir dir;
    std::filesystem::create_directory(dir.Path() / "devices");
    for (int n = 1; n <= kPorts; ++n)
        std::filesystem::create_symlink("/dev/null", dir.Path() / "devices" / ("com" + std::to_string(n)));
    EnvVar devices("KRB264_DEVICES", (dir.Path() / "devices").c_str());
    EnvVar registry("KRB264_REGISTRY", nullptr);
    Enumerate(state);
}
BENCHMARK(EnumComPortsFromTheDeviceFolderWithoutRegistryFile)->Unit(benchmark::kMillisecond);

}  // namespace
