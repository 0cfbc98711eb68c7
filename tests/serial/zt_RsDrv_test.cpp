// The driver's platform calls, on the recording fake.
#include "zt_RsDrv.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "recording_comm.h"

using krbtest::RecordingComm;
using Calls = std::vector<std::string>;

namespace {

// The fake renders access and attribute words with Hex and the other numbers with Num, so this
// string pins every argument of the open exactly.
const std::string kOpenName = R"(CreateFileA(\\.\COM3, 0xC0000000, 0, null, 3, 0x80, null))";
// 4294967295 is the largest DWORD, passed as the read interval timeout; the other four timeout
// fields are zero.
const std::string kTimeouts = "SetCommTimeouts(h1, 4294967295, 0, 0, 0, 0)";

// The DCB a driver hands over: the fake's initial state with the given line settings and flag word.
std::string SetState(const RecordingComm& fake, DWORD rate, BYTE size, BYTE parity, BYTE stop) {
    // Starting from the fake's initial DCB means every field the driver should leave alone must
    // still hold the fake's distinct starting value; only the four line settings and the flag word
    // are replaced.
    DCB d = fake.PortState();
    d.BaudRate = rate;
    d.ByteSize = size;
    d.Parity = parity;
    d.StopBits = stop;
    // 0x1011 is the flag word every open is expected to write; the second test checks its bits
    // field by field.
    win32::SetDcbFlags(d, 0x1011);
    return "SetCommState(h1, " + RecordingComm::Describe(d) + ")";
}

std::vector<BYTE> Bytes(std::size_t n) {
    std::vector<BYTE> v(n);
    std::iota(v.begin(), v.end(), BYTE{0});
    return v;
}

// The fake is declared before the driver, so it is constructed first and is already installed as
// the comm backend for every call the driver makes.
class RsDrvFake : public ::testing::Test {
protected:
    // Opens a driver on COM3 and forgets the calls of the open.
    void OpenDriver() {
        ASSERT_EQ(drv.Open("COM3"), 0);
        fake.ClearCalls();
    }
    RecordingComm fake;
    TCRsDrv drv;
};

// Open's order is pinned exactly: create, size both queues at 2048, purge, set timeouts, then read
// the state and write it back with 38400 baud, 8 data bits, no parity and two stop bits.
TEST_F(RsDrvFake, OpenWithoutSettersRuns38400Baud8DataNoParityTwoStops) {
    ASSERT_EQ(drv.Open("COM3"), 0);
    EXPECT_EQ(fake.Calls(), (Calls{kOpenName, "SetupComm(h1, 2048, 2048)", "PurgeComm(h1, 0xF)", kTimeouts,
                                   "GetCommState(h1)", SetState(fake, 38400, 8, NOPARITY, TWOSTOPBITS)}));
}

TEST_F(RsDrvFake, OpenHandsOverTheStoredLineSettingsAndKeepsTheOtherDcbFields) {
    drv.SetBaudRate(9600);
    drv.SetParity(EVENPARITY);
    drv.SetByteSize(7);
    drv.SetStopBits(ONESTOPBIT);
    ASSERT_EQ(drv.Open("COM3"), 0);
    EXPECT_EQ(fake.Calls().back(), SetState(fake, 9600, 7, EVENPARITY, ONESTOPBIT));
    const DCB& set = fake.LastSetState();
    EXPECT_EQ(win32::DcbFlags(set), 0x1011u);
    EXPECT_EQ(set.fBinary, 1u);
    EXPECT_EQ(set.fDtrControl, DTR_CONTROL_ENABLE);
    EXPECT_EQ(set.fRtsControl, RTS_CONTROL_ENABLE);
    // Software and hardware flow control, abort-on-error and parity checking are all expected to
    // be off, so the sum of these bits must be zero.
    EXPECT_EQ(set.fOutX + set.fInX + set.fOutxCtsFlow + set.fOutxDsrFlow + set.fAbortOnError + set.fParity,
              0u);
}

// Parity 0x102 arrives as 2 and stop bits 0x300 as 0, so out-of-range values are truncated to a
// byte rather than rejected.
TEST_F(RsDrvFake, OnlyTheLowByteOfParityAndStopBitsReachesTheDcb) {
    drv.SetParity(0x102);
    drv.SetStopBits(0x300);
    ASSERT_EQ(drv.Open("COM3"), 0);
    EXPECT_EQ(fake.LastSetState().Parity, 2);
    EXPECT_EQ(fake.LastSetState().StopBits, 0);
}

TEST_F(RsDrvFake, SettersStoreOnlyAndDoNotTouchAnOpenLine) {
    OpenDriver();
    drv.SetBaudRate(9600);
    drv.SetByteSize(7);
    drv.SetParity(ODDPARITY);
    drv.SetStopBits(ONESTOPBIT);
    EXPECT_TRUE(fake.Calls().empty());
    // BaudRate still at 38400 shows that no SetCommState reached the fake after the open.
    EXPECT_EQ(fake.LastSetState().BaudRate, 38400u);
}

// Each refused step gives 1, closes what it opened, and leaves the port free for the next driver.
TEST_F(RsDrvFake, EveryRefusedStepOfOpenFailsAndLeavesThePortFree) {
    struct Case {
        std::string refused;
        Calls calls;
    };
    // Each row refuses the first occurrence of one call and lists every call expected up to the
    // cleanup CloseHandle. The fake records that CloseHandle when the handle's object is deleted.
    const Case cases[] = {
        {"CreateFileA", {kOpenName}},
        {"SetupComm", {kOpenName, "SetupComm(h1, 2048, 2048)", "CloseHandle(h1)"}},
        {"SetCommTimeouts",
         {kOpenName, "SetupComm(h1, 2048, 2048)", "PurgeComm(h1, 0xF)", kTimeouts, "CloseHandle(h1)"}},
        {"SetCommState",
         {kOpenName, "SetupComm(h1, 2048, 2048)", "PurgeComm(h1, 0xF)", kTimeouts, "GetCommState(h1)",
          "<set>", "CloseHandle(h1)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refused);
        // A fresh fake per case keeps call counts and refusals from carrying over. It is installed
        // over the fixture's fake and restores that fake when the iteration ends.
        RecordingComm fake;
        fake.Refuse(c.refused, 1);
        Calls expected = c.calls;
        // "<set>" is filled in per case because the expected DCB is built from that case's fake.
        for (auto& call : expected)
            if (call == "<set>") call = SetState(fake, 38400, 8, NOPARITY, TWOSTOPBITS);
        TCRsDrv failing;
        EXPECT_EQ(failing.Open("COM3"), 1);
        EXPECT_EQ(fake.Calls(), expected);
        EXPECT_FALSE(fake.IsOpen(R"(\\.\COM3)"));
        // The next Open succeeding confirms that the failed one removed the name from the fake's
        // open set.
        TCRsDrv next;
        EXPECT_EQ(next.Open("COM3"), 0);
        next.Close();
    }
}

// Both calls are refused, yet Open still returns 0, so their results are not checked.
TEST_F(RsDrvFake, RefusedPurgeAndGetCommStateAtOpenGoUnnoticed) {
    fake.Refuse("PurgeComm");
    fake.Refuse("GetCommState");
    EXPECT_EQ(drv.Open("COM3"), 0);
}

TEST_F(RsDrvFake, OpenOfAPortAnotherDriverHoldsFails) {
    OpenDriver();
    TCRsDrv second;
    EXPECT_EQ(second.Open("COM3"), 1);
}

// A 12-character name fails before any platform call and leaves the driver unopened, so
// InQueueCount gives -1; 11 characters is still accepted.
TEST_F(RsDrvFake, PortNameLongerThanElevenCharactersIsRefusedWithoutAPlatformCall) {
    EXPECT_EQ(drv.Open("COM123456789"), 1);
    EXPECT_TRUE(fake.Calls().empty());
    EXPECT_EQ(drv.InQueueCount(), -1);
    TCRsDrv eleven;
    EXPECT_EQ(eleven.Open("COM12345678"), 0);
}

// The escape functions must come before the purge, and the purge before the handle is closed.
TEST_F(RsDrvFake, CloseDropsRtsThenDtrPurgesBothSidesAndClosesAndThePortOpensAgain) {
    OpenDriver();
    drv.Close();
    EXPECT_EQ(fake.Calls(), (Calls{"EscapeCommFunction(h1, 4)", "EscapeCommFunction(h1, 6)",
                                   "PurgeComm(h1, 0xF)", "CloseHandle(h1)"}));
    TCRsDrv again;
    EXPECT_EQ(again.Open("COM3"), 0);
}

// got is preset to 7 to show that Receive clears it even when it fails without making any call.
TEST_F(RsDrvFake, CallsAfterCloseFailWithoutReachingTheClosedHandle) {
    OpenDriver();
    drv.Close();
    fake.ClearCalls();
    const BYTE b = 1;
    DWORD got = 7;
    EXPECT_EQ(drv.Send(&b, 1), 1);
    EXPECT_EQ(drv.InQueueCount(), -1);
    EXPECT_EQ(drv.Receive(1, nullptr, got), 1);
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(fake.Calls().empty());
}

// The fake empties its queue only when the purge mask includes PURGE_RXCLEAR, so a count of 0
// shows that bit was sent.
TEST_F(RsDrvFake, PurgeReceiveDiscardsTheReceiveSideOnly) {
    OpenDriver();
    fake.Arrive(Bytes(5));
    drv.PurgeReceive();
    EXPECT_EQ(fake.Calls(), Calls{"PurgeComm(h1, 0xA)"});
    EXPECT_EQ(drv.InQueueCount(), 0);
}

TEST_F(RsDrvFake, SendWritesInChunksOfAtMost2048) {
    struct Case {
        DWORD len;
        Calls writes;
    };
    // 5000 bytes go out as 2048 + 2048 + 904; a zero-length send makes no write and still
    // succeeds.
    const Case cases[] = {
        {0, {}},
        {134, {"WriteFile(h1, 134, null)"}},
        {2048, {"WriteFile(h1, 2048, null)"}},
        {5000, {"WriteFile(h1, 2048, null)", "WriteFile(h1, 2048, null)", "WriteFile(h1, 904, null)"}},
    };
    OpenDriver();
    auto data = Bytes(5000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.len);
        fake.ClearCalls();
        EXPECT_EQ(drv.Send(data.data(), c.len), 0);
        EXPECT_EQ(fake.Calls(), c.writes);
    }
    std::vector<BYTE> expected;
    // The fake is not replaced between cases, so Written accumulates, and the expected stream is
    // the three non-empty prefixes in order.
    for (DWORD len : {134u, 2048u, 5000u}) expected.insert(expected.end(), data.begin(), data.begin() + len);
    EXPECT_EQ(fake.Written(), expected);
}

TEST_F(RsDrvFake, ShortSecondWriteFailsTheSendAndMakesNoThirdWrite) {
    OpenDriver();
    // The second WriteFile accepts only 2000 of its 2048 bytes, so 2048 + 2000 = 4048 bytes are
    // kept and no third write follows.
    fake.TakeOnly(2, 2000);
    auto data = Bytes(5000);
    EXPECT_EQ(drv.Send(data.data(), 5000), 1);
    EXPECT_EQ(fake.Calls(), (Calls{"WriteFile(h1, 2048, null)", "WriteFile(h1, 2048, null)"}));
    EXPECT_EQ(fake.Written().size(), 4048u);
}

TEST_F(RsDrvFake, RefusedWriteFailsTheSend) {
    OpenDriver();
    fake.Refuse("WriteFile");
    const BYTE b = 0x55;
    EXPECT_EQ(drv.Send(&b, 1), 1);
}

// The failed open leaves no handle, so Send fails before making any platform call.
TEST_F(RsDrvFake, SendOnADriverWhoseOpenFailedWritesNothing) {
    fake.Refuse("CreateFileA");
    ASSERT_EQ(drv.Open("COM3"), 1);
    fake.ClearCalls();
    const BYTE b = 0;
    EXPECT_EQ(drv.Send(&b, 1), 1);
    EXPECT_TRUE(fake.Calls().empty());
}

// Receive asks for the queue length first and skips ReadFile when that length is zero.
TEST_F(RsDrvFake, ReceiveWithNothingQueuedMakesNoRead) {
    OpenDriver();
    BYTE buf[8];
    DWORD got = 99;
    EXPECT_EQ(drv.Receive(8, buf, got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(fake.Calls(), Calls{"ClearCommError(h1)"});
}

TEST_F(RsDrvFake, ReceiveTakesWhatWasAskedAndLeavesTheRestQueued) {
    OpenDriver();
    fake.Arrive(Bytes(10));
    BYTE buf[10];
    DWORD got = 0;
    EXPECT_EQ(drv.Receive(4, buf, got), 0);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(std::vector<BYTE>(buf, buf + 4), (std::vector<BYTE>{0, 1, 2, 3}));
    EXPECT_EQ(drv.Receive(10, buf, got), 0);
    EXPECT_EQ(got, 6u);
    EXPECT_EQ(std::vector<BYTE>(buf, buf + 6), (std::vector<BYTE>{4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(fake.Calls(), (Calls{"ClearCommError(h1)", "ReadFile(h1, 4, null)", "ClearCommError(h1)",
                                   "ReadFile(h1, 10, null)"}));
}

TEST_F(RsDrvFake, OneReceiveReadsAtMost2048) {
    OpenDriver();
    fake.Arrive(Bytes(3000));
    std::vector<BYTE> buf(2048);
    DWORD got = 0;
    // The request of 5000 exceeds the 2048-byte buffer, so only the 2048 cap keeps the read inside
    // it.
    EXPECT_EQ(drv.Receive(5000, buf.data(), got), 0);
    EXPECT_EQ(got, 2048u);
    EXPECT_EQ(fake.Calls().back(), "ReadFile(h1, 2048, null)");
    // 3000 bytes were queued and 2048 taken, leaving 3000 - 2048 = 952.
    EXPECT_EQ(drv.InQueueCount(), 952);
}

// A refused count fails the receive; a refused read is not told apart from an empty one.
TEST_F(RsDrvFake, RefusedCountFailsReceiveWhileARefusedReadLooksEmpty) {
    struct Case {
        std::string refused;
        int result;
        int count;
    };
    // With ClearCommError refused, Receive returns 1 and the count gives -1. With ReadFile
    // refused, Receive returns 0 with nothing taken, and all 3 bytes stay queued.
    const Case cases[] = {{"ClearCommError", 1, -1}, {"ReadFile", 0, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refused);
        RecordingComm fake;
        TCRsDrv drv;
        ASSERT_EQ(drv.Open("COM3"), 0);
        fake.Arrive(Bytes(3));
        fake.Refuse(c.refused);
        BYTE buf[4];
        DWORD got = 5;
        EXPECT_EQ(drv.Receive(4, buf, got), c.result);
        EXPECT_EQ(got, 0u);
        EXPECT_EQ(drv.InQueueCount(), c.count);
        drv.Close();
    }
}

// A zero-byte request returns before asking for the queue length, so even a null buffer is
// accepted.
TEST_F(RsDrvFake, ReceiveOfZeroBytesGivesNothingWithoutACall) {
    OpenDriver();
    fake.Arrive(Bytes(3));
    DWORD got = 5;
    EXPECT_EQ(drv.Receive(0, nullptr, got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(fake.Calls().empty());
}

// The inner fake installs itself and, on destruction, restores the fixture's fake, which then
// records the open.
TEST_F(RsDrvFake, AFakeInsideAnotherPutsTheOuterOneBack) {
    { RecordingComm inner; }
    ASSERT_EQ(drv.Open("COM3"), 0);
    EXPECT_EQ(fake.Calls().front(), kOpenName);
}

TEST_F(RsDrvFake, InQueueCountTellsTheQueuedBytes) {
    OpenDriver();
    EXPECT_EQ(drv.InQueueCount(), 0);
    fake.Arrive(Bytes(17));
    EXPECT_EQ(drv.InQueueCount(), 17);
}

}  // namespace
