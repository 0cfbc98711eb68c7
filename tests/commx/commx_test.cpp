// The serial component against the threaded recording fake: the calls it makes to open, set and
// close a port, its messages, and its two threads driven step by step.
#include <gtest/gtest.h>

#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <numeric>
#include <ostream>
#include <utility>

#include "commx_support.h"
#include "threaded_comm.h"
#include "vcl/formdata.h"

using krbtest::ProbeCommX;
using krbtest::ThreadedComm;
using krbtest::WaitServing;

namespace {

class CommXTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Application->Initialize();
        // The component's fixed pauses (100 ms and more) then take little real time.
        win32::SetTimeScale(50);
    }

    std::string State(const DCB& d) { return RecordingComm::Describe(d); }
    using RecordingComm = krbtest::RecordingComm;

    // Opens the default port and forgets the calls that took.
    void OpenQuietly() {
        x->Open();
        comm.ClearCalls();
    }

    // Every report reaches seen as it fires: "error <state>", "break", "receive <count>".
    void RecordReports(std::vector<std::string>& seen) {
        x->OnError = [&seen](TObject*, std::int32_t state) {
            seen.push_back("error " + std::to_string(state));
        };
        x->OnBreak = [&seen](TObject*) { seen.push_back("break"); };
        x->OnReceive = [&seen](TObject*, std::int32_t n) { seen.push_back("receive " + std::to_string(n)); };
    }

    // Raises a comm event, with `errors` pending, and serves only what the threads send, as a wait
    // that holds reports does, until the receive thread has reported it and waits again.
    bool ReportServed(DWORD mask, DWORD errors = 0) {
        comm.SetErrors(errors);
        comm.Raise(mask);
        return krbtest::ServeSentUntil([&] { return comm.Waiting(); });
    }

    // The first break's handler, "break" to "break done" in seen, purges with `duringPurge` run while
    // the purge waits, then processes messages; later breaks are only recorded.
    void PurgeInFirstBreak(std::vector<std::string>& seen, std::function<void()> duringPurge) {
        x->OnBreak = [this, &seen, duringPurge = std::move(duringPurge), purged = false](TObject*) mutable {
            seen.push_back("break");
            if (std::exchange(purged, true)) return;
            comm.AfterNextTransmitPurge(duringPurge);
            x->PurgeTrans();
            Application->ProcessMessages();
            seen.push_back("break done");
        };
    }

    // Writes `data` in a handler, with the writes held so that Write waits for room. In that wait it
    // serves what the threads send until the handler's report shows unanswered, or `seen` holds more
    // than `known` reports: the thread, were it answered, would report the event raised before, and
    // that report's handler would show inside this one. Then it lets the writes go. False when
    // neither came within the bound.
    bool WriteWatchingForAReportInside(const std::vector<BYTE>& data, const std::vector<std::string>& seen,
                                       std::size_t known) {
        auto waited = std::make_shared<bool>(false);
        QTimer::singleShot(0, [this, waited, &seen, known] {
            *waited = krbtest::ServeSentUntil(
                [&] { return InSendMessageEx(nullptr) == ISMEX_SEND || seen.size() > known; });
            comm.ReleaseWrites();
        });
        EXPECT_TRUE(x->Write(data.data(), static_cast<std::int32_t>(data.size())));
        return *waited;
    }

    // Declared first, so that it outlives the component.
    ThreadedComm comm;
    std::unique_ptr<ProbeCommX> x = std::make_unique<ProbeCommX>();
};

std::string Message(const std::function<void()>& action) {
    try {
        action();
    } catch (const ECommError& e) {
        return e.Message;
    }
    return "(no ECommError)";
}

std::vector<BYTE> Bytes(std::size_t n) {
    std::vector<BYTE> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>(i * 7 + 1);
    return v;
}

TEST_F(CommXTest, IdleComponentMakesNoPortCall) {
    RegisterCommX();
    TComponent* fromFormData = vcl::CreateComponentOf("TCommX", nullptr);
    auto* commx = dynamic_cast<TCommX*>(fromFormData);
    ASSERT_NE(commx, nullptr);
    EXPECT_EQ(commx->Handle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(commx->PortNo(), 1);
    EXPECT_EQ(commx->BitRate(), 9600);
    EXPECT_EQ(commx->FlowCtrl(), cfcRtsCts);
    EXPECT_EQ(commx->BufLenReceive(), 2048);
    delete fromFormData;
    x.reset();
    EXPECT_TRUE(comm.CallsNow().empty());
}

TEST_F(CommXTest, SettersWhileClosedOnlyStore) {
    x->SetPortNo(123456789);
    x->SetBitRate(0);
    x->SetCharSize(300);
    x->SetParityBit(static_cast<TCommParityBits>(9));
    x->SetStopBit(static_cast<TCommStopBits>(9));
    x->SetFlowCtrl(static_cast<TCommFlowCtrls>(9));
    x->SetTimeOutTrans(-1);
    x->SetTimeOutReceive(-1);
    x->SetXonChar('A');
    x->SetXoffChar('B');
    x->SetBufLenTrans(0);
    x->SetBufLenReceive(-4);
    EXPECT_TRUE(comm.CallsNow().empty());
    EXPECT_EQ(x->PortNo(), 123456789);
    EXPECT_EQ(x->BitRate(), 0);
    EXPECT_EQ(x->CharSize(), 300);
    EXPECT_EQ(x->ParityBit(), 9);
    EXPECT_EQ(x->FlowCtrl(), 9);
    EXPECT_EQ(x->XoffChar(), 'B');
    EXPECT_EQ(x->BufLenReceive(), -4);
}

TEST_F(CommXTest, FormDataAssignsPublishedProperties) {
    RegisterCommX();
    auto obj = vcl::ParseFormData(
        "object F: TForm\n"
        "  object CommX: TCommX\n"
        "    PortNo = 3\n    BitRate = 38400\n    ParityBit = cpbEven\n    FlowCtrl = cfcNone\n"
        "    XonChar = #1\n    BufLenTrans = 512\n"
        "  end\nend\n");
    TComponent root(nullptr);
    struct NoEvents : TEventRoot {
        TNotifyEvent FindNotifyEvent(const String&) const override { return {}; }
        TMouseMoveEvent FindMouseMoveEvent(const String&) const override { return {}; }
    } events;
    vcl::LoadFormData(&root, obj, events);
    auto* commx = dynamic_cast<TCommX*>(root.FindComponent("CommX"));
    ASSERT_NE(commx, nullptr);
    EXPECT_EQ(commx->PortNo(), 3);
    EXPECT_EQ(commx->BitRate(), 38400);
    EXPECT_EQ(commx->ParityBit(), cpbEven);
    EXPECT_EQ(commx->FlowCtrl(), cfcNone);
    EXPECT_EQ(commx->XonChar(), 1);
    EXPECT_EQ(commx->BufLenTrans(), 512);
    EXPECT_TRUE(comm.CallsNow().empty());
}

TEST_F(CommXTest, OpenWithDefaultsSetsThePortUp) {
    x->Open();
    EXPECT_NE(x->Handle(), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(x->HasThreads());
    EXPECT_EQ(x->CharTime(), 2);

    DCB d = comm.PortState();
    std::vector<std::string> expected = {
        "CreateFileA(\\\\.\\COM1, 0xC0000000, 0, null, 3, 0x40000000, null)",
        "SetupComm(h1, 2048, 2048)",
        "PurgeComm(h1, 0x5)",
        "PurgeComm(h1, 0xA)",
        "GetCommState(h1)",
    };
    d.BaudRate = 9600;
    expected.push_back("SetCommState(h1, " + State(d) + ")");
    d.ByteSize = 8;
    expected.push_back("SetCommState(h1, " + State(d) + ")");
    d.Parity = NOPARITY;
    expected.push_back("SetCommState(h1, " + State(d) + ")");
    d.StopBits = ONESTOPBIT;
    expected.push_back("SetCommState(h1, " + State(d) + ")");
    win32::SetDcbFlags(d, 0x2017);
    d.XonLim = 512;
    d.XoffLim = 512;
    expected.push_back("SetCommState(h1, " + State(d) + ")");
    expected.push_back("GetCommTimeouts(h1)");
    expected.push_back("SetCommTimeouts(h1, 4294967295, 0, 3000, 0, 3000)");
    expected.push_back("SetCommState(h1, " + State(d) + ")");
    expected.push_back("SetCommState(h1, " + State(d) + ")");
    expected.push_back("SetCommMask(h1, 0xC1)");
    EXPECT_EQ(comm.CallsNow(), expected);
}

TEST_F(CommXTest, SecondOpenRaisesAndLeavesThePortAlone) {
    OpenQuietly();
    HANDLE h = x->Handle();
    EXPECT_EQ(Message([&] { x->Open(); }), "ポートは、すでにオープンされています");
    EXPECT_EQ(x->Handle(), h);
    EXPECT_TRUE(x->HasThreads());
    EXPECT_TRUE(comm.CallsNow().empty());
}

TEST_F(CommXTest, OpenOfMissingPortRaisesPortOpenError) {
    comm.Refuse("CreateFileA");
    EXPECT_EQ(Message([&] { x->Open(); }), "Port Open Error");
    EXPECT_EQ(x->Handle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(comm.CallsNow().size(), 1u);
}

TEST_F(CommXTest, PortNumberOfAnyLengthNamesTheDevice) {
    x->SetPortNo(1234567890);
    comm.Refuse("CreateFileA");
    EXPECT_EQ(Message([&] { x->Open(); }), "Port Open Error");
    EXPECT_EQ(comm.CallsNow().at(0).rfind("CreateFileA(\\\\.\\COM1234567890, ", 0), 0u);
}

struct OpenRefusal {
    const char* call;
    int occurrence;
    const char* message;
};

void PrintTo(const OpenRefusal& r, std::ostream* os) { *os << r.call << " #" << r.occurrence; }

class CommXOpenRefusalTest : public CommXTest, public ::testing::WithParamInterface<OpenRefusal> {};

TEST_P(CommXOpenRefusalTest, FailedOpenClosesAgainAndAGoodOneFollows) {
    comm.Refuse(GetParam().call, GetParam().occurrence);
    EXPECT_EQ(Message([&] { x->Open(); }), GetParam().message);
    EXPECT_EQ(x->Handle(), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(x->HasThreads());
    std::vector<std::string> calls = comm.CallsNow();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "CloseHandle(h1)");
    EXPECT_NE(calls[calls.size() - 2].find("Flags=0x1001"), std::string::npos);

    x->Open();
    EXPECT_NE(x->Handle(), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(x->HasThreads());
}

INSTANTIATE_TEST_SUITE_P(
    EachSetting, CommXOpenRefusalTest,
    ::testing::Values(OpenRefusal{"SetupComm", 1, "通信用ポートのバッファを準備できませんでした"},
                      OpenRefusal{"SetCommState", 1, "通信速度の設定でエラーが発生しました"},
                      OpenRefusal{"SetCommState", 2, "通信ビット数の設定でエラーが発生しました"},
                      OpenRefusal{"SetCommState", 3, "通信パリティチェックの設定でエラーが発生しました"},
                      OpenRefusal{"SetCommState", 4, "通信ストップビット数の設定でエラーが発生しました"},
                      OpenRefusal{"SetCommState", 5, "通信フロー制御の設定で失敗しました"},
                      OpenRefusal{"SetCommTimeouts", 1, "通信タイムアウト時間の設定で失敗しました"},
                      OpenRefusal{"SetCommState", 6, "Ｘｏｎ文字の設定でエラーが発生しました"},
                      OpenRefusal{"SetCommState", 7, "Ｘｏｆｆ文字の設定でエラーが発生しました"}),
    [](const ::testing::TestParamInfo<OpenRefusal>& info) {
        return std::string(info.param.call) + std::to_string(info.param.occurrence);
    });

TEST_F(CommXTest, OpenFailingAfterACloseTouchesNoOldThread) {
    x->Open();
    x->Close();
    comm.Refuse("SetupComm", 2);
    EXPECT_EQ(Message([&] { x->Open(); }), "通信用ポートのバッファを準備できませんでした");
    EXPECT_FALSE(x->HasThreads());
    EXPECT_EQ(x->Handle(), INVALID_HANDLE_VALUE);
}

TEST_F(CommXTest, BitRateWithoutATenthIsRefusedWithoutDividing) {
    x->SetBitRate(9);
    EXPECT_EQ(Message([&] { x->Open(); }), "通信速度の設定でエラーが発生しました");
    EXPECT_EQ(x->Handle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(comm.CallsOf("SetCommState").size(), 1u);  // only the closing one

    x->SetBitRate(9600);
    OpenQuietly();
    EXPECT_EQ(Message([&] { x->SetBitRate(0); }), "通信速度の設定でエラーが発生しました");
    EXPECT_EQ(x->CharTime(), 2);
    EXPECT_TRUE(comm.CallsNow().empty());
}

TEST_F(CommXTest, CloseDropsDtrAndReleasesThePort) {
    OpenQuietly();
    x->Close();
    EXPECT_EQ(x->Handle(), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(x->HasThreads());
    std::vector<std::string> calls = comm.CallsNow();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0], "PurgeComm(h1, 0x5)");
    EXPECT_EQ(calls[1], "PurgeComm(h1, 0xA)");
    EXPECT_EQ(calls[2], "SetCommMask(h1, 0x0)");  // the receive thread, before the port goes
    EXPECT_NE(calls[3].find("Flags=0x1001"), std::string::npos);
    EXPECT_EQ(calls[4], "CloseHandle(h1)");

    comm.ClearCalls();
    x->Close();
    EXPECT_TRUE(comm.CallsNow().empty());
}

// Close pauses 100 ms after the two purges, before it lets the threads go (the receive thread then
// clears the event mask at once), and 200 ms once the port is closed, before it returns.
TEST_F(CommXTest, CloseLastsItsTwoPauses) {
    OpenQuietly();
    x->Close();
    const DWORD returned = GetTickCount();
    const std::vector<std::string> calls = comm.CallsNow();
    const std::vector<DWORD> ticks = comm.CallTicksNow();
    ASSERT_EQ(ticks.size(), calls.size());
    auto tickOf = [&](const std::string& call) {
        auto it = std::find(calls.begin(), calls.end(), call);
        EXPECT_NE(it, calls.end()) << call;
        return it == calls.end() ? returned : ticks[static_cast<std::size_t>(it - calls.begin())];
    };
    EXPECT_GE(tickOf("SetCommMask(h1, 0x0)") - tickOf("PurgeComm(h1, 0xA)"), 100u);
    EXPECT_GE(returned - tickOf("CloseHandle(h1)"), 200u);
}

TEST_F(CommXTest, DestroyingAnOpenComponentClosesIt) {
    OpenQuietly();
    x.reset();
    EXPECT_EQ(comm.CallsNow().back(), "CloseHandle(h1)");
}

TEST_F(CommXTest, PortNumberChangeReopensAnOpenPort) {
    OpenQuietly();
    x->SetPortNo(2);
    EXPECT_NE(x->Handle(), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(comm.IsOpen("\\\\.\\COM2"));
    EXPECT_FALSE(comm.IsOpen("\\\\.\\COM1"));

    comm.Refuse("CreateFileA");
    EXPECT_EQ(Message([&] { x->SetPortNo(3); }), "Port Open Error");
    EXPECT_EQ(x->Handle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(x->PortNo(), 3);
}

struct OpenSetterCase {
    const char* name;
    std::function<void(TCommX&)> set;
    std::vector<std::string> calls;
    const char* refused;
    const char* message;
};

void PrintTo(const OpenSetterCase& c, std::ostream* os) { *os << c.name; }

class CommXOpenSetterTest : public CommXTest, public ::testing::WithParamInterface<OpenSetterCase> {};

TEST_P(CommXOpenSetterTest, AppliesTheValueAtOnceAndRaisesWhenThePortRefuses) {
    OpenQuietly();
    GetParam().set(*x);
    EXPECT_EQ(comm.CallsNow(), GetParam().calls);
    comm.Refuse(GetParam().refused);
    EXPECT_EQ(Message([&] { GetParam().set(*x); }), GetParam().message);
    EXPECT_NE(x->Handle(), INVALID_HANDLE_VALUE);
}

INSTANTIATE_TEST_SUITE_P(
    QueueAndTimeOuts, CommXOpenSetterTest,
    ::testing::Values(
        OpenSetterCase{"BufLenTrans",
                       [](TCommX& c) { c.SetBufLenTrans(512); },
                       {"SetupComm(h1, 2048, 512)"},
                       "SetupComm",
                       "通信用ポートのバッファを準備できませんでした"},
        OpenSetterCase{"TimeOutTrans",
                       [](TCommX& c) { c.SetTimeOutTrans(100); },
                       {"GetCommTimeouts(h1)", "SetCommTimeouts(h1, 4294967295, 0, 3000, 0, 100)"},
                       "SetCommTimeouts",
                       "通信タイムアウト時間の設定で失敗しました"},
        OpenSetterCase{"TimeOutReceive",
                       [](TCommX& c) { c.SetTimeOutReceive(50); },
                       {"GetCommTimeouts(h1)", "SetCommTimeouts(h1, 4294967295, 0, 50, 0, 3000)"},
                       "SetCommTimeouts",
                       "通信タイムアウト時間の設定で失敗しました"}),
    [](const ::testing::TestParamInfo<OpenSetterCase>& info) { return std::string(info.param.name); });

TEST_F(CommXTest, ReceiveQueueSizeAlsoMovesTheXonXoffLimits) {
    OpenQuietly();
    x->SetBufLenReceive(4096);
    std::vector<std::string> calls = comm.CallsNow();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "SetupComm(h1, 4096, 2048)");
    EXPECT_NE(calls[1].find("Flags=0x2017 XonLim=1024 XoffLim=1024"), std::string::npos);
}

TEST_F(CommXTest, BitRateOnAnOpenPortSetsTheCharacterTimeOnceAccepted) {
    OpenQuietly();
    x->SetBitRate(38400);
    EXPECT_EQ(x->CharTime(), 1);
    comm.Refuse("SetCommState");
    EXPECT_EQ(Message([&] { x->SetBitRate(1200); }), "通信速度の設定でエラーが発生しました");
    EXPECT_EQ(x->CharTime(), 1);
    EXPECT_EQ(x->Dcb().BaudRate, 1200u);  // the refused value stays
}

TEST_F(CommXTest, ValuesOutsideTheEnumerationsAreStoredNotApplied) {
    OpenQuietly();
    x->SetParityBit(static_cast<TCommParityBits>(3));
    x->SetStopBit(static_cast<TCommStopBits>(3));
    EXPECT_TRUE(comm.CallsNow().empty());
    EXPECT_EQ(x->ParityBit(), 3);
}

struct FlowCase {
    TCommFlowCtrls flow;
    DWORD flags;
};

void PrintTo(const FlowCase& c, std::ostream* os) { *os << "mode " << static_cast<int>(c.flow); }

class CommXFlowTest : public CommXTest, public ::testing::WithParamInterface<FlowCase> {};

TEST_P(CommXFlowTest, OpenWritesTheFlagWordOfTheFlowControl) {
    x->SetFlowCtrl(GetParam().flow);
    x->Open();
    EXPECT_EQ(win32::DcbFlags(comm.LastSetState()), GetParam().flags);
}

INSTANTIATE_TEST_SUITE_P(EachMode, CommXFlowTest,
                         ::testing::Values(FlowCase{cfcRtsCts, 0x2017}, FlowCase{cfcDtrDsr, 0x102B},
                                           FlowCase{cfcXonXoff, 0x1313}, FlowCase{cfcHalfHigh, 0x0013},
                                           FlowCase{cfcHalfLow, 0x1013}, FlowCase{cfcNone, 0x1013},
                                           FlowCase{static_cast<TCommFlowCtrls>(17), 0x1013}),
                         [](const ::testing::TestParamInfo<FlowCase>& info) {
                             return "Mode" + std::to_string(static_cast<int>(info.param.flow));
                         });

// ---- transfers

TEST_F(CommXTest, WriteOfNothingSucceedsEvenClosed) {
    EXPECT_TRUE(x->Write("", 0));
    EXPECT_FALSE(x->Write("abc", 3));
    EXPECT_TRUE(comm.CallsNow().empty());
}

TEST_F(CommXTest, WriteOfANegativeLengthFailsAndHandsNothingOver) {
    EXPECT_FALSE(x->Write("abc", -1));
    OpenQuietly();
    EXPECT_FALSE(x->Write("abc", -1));
    EXPECT_FALSE(x->Write("abc", INT32_MIN));
    EXPECT_EQ(x->PendingChunks(), 0);
    EXPECT_EQ(x->PendingBytes(), 0);
}

TEST_F(CommXTest, WriteHandsOverChunksOfTheQueueSize) {
    OpenQuietly();
    comm.HoldWrites(true);
    std::vector<BYTE> data = Bytes(5000);
    ASSERT_TRUE(x->Write(data.data(), 5000));
    EXPECT_EQ(x->PendingBytes(), 5000);
    EXPECT_EQ(x->PendingChunks(), 3);

    ASSERT_TRUE(WaitServing([&] { return comm.PendingWrites() == 1; }));
    comm.ReleaseWrites();
    ASSERT_TRUE(WaitServing([&] { return x->PendingChunks() == 0; }));
    EXPECT_EQ(x->PendingBytes(), 0);
    EXPECT_EQ(comm.Sent(), data);
    std::vector<std::string> writes = comm.CallsOf("WriteFile");
    EXPECT_EQ(writes, (std::vector<std::string>{"WriteFile(h1, 2048, ptr)", "WriteFile(h1, 2048, ptr)",
                                                "WriteFile(h1, 904, ptr)"}));
}

TEST_F(CommXTest, ThirtyThirdChunkWaitsForRoomWhileMessagesFlow) {
    x->SetBufLenTrans(1);
    OpenQuietly();
    comm.HoldWrites(true);
    std::vector<BYTE> data = Bytes(33);
    bool timerRan = false;
    int seenChunks = 0;
    // Runs inside Write's wait: by then 32 chunks are pending and the 33rd is held back.
    QTimer::singleShot(0, [&] {
        timerRan = true;
        seenChunks = x->PendingChunks();
        comm.ReleaseWrites();
    });
    EXPECT_TRUE(x->Write(data.data(), 33));
    EXPECT_TRUE(timerRan);
    EXPECT_EQ(seenChunks, 32);
    ASSERT_TRUE(WaitServing([&] { return x->PendingChunks() == 0; }));
    EXPECT_EQ(comm.Sent(), data);
}

// The report that a handler handles stays unanswered while the handler waits in Write for room,
// so the receive thread cannot go on to the characters of the same comm event, or to a later
// event, and report them inside it.
TEST_F(CommXTest, AHandlerWaitingInWriteSeesNoReceiveHandlerRunInsideIt) {
    x->SetBufLenTrans(1);
    OpenQuietly();
    comm.HoldWrites(true);
    std::vector<std::string> seen;
    RecordReports(seen);
    std::vector<BYTE> data = Bytes(40);
    bool writeWaited = false;
    x->OnBreak = [&](TObject*) {
        seen.push_back("break");
        writeWaited = WriteWatchingForAReportInside(data, seen, 1);
        seen.push_back("break done");
    };
    comm.Arrive({1, 2});
    comm.Raise(EV_BREAK | EV_RXCHAR);
    ASSERT_TRUE(WaitServing([&] { return seen.size() >= 3 && x->PendingChunks() == 0; }));
    ASSERT_TRUE(writeWaited);
    EXPECT_EQ(seen, (std::vector<std::string>{"break", "break done", "receive 2"}));
    EXPECT_EQ(comm.Sent(), data);
}

// A handler of the send thread's own line-error report that writes more than 32 chunks: the thread
// is let go while the handler waits for room, or no chunk could ever finish.
TEST_F(CommXTest, AWriteInTheSendThreadsErrorReportGetsRoom) {
    x->SetBufLenTrans(1);
    OpenQuietly();
    comm.Refuse("WriteFile", 1);
    comm.SetErrors(CE_FRAME);
    std::vector<BYTE> first = Bytes(1);
    std::vector<BYTE> more = Bytes(40);
    bool written = false;
    x->OnError = [&](TObject*, std::int32_t) {
        // Runs in Write's wait: should room never come, Close ends the wait with False instead of
        // leaving the test hanging.
        QTimer::singleShot(0, [&] {
            if (!krbtest::ServeSentUntil([&] { return x->PendingChunks() < 32; })) x->Close();
        });
        written = x->Write(more.data(), 40);
    };
    ASSERT_TRUE(x->Write(first.data(), 1));
    ASSERT_TRUE(WaitServing([&] { return written && x->PendingChunks() == 0; }));
    EXPECT_EQ(comm.Sent(), more);  // the refused byte is dropped
}

TEST_F(CommXTest, CloseDuringTheWaitForRoomEndsWriteWithFalse) {
    x->SetBufLenTrans(1);
    OpenQuietly();
    comm.HoldWrites(true);
    std::vector<BYTE> data = Bytes(40);
    QTimer::singleShot(0, [&] { x->Close(); });
    EXPECT_FALSE(x->Write(data.data(), 40));
    EXPECT_EQ(x->Handle(), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(comm.Sent().empty());
}

TEST_F(CommXTest, PurgeTransFreesPendingChunksUnwritten) {
    OpenQuietly();
    comm.HoldWrites(true);
    std::vector<BYTE> data = Bytes(3 * 2048);
    ASSERT_TRUE(x->Write(data.data(), static_cast<int>(data.size())));
    ASSERT_TRUE(WaitServing([&] { return comm.PendingWrites() == 1; }));
    x->PurgeTrans();
    EXPECT_EQ(x->PendingBytes(), 0);
    EXPECT_EQ(x->PendingChunks(), 0);
    EXPECT_FALSE(x->Purging());
    EXPECT_TRUE(comm.Sent().empty());
    EXPECT_EQ(comm.CallsOf("WriteFile").size(), 1u);  // the two queued behind it were never written
}

TEST_F(CommXTest, PurgeTransOfAClosedPortDoesNothing) {
    x->PurgeTrans();
    x->PurgeReceive();
    EXPECT_EQ(x->InQueueCount(), 0);
    EXPECT_TRUE(comm.CallsNow().empty());
}

struct HalfDuplexCase {
    TCommFlowCtrls flow;
    const char* before;  // EscapeCommFunction before the burst
    const char* after;   // and after it
};

void PrintTo(const HalfDuplexCase& c, std::ostream* os) { *os << "mode " << static_cast<int>(c.flow); }

class CommXHalfDuplexTest : public CommXTest, public ::testing::WithParamInterface<HalfDuplexCase> {};

TEST_P(CommXHalfDuplexTest, RtsIsSwitchedOncePerBurst) {
    x->SetFlowCtrl(GetParam().flow);
    OpenQuietly();
    comm.HoldWrites(true);
    std::vector<BYTE> data = Bytes(3 * 2048);
    ASSERT_TRUE(x->Write(data.data(), static_cast<int>(data.size())));
    ASSERT_TRUE(WaitServing([&] { return comm.PendingWrites() == 1; }));
    comm.ReleaseWrites();
    ASSERT_TRUE(WaitServing([&] { return comm.CallsOf("EscapeCommFunction").size() == 2; }));
    std::vector<std::string> calls;
    for (const std::string& c : comm.CallsNow())
        if (c.rfind("Escape", 0) == 0 || c.rfind("WriteFile", 0) == 0) calls.push_back(c);
    EXPECT_EQ(calls, (std::vector<std::string>{GetParam().before, "WriteFile(h1, 2048, ptr)",
                                               "WriteFile(h1, 2048, ptr)", "WriteFile(h1, 2048, ptr)",
                                               GetParam().after}));
}

// cfcHalfHigh raises RTS (SETRTS 3) for a burst and drops it after; cfcHalfLow the other way round.
INSTANTIATE_TEST_SUITE_P(
    EachMode, CommXHalfDuplexTest,
    ::testing::Values(HalfDuplexCase{cfcHalfHigh, "EscapeCommFunction(h1, 3)", "EscapeCommFunction(h1, 4)"},
                      HalfDuplexCase{cfcHalfLow, "EscapeCommFunction(h1, 4)", "EscapeCommFunction(h1, 3)"}),
    [](const ::testing::TestParamInfo<HalfDuplexCase>& info) {
        return info.param.flow == cfcHalfHigh ? std::string("HalfHigh") : std::string("HalfLow");
    });

TEST_F(CommXTest, RtsCtsNeverSwitchesRts) {
    OpenQuietly();
    std::vector<BYTE> data = Bytes(100);
    ASSERT_TRUE(x->Write(data.data(), 100));
    ASSERT_TRUE(WaitServing([&] { return x->PendingChunks() == 0; }));
    EXPECT_TRUE(comm.CallsOf("EscapeCommFunction").empty());
}

TEST_F(CommXTest, WriteEndingWithAnErrorPartWayWritesTheRestAgain) {
    OpenQuietly();
    std::vector<std::int32_t> errors;
    x->OnError = [&](TObject*, std::int32_t state) { errors.push_back(state); };
    comm.HoldWrites(true);
    std::vector<BYTE> data = Bytes(10);
    ASSERT_TRUE(x->Write(data.data(), 10));
    ASSERT_TRUE(WaitServing([&] { return comm.PendingWrites() == 1; }));
    comm.SetErrors(CE_FRAME);
    comm.FailWrite(4, ERROR_GEN_FAILURE);
    ASSERT_TRUE(WaitServing([&] { return comm.PendingWrites() == 1; }));
    comm.ReleaseWrites();
    ASSERT_TRUE(WaitServing([&] { return x->PendingChunks() == 0; }));
    EXPECT_EQ(comm.Sent(), data);
    EXPECT_EQ(comm.CallsOf("WriteFile"),
              (std::vector<std::string>{"WriteFile(h1, 10, ptr)", "WriteFile(h1, 6, ptr)"}));
    EXPECT_EQ(errors, std::vector<std::int32_t>{8});
}

TEST_F(CommXTest, ReadRefusesWithoutPortOrBuffer) {
    char buf[4];
    int errors = 0;
    x->OnError = [&](TObject*, std::int32_t) { ++errors; };
    EXPECT_EQ(x->Read(buf, 4), -1);
    OpenQuietly();
    EXPECT_EQ(x->Read(nullptr, 4), -1);
    EXPECT_EQ(errors, 0);
    EXPECT_TRUE(comm.CallsOf("ReadFile").empty());
}

TEST_F(CommXTest, ReadDoneAtOnceGivesItsCount) {
    OpenQuietly();
    comm.Arrive({1, 2, 3});
    BYTE buf[8] = {};
    EXPECT_EQ(x->Read(buf, 8), 3);
    EXPECT_EQ(buf[2], 3);
}

TEST_F(CommXTest, PurgeReceiveFromAHandlerEndsAWaitingRead) {
    OpenQuietly();
    comm.KeepReadsPending(true);
    QTimer::singleShot(0, [&] { x->PurgeReceive(); });
    BYTE buf[8];
    EXPECT_EQ(x->Read(buf, 8), -1);
}

TEST_F(CommXTest, CloseFromAHandlerWhileReadWaitsEndsItWithMinusOne) {
    OpenQuietly();
    comm.KeepReadsPending(true);
    int errors = 0;
    x->OnError = [&](TObject*, std::int32_t) { ++errors; };
    x->OnBreak = [&](TObject*) { x->Close(); };
    comm.Raise(EV_BREAK);
    BYTE buf[8];
    EXPECT_EQ(x->Read(buf, 8), -1);
    EXPECT_EQ(x->Handle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(comm.CallsNow().back(), "CloseHandle(h1)");  // the read touched the port no more
}

TEST_F(CommXTest, RefusedReadReportsTheOverrunFirst) {
    OpenQuietly();
    std::vector<std::string> seen;
    x->OnError = [&](TObject* sender, std::int32_t state) {
        EXPECT_EQ(sender, x.get());
        seen.push_back("error " + std::to_string(state));
    };
    comm.Refuse("ReadFile");
    comm.SetErrors(CE_OVERRUN | CE_RXOVER | CE_BREAK);
    BYTE buf[8];
    EXPECT_EQ(x->Read(buf, 8), -1);
    EXPECT_EQ(seen, std::vector<std::string>{"error 2"});
}

TEST_F(CommXTest, CommEventReportsErrorsThenBreakThenCharacters) {
    OpenQuietly();
    std::vector<std::string> seen;
    RecordReports(seen);
    comm.Arrive({0x41, 0x42});
    comm.SetErrors(CE_FRAME);
    comm.Raise(EV_BREAK | EV_RXCHAR | EV_ERR);
    ASSERT_TRUE(WaitServing([&] { return seen.size() == 3; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"error 8", "break", "receive 2"}));
}

TEST_F(CommXTest, ReceiveIsNotReportedForAnEmptyQueue) {
    OpenQuietly();
    int receives = 0, breaks = 0;
    x->OnReceive = [&](TObject*, std::int32_t) { ++receives; };
    x->OnBreak = [&](TObject*) { ++breaks; };
    comm.Raise(EV_RXCHAR);
    ASSERT_TRUE(WaitServing([&] { return comm.Waiting(); }));
    comm.Raise(EV_BREAK);  // a later event shows that the first one has been handled
    ASSERT_TRUE(WaitServing([&] { return breaks == 1; }));
    EXPECT_EQ(receives, 0);
}

TEST_F(CommXTest, OtherMessagesGetTheDefaultResult) {
    // A message whose default result is not the 0 that the reports give.
    ASSERT_EQ(DefWindowProcA(x->Window(), WM_QUERYENDSESSION, 0, 0), TRUE);
    EXPECT_EQ(SendMessageA(x->Window(), WM_QUERYENDSESSION, 0, 0), TRUE);
    EXPECT_EQ(SendMessageA(x->Window(), 0x0503, 1, 2), 0);
    EXPECT_EQ(SendMessageA(x->Window(), 0x0500, 0, 0), 0);
}

TEST_F(CommXTest, ReportsMadeWhilePurgeTransWaitsReachTheirHandlersAfterIt) {
    OpenQuietly();
    std::vector<std::string> seen;
    RecordReports(seen);
    comm.Arrive({1, 2, 3});
    comm.SetErrors(CE_OVERRUN);
    comm.Raise(EV_BREAK | EV_RXCHAR | EV_ERR);
    bool purgeWaited = false;
    std::vector<std::string> seenDuringPurge{"(not looked at)"};
    comm.AfterNextTransmitPurge([&] {
        // The purge lasts until the receive thread has made both reports and waits again.
        purgeWaited = krbtest::ServeSentUntil([&] { return comm.Waiting(); });
        seenDuringPurge = seen;
    });
    x->PurgeTrans();
    ASSERT_TRUE(purgeWaited);
    EXPECT_TRUE(seenDuringPurge.empty());
    // They wait for the message loop, which PurgeTrans does not run.
    EXPECT_TRUE(seen.empty());
    ASSERT_TRUE(WaitServing([&] { return seen.size() >= 3; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"error 2", "break", "receive 3"}));
}

// A handler that runs while later held reports wait their turn may read: the read's own line
// error still reaches OnError before the read returns.
TEST_F(CommXTest, AReadInAHandlerOfAHeldReportReportsItsErrorBeforeItReturns) {
    OpenQuietly();
    std::vector<std::string> seen;
    RecordReports(seen);
    x->OnReceive = [&](TObject*, std::int32_t) {
        seen.push_back("receive");
        comm.Refuse("ReadFile");
        comm.SetErrors(CE_OVERRUN);
        BYTE buf[8];
        EXPECT_EQ(x->Read(buf, 8), -1);
        seen.push_back("read returned");
    };
    comm.Arrive({1, 2, 3});
    comm.Raise(EV_RXCHAR);
    bool purgeWaited = false;
    comm.AfterNextTransmitPurge([&] {
        // The characters are reported first, the break after them, both while the purge waits.
        purgeWaited = krbtest::ServeSentUntil([&] { return comm.Waiting(); });
        comm.Raise(EV_BREAK);
        purgeWaited = purgeWaited && krbtest::ServeSentUntil([&] { return comm.Waiting(); });
    });
    x->PurgeTrans();
    ASSERT_TRUE(purgeWaited);
    ASSERT_TRUE(WaitServing([&] { return seen.size() >= 4; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"receive", "error 2", "read returned", "break"}));
}

// A handler that purges leaves its report unanswered through the purge and what it does after it,
// so the receive thread, which waits in that report, cannot report its next event inside it.
TEST_F(CommXTest, AHandlerThatCallsPurgeTransSeesNoHandlerRunInsideIt) {
    OpenQuietly();
    std::vector<std::string> seen;
    RecordReports(seen);
    std::vector<DWORD> report;  // the break report's state during the purge and after it
    x->OnBreak = [&](TObject*) {
        seen.push_back("break");
        comm.AfterNextTransmitPurge([&] { report.push_back(InSendMessageEx(nullptr)); });
        x->PurgeTrans();
        Application->ProcessMessages();
        report.push_back(InSendMessageEx(nullptr));
        seen.push_back("break done");
    };
    comm.Arrive({1, 2});
    comm.Raise(EV_BREAK | EV_RXCHAR);
    ASSERT_TRUE(WaitServing([&] { return seen.size() >= 3; }));
    EXPECT_EQ(report, (std::vector<DWORD>{ISMEX_SEND, ISMEX_SEND}));
    EXPECT_EQ(seen, (std::vector<std::string>{"break", "break done", "receive 2"}));
}

// Each held report runs once its predecessor's handler has returned; a report made while held ones
// still wait, also one that a handler's own purge holds, queues behind them.
TEST_F(CommXTest, HeldReportsReachTheirHandlersOneAtATimeInOrder) {
    OpenQuietly();
    std::vector<std::string> seen;
    RecordReports(seen);
    bool innerPurgeWaited = false;
    PurgeInFirstBreak(seen, [&] { innerPurgeWaited = ReportServed(EV_ERR, CE_OVERRUN); });
    comm.Arrive({1, 2});
    bool purgeWaited = false;
    comm.AfterNextTransmitPurge(
        [&] { purgeWaited = ReportServed(EV_ERR | EV_BREAK, CE_FRAME) && ReportServed(EV_RXCHAR); });
    x->PurgeTrans();
    ASSERT_TRUE(purgeWaited);
    EXPECT_TRUE(seen.empty());
    // Made after the purge, before the held ones had their turn, by the send thread: it waits behind
    // them, with the thread waiting in it until the break's purge lets it go.
    comm.Refuse("WriteFile");
    comm.SetErrors(CE_RXPARITY);
    std::vector<BYTE> data = Bytes(1);
    ASSERT_TRUE(x->Write(data.data(), 1));
    ASSERT_TRUE(krbtest::ServeSentUntil([&] { return x->HeldReports() == 4; }));
    ASSERT_TRUE(WaitServing([&] { return seen.size() >= 6; }));
    ASSERT_TRUE(innerPurgeWaited);
    comm.Raise(EV_BREAK);
    ASSERT_TRUE(WaitServing([&] { return seen.size() >= 7; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"error 8", "break", "break done", "receive 2", "error 4",
                                              "error 2", "break"}));
}

// A report that comes while held ones still wait for their turn queues behind them, and its thread
// waits in it until its handler has run, as for a report handled at once: the characters of the
// next event are not reported inside that handler, although it waits in Write.
TEST_F(CommXTest, AReportQueuedBehindHeldOnesKeepsItsThreadUntilItsHandlerHasRun) {
    x->SetBufLenTrans(1);
    OpenQuietly();
    std::vector<std::string> seen;
    RecordReports(seen);
    int depth = 0;
    int deepest = 0;
    bool writeWaited = false;
    std::vector<BYTE> data = Bytes(40);
    x->OnReceive = [&](TObject*, std::int32_t n) {
        deepest = std::max(deepest, ++depth);
        seen.push_back("receive " + std::to_string(n));
        if (n == 1) {
            comm.Arrive({2});
            comm.Raise(EV_RXCHAR);
            writeWaited = WriteWatchingForAReportInside(data, seen, 2);
            seen.push_back("receive 1 done");
        }
        --depth;
    };
    comm.HoldWrites(true);
    std::vector<BYTE> first = Bytes(1);
    ASSERT_TRUE(x->Write(first.data(), 1));
    ASSERT_TRUE(WaitServing([&] { return comm.PendingWrites() == 1; }));
    // The purge ends the write with a framing error pending: the send thread's report is held.
    comm.SetErrors(CE_FRAME);
    x->PurgeTrans();
    ASSERT_EQ(x->HeldReports(), 1u);
    comm.Arrive({1});
    comm.Raise(EV_RXCHAR);
    ASSERT_TRUE(krbtest::ServeSentUntil([&] { return x->HeldReports() == 2; }));
    ASSERT_TRUE(WaitServing([&] { return seen.size() >= 4 && x->PendingChunks() == 0; }));
    ASSERT_TRUE(writeWaited);
    EXPECT_EQ(seen, (std::vector<std::string>{"error 8", "receive 1", "receive 1 done", "receive 2"}));
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(comm.Sent(), data);
}

TEST_F(CommXTest, ReportsHeldByPurgeTransAreDroppedByClose) {
    OpenQuietly();
    std::vector<std::string> seen;
    RecordReports(seen);
    comm.Arrive({1, 2});
    bool purgeWaited = false;
    comm.AfterNextTransmitPurge([&] { purgeWaited = ReportServed(EV_ERR | EV_BREAK | EV_RXCHAR, CE_FRAME); });
    x->PurgeTrans();
    ASSERT_TRUE(purgeWaited);
    // One queued behind them after the purge: Close lets its thread go, or it would wait for it.
    comm.Raise(EV_BREAK);
    ASSERT_TRUE(krbtest::ServeSentUntil([&] { return x->HeldReports() == 4; }));
    {
        krbtest::KeptSendersBound bound;
        x->Close();
        ASSERT_FALSE(bound.Fired()) << "Close waited for the thread it kept in its report";
    }
    // Not even on the port opened again; its own reports still arrive.
    x->Open();
    comm.Raise(EV_BREAK);
    ASSERT_TRUE(WaitServing([&] { return !seen.empty(); }));
    EXPECT_EQ(seen, std::vector<std::string>{"break"});
}

TEST_F(CommXTest, NoEventFiresAfterClose) {
    OpenQuietly();
    int fired = 0;
    x->OnReceive = [&](TObject*, std::int32_t) { ++fired; };
    x->OnError = [&](TObject*, std::int32_t) { ++fired; };
    comm.Arrive({1});
    x->Close();
    SendMessageA(x->Window(), 0x0500, 0, 0);
    SendMessageA(x->Window(), 0x0502, 0, 8);
    EXPECT_EQ(fired, 0);
}

TEST_F(CommXTest, CloseServesASendThreadBlockedInAnErrorReport) {
    OpenQuietly();
    int errors = 0;
    x->OnError = [&](TObject*, std::int32_t) { ++errors; };
    comm.Refuse("WriteFile");
    comm.SetErrors(CE_FRAME);
    std::vector<BYTE> data = Bytes(10);
    ASSERT_TRUE(x->Write(data.data(), 10));
    // No message is processed here: the send thread's report waits until Close serves it.
    x->Close();
    EXPECT_EQ(x->Handle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(errors, 0);  // held back: a report served inside Close runs no handler
}

TEST_F(CommXTest, LineErrorOfARefusedWriteReachesOnError) {
    OpenQuietly();
    std::vector<std::int32_t> errors;
    x->OnError = [&](TObject*, std::int32_t state) { errors.push_back(state); };
    comm.Refuse("WriteFile");
    comm.SetErrors(CE_RXPARITY | CE_RXOVER);
    std::vector<BYTE> data = Bytes(10);
    ASSERT_TRUE(x->Write(data.data(), 10));
    ASSERT_TRUE(WaitServing([&] { return !errors.empty(); }));
    EXPECT_EQ(errors, std::vector<std::int32_t>{4});
    ASSERT_TRUE(WaitServing([&] { return x->PendingChunks() == 0; }));
}

TEST_F(CommXTest, CloseFromAReceiveHandlerLetsTheReportingThreadGo) {
    OpenQuietly();
    bool closed = false;
    x->OnReceive = [&](TObject*, std::int32_t) {
        x->Close();
        closed = true;
    };
    comm.Arrive({1});
    comm.Raise(EV_RXCHAR);
    ASSERT_TRUE(WaitServing([&] { return closed; }));
    EXPECT_EQ(x->Handle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(comm.CallsNow().back(), "CloseHandle(h1)");
}

TEST_F(CommXTest, PurgeTransFromTheSendThreadsErrorReportEnds) {
    OpenQuietly();
    comm.Refuse("WriteFile", 1);
    comm.SetErrors(CE_FRAME);
    bool purged = false;
    x->OnError = [&](TObject*, std::int32_t) {
        x->PurgeTrans();
        purged = true;
    };
    std::vector<BYTE> data = Bytes(10);
    ASSERT_TRUE(x->Write(data.data(), 10));
    ASSERT_TRUE(WaitServing([&] { return purged; }));
    EXPECT_EQ(x->PendingChunks(), 0);
}

}  // namespace
