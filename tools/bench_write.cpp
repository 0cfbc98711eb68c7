// krb264-bench-write: writes a full 0x60000-byte image into the simulated radio with line-time
// emulation, through the real write procedure and driver, and prints how close the write comes to
// the line's own limit (every byte both ways at 10 bits, at the rates the program sets) and how
// much of the wall time the program's thread spends on the CPU (waits must sleep, not spin).
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "U_Global.h"
#include "U_Radio.h"
#include "fw.h"
#include "scrambler.h"
#include "sim_radio.h"
#include "test_sandbox.h"
#include "vcl/dialogs.h"

namespace {

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Seconds the line needs for `bytes` bytes at `rate` baud, 10 bits a byte.
double LineSeconds(double bytes, double rate) { return bytes * 10.0 / rate; }

}  // namespace

int main() {
    namespace fs = std::filesystem;
    // The main window's first start searches the ports: only the radio's may be there.
    krbtest::TestSandbox sandbox;
    const fs::path folder = sandbox.Folder();

    // A plain file whose records fill every byte of the image.
    std::mt19937 random(42);
    {
        std::ofstream out(folder / "KM317_V9999.ZRB", std::ios::binary);
        out << "KM317 benchmark image\r\n" << SRecord('0', 0, {'B'}) << "\r\n";
        for (std::uint32_t address = 0; address < 0x60000; address += 32) {
            std::vector<std::uint8_t> data(32);
            for (auto& b : data) b = static_cast<std::uint8_t>(random());
            out << SRecord('2', address, data) << "\r\n";
        }
        out << "S804000000FB\r\n";
    }

    Application->Initialize();
    Application->CreateForm(frmMain);
    ComPortNo = 1;
    SelectedFile = (folder / "KM317_V9999.ZRB").string();

    krb::sim::SimRadioFaults faults;
    faults.lineTime = true;
    krb::sim::SimRadio radio(faults);
    if (!radio.LinkAs(sandbox.Devices().string(), "com1")) return 1;
    radio.Start();
    vcl::SetModalObserver([](const vcl::ModalInfo&) { return vcl::ModalAnswer::Press(mrOk); });

    auto start = std::chrono::steady_clock::now();
    double cpuStart = ThreadCpuSeconds();
    WriteFirmware();
    double cpu = ThreadCpuSeconds() - cpuStart;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    krb::sim::SimRadioReport report = radio.Report();
    radio.Stop();
    if (krbtest::TestSandbox::ReachedMachine()) return 1;
    if (report.completedWrites != 1 || report.rates.size() != 2) {
        std::fprintf(stderr, "the write did not complete\n");
        return 1;
    }
    // Bytes both ways: sync and the exchange up to the bit-rate selection at the sync rate, the
    // rest at the new rate.
    double slowBytes = 2.0 * report.syncBytes + (1 + 1) + (1 + 5) + (1 + 4) + (7 + 1) + (4 + 1) + (10 + 1);
    double frames = report.blocksProgrammed;
    double fastBytes =
        (1 + 1) + (1 + 1) + (1 + 5) + (1 + 1) + (1 + 1) + frames * (134 + 1) + (6 + 1) + (1 + 5) + (1 + 7);
    double limit = LineSeconds(slowBytes, report.rates[0]) + LineSeconds(fastBytes, report.rates[1]);
    std::printf("frames              %d\n", report.blocksProgrammed);
    std::printf("wall time           %.2f s\n", wall);
    std::printf("line limit          %.2f s\n", limit);
    std::printf("wall / line limit   %.3f\n", wall / limit);
    std::printf("program CPU share   %.1f %%\n", 100.0 * cpu / wall);
    return 0;
}
