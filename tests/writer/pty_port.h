// A bare pseudo-terminal linked as COM1 in a device folder of the test's own: the test plays the
// radio by writing the far end by hand, before a step or from inside its waits. The program's clock
// is stepped, so that what the test writes meanwhile comes at a set time on that clock. A test
// whose clock runs past a bound far beyond the waits of any step fails, and its step is stopped as
// Cancel stops it: a wait that never ends fails instead of spinning for good.
#pragma once
#include <gtest/gtest.h>
#include <termios.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "env_var.h"
#include "win32/kernel.h"

class PtyPortTest : public ::testing::Test, private win32::ClockGate {
protected:
    void SetUp() override;
    void TearDown() override;
    // Bytes from the far end, there for the program's next read when this returns.
    void Arrive(const std::vector<std::uint8_t>& bytes);
    // Bytes written by the far end once the program's clock has moved on by `programMs`, in the
    // pause that gets there.
    void ArriveLater(int programMs, std::vector<std::uint8_t> bytes);
    // Bytes written by the far end at the program's next message pump: in the first pass of its
    // next wait.
    void ArriveAtNextPump(std::vector<std::uint8_t> bytes);
    // The far end goes, as an unplugged radio does, once the program's clock has moved on by
    // `programMs`: every read of the program's side fails from then on. What the program sent
    // before stays for Sent.
    void HangUpLater(int programMs);
    // The line settings of the program's last open, read back from the far end (a
    // pseudo-terminal keeps them).
    termios LineSettings();
    // What the program has sent so far.
    std::vector<std::uint8_t> Sent();

    std::filesystem::path folder_;
    std::optional<EnvVar> devices_;
    int master_ = -1, slave_ = -1;

private:
    double Pass(double now, double to) override;
    std::multimap<double, std::vector<std::uint8_t>> arrivals_;  // by the time they come
    double startMs_ = 0;  // the program's clock at the start of the test
    std::optional<double> hangUpAt_;
    std::vector<std::uint8_t> sentBeforeHangUp_;
};
