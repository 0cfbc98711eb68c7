// The steps of the boot-mode exchange one by one, with the radio's replies written by hand on the
// far end of a pseudo-terminal: what each step sends and what it makes of each kind of reply.
#include <termios.h>

#include <QTimer>

#include "U_Const.h"
#include "U_Radio.h"
#include "fw.h"
#include "pty_port.h"
#include "win32/kernel.h"
#include "write_bench.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Step = std::int32_t (*)();

class StepTest : public PtyPortTest {
protected:
    void SetUp() override {
        PtyPortTest::SetUp();
        ASSERT_TRUE(OpenPort(9600));
    }
};

struct ReplyCase {
    const char* name;
    Bytes reply;
    std::int32_t result;
    bool hangUp = false;  // the far end goes in the step's first pause, once the command is sent
};
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class AcknowledgedCommand : public StepTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(AcknowledgedCommand, ResultFollowsTheReply) {
    Arrive(GetParam().reply);
    EXPECT_EQ(SelectDevice(), GetParam().result);
    EXPECT_EQ(Sent(), Bytes(DeviceSelectCmd.begin(), DeviceSelectCmd.end()));
}

INSTANTIATE_TEST_SUITE_P(Step, AcknowledgedCommand,
                         ::testing::Values(ReplyCase{"AckPasses", {ACK}, 0},
                                           ReplyCase{"RefusalWithCode11FailsWithIt", {0x90, 0x11}, 0x11},
                                           ReplyCase{"RefusalWithCode00Passes", {0x90, 0x00}, 0},
                                           ReplyCase{"RefusalWithoutCodeFails", {0x90}, 1},
                                           ReplyCase{"NoReplyGoesOn", {}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The blocks as the radio's boot loader takes them: code, size, data, SUM.
TEST_F(StepTest, EachAcknowledgedStepSendsItsWholeCommand) {
    const std::pair<Step, Bytes> steps[] = {
        {SelectDevice, Bytes{0x10, 0x04, 0x31, 0x5A, 0x30, 0x31, 0x00}},  // device code "1Z01"
        {SelectClockMode, Bytes{0x11, 0x01, 0x00, 0xEE}},                 // clock mode 0
        {SelectBitRate, Bytes{0x3F, 0x07, 0x01, 0x80, 0x04, 0x56, 0x02, 0x04, 0x02, 0xD7}},  // 384 hundreds
        {BlankCheck, Bytes{0x4D}},
        {SelectUserArea, Bytes{0x43}},
    };
    for (const auto& [step, bytes] : steps) {
        Arrive({ACK});
        EXPECT_EQ(step(), 0);
        EXPECT_EQ(Sent(), bytes);
    }
}

// The simulated radio reads each block on its own terms (its size, its SUM, the device code
// "1Z01", clock mode 0, a rate it can move to) and acknowledges only a block it takes.
TEST(CommandBlocks, TheRadioTakesEveryBlockTheStepsSend) {
    krbtest::WriteBench bench;
    krb::sim::SimRadio& radio = bench.StartRadio();
    frmMain->FStop = false;
    frmMain->TimerCom->SetInterval(ConnectTimeOut);
    ASSERT_TRUE(ConnectRadio());
    ASSERT_EQ(InquireProgUnit(), 0);
    EXPECT_EQ(SelectDevice(), 0);
    EXPECT_EQ(SelectClockMode(), 0);
    EXPECT_EQ(SelectBitRate(), 0);
    ClosePort();
    EXPECT_TRUE(radio.Report().problems.empty()) << radio.Report().problems.front();
    EXPECT_EQ(radio.Report().rates, (std::vector<int>{9600, 38400}));
}

class ProgUnitInquiry : public StepTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ProgUnitInquiry, ResultFollowsTheTwoReplies) {
    Arrive(GetParam().reply);
    EXPECT_EQ(InquireProgUnit(), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Step, ProgUnitInquiry,
    ::testing::Values(
        ReplyCase{"UnitOf128AndSecondByte2ZeroPass", {0x47, 2, 0x00, 0x80, 0x37, 0x49, 1, 0x00, 0xB6}, 0},
        ReplyCase{"UnitOf64Fails", {0x47, 2, 0x00, 0x40, 0x77}, 1},
        ReplyCase{"SecondByte2NonZeroFails", {0x47, 2, 0x00, 0x80, 0x37, 0x49, 1, 0x01, 0xB5}, 1},
        ReplyCase{"ShortReplyFails", {0x47, 2, 0x00}, 1}, ReplyCase{"NoReplyFails", {}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StepTest, ProgUnitOf64StopsBeforeTheSecondInquiry) {
    Arrive({0x47, 2, 0x00, 0x40, 0x77});
    EXPECT_EQ(InquireProgUnit(), 1);
    EXPECT_EQ(Sent(), Bytes{0x27});
}

class StatusInquiry : public StepTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(StatusInquiry, ResultIsByte3OfTheReply) {
    Arrive(GetParam().reply);
    EXPECT_EQ(InquireStatus(), GetParam().result);
    EXPECT_EQ(Sent(), Bytes{0x4F});
}

INSTANTIATE_TEST_SUITE_P(
    Step, StatusInquiry,
    ::testing::Values(ReplyCase{"NoErrorWithAnyByte2Passes", {0x5F, 2, 0x7E, 0x00, 0x21}, 0},
                      ReplyCase{"ErrorCodeFailsWithIt", {0x5F, 2, 0x00, 0x42, 0x5D}, 0x42},
                      ReplyCase{"NoReplyGoesOn", {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

class ProgrammingState : public StepTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ProgrammingState, ResultFollowsTheAnswer) {
    frmMain->TimerCom->SetInterval(ProgramTimeOut);
    Arrive(GetParam().reply);
    if (GetParam().hangUp) HangUpLater(1);
    const DWORD start = GetTickCount();
    EXPECT_EQ(EnterProgramming(), GetParam().result);
    if (GetParam().hangUp) {
        EXPECT_EQ(GetTickCount() - start, 500u) << "ended in the first wait, behind its pause";
    }
    EXPECT_EQ(Sent(), Bytes{0x40});
}

INSTANTIATE_TEST_SUITE_P(Step, ProgrammingState,
                         ::testing::Values(ReplyCase{"AckPasses", {ACK}, 0},
                                           ReplyCase{"RefusalFailsWithItsCode", {0xC0, 0x33}, 0x33},
                                           ReplyCase{"RefusalWithCode00Passes", {0xC0, 0x00}, 0},
                                           ReplyCase{
                                               "RefusalWithoutCodeFailsWithTheRefusalByte", {0xC0}, 0xC0},
                                           ReplyCase{"ReceiveErrorFails", {}, 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StepTest, ProgrammingStateGivesUpAfterTenSilentWaits) {
    frmMain->TimerCom->SetInterval(ProgramTimeOut);
    DWORD start = GetTickCount();
    EXPECT_EQ(EnterProgramming(), 1);
    // Ten waits, each a pause of 500 ms and an idle time-out of 5000 ms.
    EXPECT_EQ(GetTickCount() - start, 10u * (500 + 5000));
}

TEST_F(StepTest, ProgrammingStatePausesDoNotPumpMessages) {
    frmMain->TimerCom->SetInterval(ProgramTimeOut);
    // A message posted before the step is served only by the first wait's first pump, behind the
    // pause of 500 ms and the wait's first poll of 10 ms; it brings the radio's answer.
    DWORD start = GetTickCount();
    DWORD servedAt = 0;
    QTimer::singleShot(0, [&] {
        servedAt = GetTickCount() - start;
        Arrive({ACK});
    });
    EXPECT_EQ(EnterProgramming(), 0);
    EXPECT_EQ(servedAt, 500u + 10u);
}

TEST_F(StepTest, RadioSumShowsTheFourSumBytesInTheOrderReceived) {
    RadioSumText = "stale";
    Arrive({0x5B, 4, 0x12, 0xAB, 0x00, 0xFF, 0x00});
    EXPECT_EQ(ReadRadioSum(), 0);
    EXPECT_EQ(RadioSumText, "\r\n        12AB00FF (CPU)");
    EXPECT_EQ(Sent(), Bytes{0x4B});
}

TEST_F(StepTest, UnansweredSumCheckLeavesNoSum) {
    RadioSumText = "\r\n        12AB00FF (CPU)";
    EXPECT_EQ(ReadRadioSum(), 0);
    EXPECT_EQ(RadioSumText, "");
}

TEST_F(StepTest, ConfirmBitRateReopensAt38400AndSendsAck) {
    ArriveAtNextPump({ACK});  // served by the first wait, once the port is open again
    EXPECT_EQ(ConfirmBitRate(), 0);
    EXPECT_EQ(Sent(), Bytes{ACK});
    termios t = LineSettings();
    EXPECT_EQ(cfgetospeed(&t), B38400);
}

TEST_F(StepTest, ConfirmBitRateFailsOnAnyOtherByteAndGoesOnWithoutAnswer) {
    ArriveAtNextPump({0x15});
    EXPECT_EQ(ConfirmBitRate(), 1);
    EXPECT_EQ(ConfirmBitRate(), 0);
    ASSERT_NE(RsDrv, nullptr);
}

TEST_F(StepTest, ConfirmBitRateThatCannotReopenFailsWithNothingOpen) {
    std::filesystem::remove(folder_ / "devices" / "com1");
    EXPECT_EQ(ConfirmBitRate(), 1);
    EXPECT_EQ(RsDrv, nullptr);
}

TEST_F(StepTest, CancelIsServedWithinThePassWhileEverySyncByteIsAnsweredAtOnce) {
    ClosePort();
    // At the connection's first message pump the radio's wrong answers to every sync byte of a
    // pass are already there, so no wait of the pass pumps: only the pump before each sync byte
    // serves the Cancel that is clicked meanwhile, while the line still runs at 9600 baud.
    speed_t rateAtCancel = B0;
    QTimer::singleShot(0, [&] {
        Arrive(Bytes(SyncTriesPerRound, 0x55));
        QTimer::singleShot(0, [&] {
            frmMain->FStop = true;
            termios t = LineSettings();
            rateAtCancel = cfgetospeed(&t);
        });
    });
    EXPECT_FALSE(ConnectRadio());
    EXPECT_EQ(RsDrv, nullptr);
    EXPECT_EQ(rateAtCancel, B9600);
}

TEST_F(StepTest, CancelDuringAWaitEndsTheStepWithoutLookingAtTheReply) {
    // The box's Cancel is clicked while the step waits; the reply that then comes is an ACK.
    QTimer::singleShot(0, [] { frmMain->FStop = true; });
    ArriveAtNextPump({ACK});
    EXPECT_EQ(SelectClockMode(), 1);
    EXPECT_TRUE(frmMain->FStop);
    EXPECT_EQ(InquireStatus(), 1);
    EXPECT_EQ(ReadRadioSum(), 1);
    EXPECT_EQ(EnterProgramming(), 1);
}

}  // namespace
