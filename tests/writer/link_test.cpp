// The radio link: opening and closing the write port, the probe, and the byte wait with its idle
// time-out and Cancel, over a bare pseudo-terminal whose far end the test writes by hand.
#include <termios.h>

#include "U_Global.h"
#include "U_Radio.h"
#include "fw.h"
#include "pty_port.h"
#include "win32/kernel.h"
#include "zt_RsDrv.h"

namespace {

using LinkTest = PtyPortTest;

TEST_F(LinkTest, StopFlagSetOnEntryReturnsOkAtOnceWithTheBufferUntouched) {
    ASSERT_TRUE(OpenPort(9600));
    Arrive({1, 2, 3});
    frmMain->FStop = true;
    frmMain->FTimedOut = true;
    std::uint8_t buf[3] = {9, 9, 9};
    EXPECT_EQ(ReceiveBytes(RsDrv, buf, 3), RecvOk);
    EXPECT_EQ(buf[0], 9);
    EXPECT_FALSE(frmMain->FTimedOut);
    EXPECT_FALSE(frmMain->TimerCom->Enabled());
    frmMain->FStop = false;
}

TEST_F(LinkTest, ReplyInTwoPiecesArrivesWholeAndInOrder) {
    ASSERT_TRUE(OpenPort(9600));
    Arrive({1, 2});
    ArriveLater(0, {3, 4, 5});  // in the wait's first pause, after it read the first piece
    std::uint8_t buf[5] = {};
    EXPECT_EQ(ReceiveBytes(RsDrv, buf, 5), RecvOk);
    EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 5), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_FALSE(frmMain->TimerCom->Enabled());
}

TEST_F(LinkTest, BytesBeyondTheCountOfTheCompletingReadAreDropped) {
    ASSERT_TRUE(OpenPort(9600));
    Arrive({1, 2});
    ArriveLater(0, {3, 4, 5, 6});
    std::uint8_t buf[5] = {};
    EXPECT_EQ(ReceiveBytes(RsDrv, buf, 5), RecvOk);
    EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 5), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(RsDrv->InQueueCount(), 0);
}

TEST_F(LinkTest, NoByteTimesOutOneIntervalAfterTheStart) {
    ASSERT_TRUE(OpenPort(9600));
    std::uint8_t buf[1] = {7};
    DWORD start = GetTickCount();
    EXPECT_EQ(ReceiveBytes(RsDrv, buf, 1), RecvTimeOut);
    EXPECT_EQ(GetTickCount() - start, 500u);  // the connection's idle time-out
    EXPECT_EQ(buf[0], 7);
    EXPECT_FALSE(frmMain->TimerCom->Enabled());
}

TEST_F(LinkTest, BytesThatStopComingTimeOutOneIntervalAfterTheLastOne) {
    ASSERT_TRUE(OpenPort(9600));
    // The bytes come half-way through the interval.
    frmMain->TimerCom->SetInterval(1000);
    DWORD start = GetTickCount();
    ArriveLater(500, {1, 2});
    std::uint8_t buf[4] = {};
    EXPECT_EQ(ReceiveBytes(RsDrv, buf, 4), RecvTimeOut);
    // The two bytes restarted the interval: the wait ended one whole interval after them.
    EXPECT_EQ(GetTickCount() - start, 500u + 1000u);
    frmMain->TimerCom->SetInterval(ConnectTimeOut);
}

TEST_F(LinkTest, OpenOfAMissingPortFailsAndLeavesNoDriver) {
    ComPortNo = 9;
    EXPECT_FALSE(OpenPort(9600));
    EXPECT_EQ(RsDrv, nullptr);
    EXPECT_EQ(ComPortName, "COM9");
    ClosePort();
    EXPECT_EQ(RsDrv, nullptr);
}

TEST_F(LinkTest, ClosePortTwiceClosesOnceAndFreesThePort) {
    ASSERT_TRUE(OpenPort(38400));
    EXPECT_EQ(ComPortName, "COM1");
    ClosePort();
    ClosePort();
    EXPECT_EQ(RsDrv, nullptr);
    EXPECT_TRUE(OpenPort(9600));
}

TEST_F(LinkTest, ProbeOpensAndClosesAPortThatIsThere) {
    EXPECT_TRUE(ProbePort(1));
    EXPECT_EQ(RsDrv, nullptr);
    EXPECT_EQ(ComPortName, "COM1");
    EXPECT_TRUE(ProbePort(1));  // closed again, so free
}

TEST_F(LinkTest, ProbeOfAMissingOrHeldPortFails) {
    EXPECT_FALSE(ProbePort(2));
    EXPECT_EQ(RsDrv, nullptr);
    EXPECT_EQ(ComPortName, "COM2");

    TCRsDrv holder;
    ASSERT_EQ(holder.Open("COM1"), 0);
    EXPECT_FALSE(ProbePort(1));
    EXPECT_EQ(RsDrv, nullptr);
    holder.Close();
}

TEST_F(LinkTest, ProbeSetsTheLineTo4800BaudWithTwoStopBits) {
    ASSERT_TRUE(ProbePort(1));
    termios t = LineSettings();
    EXPECT_EQ(cfgetospeed(&t), B4800);
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
}

TEST_F(LinkTest, WritePortRunsOneStopBitAtTheRateAsked) {
    ASSERT_TRUE(OpenPort(2400));
    termios t = LineSettings();
    EXPECT_EQ(cfgetospeed(&t), B2400);
    EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
}

}  // namespace
