// The driver over a pseudo-terminal through the real serial stand-in.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <numeric>
#include <vector>

#include "pty_line.h"
#include "zt_RsDrv.h"

using krbtest::Eventually;
using krbtest::PtyLine;

namespace {

// Each test starts with a driver already open on COM1, which the PtyLine member makes resolve to
// the pty's near end. Tests that close the driver themselves clear open so that TearDown does not
// close it again.
class RsDrvOnPty : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(drv.Open("COM1"), 0); }
    void TearDown() override {
        if (open) drv.Close();
    }
    // The tests read the settings the driver made at the near end through the master descriptor,
    // so the check needs no second open of the port.
    termios FarEnd() const {
        termios tio{};
        tcgetattr(line.Master(), &tio);
        return tio;
    }
    PtyLine line;
    TCRsDrv drv;
    bool open = true;
};

TEST_F(RsDrvOnPty, OpenWithoutSettersRuns38400BaudWithTwoStopBits) {
    termios tio = FarEnd();
    EXPECT_EQ(cfgetospeed(&tio), B38400);
    EXPECT_TRUE(tio.c_cflag & CSTOPB);
}

// Setters called after Open are expected to leave the line as it was: the far end still reports
// 9600 baud and no CSTOPB.
TEST_F(RsDrvOnPty, OpenRunsTheStoredSettingsAndLaterSettersChangeNothing) {
    drv.Close();
    TCRsDrv other;
    other.SetBaudRate(9600);
    other.SetParity(0);
    other.SetByteSize(8);
    other.SetStopBits(0);
    ASSERT_EQ(other.Open("COM1"), 0);
    other.SetBaudRate(4800);
    other.SetStopBits(2);
    termios tio = FarEnd();
    EXPECT_EQ(cfgetospeed(&tio), B9600);
    EXPECT_FALSE(tio.c_cflag & CSTOPB);
    other.Close();
    open = false;
}

TEST_F(RsDrvOnPty, SecondOpenOfTheSamePortFailsInThisProcessAndAnother) {
    TCRsDrv second;
    EXPECT_EQ(second.Open("COM1"), 1);
    // The child reports its Open result as its exit status, so an exit status of 1 shows the port
    // held by the fixture's driver was refused across processes too.
    pid_t pid = fork();
    if (pid == 0) {
        TCRsDrv third;
        _exit(third.Open("COM1"));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST_F(RsDrvOnPty, OpenOfAPortThatDoesNotExistFails) {
    TCRsDrv missing;
    EXPECT_EQ(missing.Open("COM9"), 1);
}

// 12345 has no termios speed constant, so Open is expected to fail; the next Open succeeding shows
// the failed one released the port.
TEST_F(RsDrvOnPty, RateTheKernelCannotSetFailsTheOpenAndLeavesThePortFree) {
    drv.Close();
    TCRsDrv odd;
    odd.SetBaudRate(12345);
    EXPECT_EQ(odd.Open("COM1"), 1);
    TCRsDrv next;
    EXPECT_EQ(next.Open("COM1"), 0);
    next.Close();
    open = false;
}

TEST_F(RsDrvOnPty, BytesGoBothWays) {
    std::vector<BYTE> out(3000);
    std::iota(out.begin(), out.end(), BYTE{0});
    ASSERT_EQ(drv.Send(out.data(), static_cast<DWORD>(out.size())), 0);
    EXPECT_EQ(line.Take(out.size()), out);

    // Control bytes such as CR, LF, XON, XOFF and 0xFF are included so that any input translation
    // or software flow control left on would alter what arrives.
    std::vector<BYTE> in = {0x0D, 0x0A, 0x11, 0x13, 0x1A, 0xFF, 0x00};
    line.Send(in);
    std::vector<BYTE> got;
    // Receive returns at once with whatever is queued, so it is polled and the pieces collected
    // until all seven bytes are in. A failing Receive ends the wait, leaving the equality check to
    // report the failure.
    ASSERT_TRUE(Eventually([&] {
        BYTE buf[16];
        DWORD n = 0;
        if (drv.Receive(sizeof buf, buf, n) != 0) return true;
        got.insert(got.end(), buf, buf + n);
        return got.size() >= in.size();
    }));
    EXPECT_EQ(got, in);
}

TEST_F(RsDrvOnPty, TenQueuedBytesAreReadAsFourThenSix) {
    line.Send({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    // Waiting for the full count first makes the four-then-six split deterministic instead of
    // depending on how the pty delivers the bytes.
    ASSERT_TRUE(Eventually([&] { return drv.InQueueCount() == 10; }));
    BYTE buf[10];
    DWORD got = 0;
    EXPECT_EQ(drv.Receive(4, buf, got), 0);
    EXPECT_EQ(std::vector<BYTE>(buf, buf + got), (std::vector<BYTE>{0, 1, 2, 3}));
    EXPECT_EQ(drv.Receive(10, buf, got), 0);
    EXPECT_EQ(std::vector<BYTE>(buf, buf + got), (std::vector<BYTE>{4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(drv.InQueueCount(), 0);
}

TEST_F(RsDrvOnPty, ReceiveWithNothingThereGivesNothingAtOnce) {
    BYTE buf[4];
    DWORD got = 3;
    EXPECT_EQ(drv.Receive(4, buf, got), 0);
    EXPECT_EQ(got, 0u);
}

TEST_F(RsDrvOnPty, PurgeReceiveEmptiesTheQueue) {
    line.Send({1, 2, 3, 4, 5});
    ASSERT_TRUE(Eventually([&] { return drv.InQueueCount() == 5; }));
    drv.PurgeReceive();
    EXPECT_EQ(drv.InQueueCount(), 0);
}

TEST_F(RsDrvOnPty, ClosedPortOpensAgainAtOnce) {
    drv.Close();
    TCRsDrv again;
    EXPECT_EQ(again.Open("COM1"), 0);
    again.Close();
    open = false;
}

// With the master closed, each driver call is expected to fail rather than block, and InQueueCount
// signals its failure with -1.
TEST_F(RsDrvOnPty, ClosedFarEndGivesFailuresNotAHang) {
    line.CloseFarEnd();
    const BYTE b[3] = {1, 2, 3};
    EXPECT_EQ(drv.Send(b, 3), 1);
    BYTE buf[4];
    DWORD got = 9;
    EXPECT_EQ(drv.Receive(4, buf, got), 1);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(drv.InQueueCount(), -1);
}

}  // namespace
