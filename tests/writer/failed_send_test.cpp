// What the steps of the write make of a send that fails: the driver runs on the recording fake,
// which refuses the write of a scripted call, while the radio's reply already waits in the queue.
// A step that sent nothing must not read that reply: where a failed send ends the step, the
// queued bytes are still there afterwards.
#include <gtest/gtest.h>

#include "U_Const.h"
#include "U_Global.h"
#include "U_Radio.h"
#include "fw.h"
#include "recording_comm.h"
#include "temp_dir.h"
#include "win32/kernel.h"
#include "write_bench.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using krbtest::RecordingComm;

// Every wait that finds nothing ends at its idle time-out: a few real milliseconds.
constexpr double FastClock = 100;

class FailedSend : public ::testing::Test {
protected:
    void SetUp() override {
        win32::SetTimeScale(FastClock);
        ComPortNo = 1;
        frmMain->FStop = false;
        frmMain->TimerCom->SetInterval(ConnectTimeOut);
        ASSERT_TRUE(OpenPort(9600));
    }
    void TearDown() override {
        ClosePort();
        win32::SetTimeScale(1);
        SelectedFile.clear();
    }
    int Writes() const {
        int n = 0;
        for (const std::string& call : comm_.Calls()) n += call.rfind("WriteFile(", 0) == 0;
        return n;
    }

    RecordingComm comm_;
};

struct StepCase {
    const char* name;
    std::int32_t (*step)();
    Bytes reply;  // what the radio would answer, had the command gone out
    std::int32_t result;
    bool replyLeftUnread;
};
void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class FailedCommandSend : public FailedSend, public ::testing::WithParamInterface<StepCase> {};

// The acknowledged commands, the status inquiry, the sum check and the ACK at the new rate let the
// exchange go on after a failed send; the inquiry of the programming unit and the programming
// state fail the step.
TEST_P(FailedCommandSend, EndsTheStepWithItsResultWithoutWaiting) {
    const StepCase& c = GetParam();
    RadioSumText = "\r\n        12AB00FF (CPU)";
    comm_.Refuse("WriteFile", 1);
    comm_.Arrive(c.reply);
    EXPECT_EQ(c.step(), c.result);
    EXPECT_EQ(Writes(), 1);
    EXPECT_TRUE(comm_.Written().empty());
    if (c.replyLeftUnread) {
        EXPECT_EQ(comm_.Queued(), c.reply);
    }
    if (c.step == ReadRadioSum) {
        EXPECT_EQ(RadioSumText, "");
    }
}

const Bytes kRefusedWithCode11 = {0x90, 0x11};

INSTANTIATE_TEST_SUITE_P(
    Step, FailedCommandSend,
    ::testing::Values(
        StepCase{"SelectDeviceGoesOn", SelectDevice, kRefusedWithCode11, 0, true},
        StepCase{"SelectClockModeGoesOn", SelectClockMode, kRefusedWithCode11, 0, true},
        StepCase{"SelectBitRateGoesOn", SelectBitRate, kRefusedWithCode11, 0, true},
        StepCase{"BlankCheckGoesOn", BlankCheck, kRefusedWithCode11, 0, true},
        StepCase{"SelectUserAreaGoesOn", SelectUserArea, kRefusedWithCode11, 0, true},
        StepCase{"InquireStatusGoesOn", InquireStatus, {0x5F, 2, 0x00, 0x42, 0x5D}, 0, true},
        StepCase{
            "ReadRadioSumGoesOnWithoutASum", ReadRadioSum, {0x5B, 4, 0x12, 0xAB, 0x00, 0xFF, 0x00}, 0, true},
        StepCase{"InquireProgUnitFails",
                 InquireProgUnit,
                 {0x47, 2, 0x00, 0x80, 0x37, 0x49, 1, 0x00, 0xB6},
                 1,
                 true},
        StepCase{"EnterProgrammingFails", EnterProgramming, {ACK}, 1, true},
        // The reopen at the new rate empties the queue, so only the result shows here.
        StepCase{"ConfirmBitRateGoesOn", ConfirmBitRate, {0x15}, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A frame or the end frame that cannot be sent ends the programming with failure at once: no wait
// for its answer, nothing sent after it. The file gives three blocks, so the writes are the three
// frames, then the end frame.
struct FrameCase {
    const char* name;
    int refusedWrite;
};
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class FailedFrameSend : public FailedSend, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FailedFrameSend, FailsTheProgramming) {
    const int refused = GetParam().refusedWrite;
    TempDir dir;
    SelectedFile = dir.Write("KM317_V0100.ZRB", krbtest::SmallUpdateFile);
    comm_.Refuse("WriteFile", refused);
    // An ACK for every frame and the end frame: the radio would accept them all.
    comm_.Arrive(Bytes(4, ACK));
    EXPECT_EQ(ProgramImage(), 1);
    EXPECT_EQ(Writes(), refused);
    const std::size_t framesSent = static_cast<std::size_t>(refused - 1);
    ASSERT_EQ(comm_.Written().size(), framesSent * 134);
    for (std::size_t f = 0; f < framesSent; ++f) {
        EXPECT_EQ(comm_.Written()[f * 134], ProgramCmd);
        EXPECT_EQ(comm_.Written()[f * 134 + 4], static_cast<std::uint8_t>(f * 0x80)) << "frame " << f;
    }
    EXPECT_EQ(comm_.Queued(), Bytes(4 - framesSent, ACK));
}

INSTANTIATE_TEST_SUITE_P(Programming, FailedFrameSend,
                         ::testing::Values(FrameCase{"FirstFrame", 1}, FrameCase{"MiddleFrame", 2},
                                           FrameCase{"LastFrame", 3}, FrameCase{"EndFrame", 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FailedSend, EveryFrameAndTheEndFrameSentAndAcceptedPassTheProgramming) {
    TempDir dir;
    SelectedFile = dir.Write("KM317_V0100.ZRB", krbtest::SmallUpdateFile);
    comm_.Arrive(Bytes(4, ACK));
    EXPECT_EQ(ProgramImage(), 0);
    EXPECT_EQ(Writes(), 4);
    ASSERT_EQ(comm_.Written().size(), 3 * 134 + EndFrame.size());
    EXPECT_TRUE(std::equal(EndFrame.begin(), EndFrame.end(), comm_.Written().end() - EndFrame.size()));
    EXPECT_TRUE(comm_.Queued().empty());
}

}  // namespace
