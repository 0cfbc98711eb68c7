// A bare pseudo-terminal linked as COM1 in a device folder of the test's own: the test plays the
// radio by writing the far end by hand, before a step or from inside its waits.
#pragma once
#include <gtest/gtest.h>
#include <termios.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "env_var.h"

class PtyPortTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Bytes from the far end, there for the program's next read when this returns.
    void Arrive(const std::vector<std::uint8_t>& bytes);
    // Bytes written by the far end after `realMs` of real time, from inside the wait's pumping.
    void ArriveLater(int realMs, std::vector<std::uint8_t> bytes);
    // The line settings of the program's last open, read back from the far end (a
    // pseudo-terminal keeps them).
    termios LineSettings();
    // What the program has sent so far.
    std::vector<std::uint8_t> Sent();

    std::filesystem::path folder_;
    std::optional<EnvVar> devices_;
    int master_ = -1, slave_ = -1;
};
