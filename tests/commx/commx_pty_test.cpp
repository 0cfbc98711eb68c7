// The serial component on a pseudo-terminal linked as COM1: the real overlapped stand-in under
// both threads, bytes going out through the send thread and coming in through OnReceive and Read.
#include <gtest/gtest.h>

#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include "commx_support.h"
#include "pty_line.h"

using krbtest::ProbeCommX;
using krbtest::PtyLine;
using krbtest::WaitServing;

namespace {

class CommXOnPty : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Application->Initialize();
        win32::SetTimeScale(20);
    }
    void SetUp() override {
        // A pseudo-terminal has no modem lines to hand-shake with.
        x->SetFlowCtrl(cfcNone);
        // Reads here end by their byte count, never by a time-out that a slow machine could reach.
        x->SetTimeOutReceive(10'000'000);
    }

    PtyLine line;
    std::unique_ptr<ProbeCommX> x = std::make_unique<ProbeCommX>();
};

// The termios stand-in with what a test needs to see of the threads' use of it: an action run once
// after the next transmit purge, and how far the receive thread has come in its comm-event waits.
class WatchedTermios : public win32::CommBackend {
public:
    WatchedTermios() : previous_(win32::SetCommBackend(this)) {}
    ~WatchedTermios() override { win32::SetCommBackend(previous_); }

    void AfterNextTransmitPurge(std::function<void()> action) { afterTransmitPurge_ = std::move(action); }
    // Comm-event waits begun so far, and the number of the last one that found nothing to report
    // and went on in the background. Once a wait begun after bytes came has gone on, the receive
    // thread has reported them.
    int WaitsBegun() const { return waitsBegun_; }
    int LastPendingWait() const { return lastPendingWait_; }

    HANDLE CreateFileA(LPCSTR fileName, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                       DWORD disposition, DWORD flags, HANDLE templateFile) override {
        return base_.CreateFileA(fileName, access, share, security, disposition, flags, templateFile);
    }
    BOOL SetupComm(HANDLE f, DWORD in, DWORD out) override { return base_.SetupComm(f, in, out); }
    BOOL PurgeComm(HANDLE f, DWORD flags) override {
        BOOL result = base_.PurgeComm(f, flags);
        if ((flags & PURGE_TXABORT) && afterTransmitPurge_) std::exchange(afterTransmitPurge_, nullptr)();
        return result;
    }
    BOOL SetCommTimeouts(HANDLE f, const COMMTIMEOUTS& t) override { return base_.SetCommTimeouts(f, t); }
    BOOL GetCommTimeouts(HANDLE f, COMMTIMEOUTS* t) override { return base_.GetCommTimeouts(f, t); }
    BOOL GetCommState(HANDLE f, DCB* d) override { return base_.GetCommState(f, d); }
    BOOL SetCommState(HANDLE f, const DCB& d) override { return base_.SetCommState(f, d); }
    BOOL EscapeCommFunction(HANDLE f, DWORD func) override { return base_.EscapeCommFunction(f, func); }
    BOOL ClearCommError(HANDLE f, LPDWORD errors, COMSTAT* stat) override {
        return base_.ClearCommError(f, errors, stat);
    }
    BOOL ReadFile(HANDLE f, LPVOID buf, DWORD n, LPDWORD read, OVERLAPPED* ov) override {
        return base_.ReadFile(f, buf, n, read, ov);
    }
    BOOL WriteFile(HANDLE f, const void* buf, DWORD n, LPDWORD written, OVERLAPPED* ov) override {
        return base_.WriteFile(f, buf, n, written, ov);
    }
    BOOL SetCommMask(HANDLE f, DWORD mask) override { return base_.SetCommMask(f, mask); }
    BOOL WaitCommEvent(HANDLE f, LPDWORD mask, OVERLAPPED* ov) override {
        int number = ++waitsBegun_;
        BOOL result = base_.WaitCommEvent(f, mask, ov);
        if (!result && GetLastError() == ERROR_IO_PENDING) lastPendingWait_ = number;
        return result;
    }

private:
    win32::CommBackend& base_ = win32::TermiosCommBackend();
    win32::CommBackend* previous_;
    std::function<void()> afterTransmitPurge_;
    std::atomic<int> waitsBegun_{0};
    std::atomic<int> lastPendingWait_{0};
};

std::vector<BYTE> Bytes(std::size_t n) {
    std::vector<BYTE> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>(i * 13 + 5);
    return v;
}

TEST_F(CommXOnPty, OpensAndClosesTheLineAndOpensItAgain) {
    x->SetFlowCtrl(cfcRtsCts);
    x->Open();
    EXPECT_NE(x->Handle(), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(x->HasThreads());
    x->Close();
    EXPECT_EQ(x->Handle(), INVALID_HANDLE_VALUE);
    x->Open();  // the exclusive hold was given up
    EXPECT_NE(x->Handle(), INVALID_HANDLE_VALUE);
}

TEST_F(CommXOnPty, RefusedLineSettingRaisesAndLeavesThePortClosed) {
    // The stand-in has no DSR hand-shake to offer.
    x->SetFlowCtrl(cfcDtrDsr);
    try {
        x->Open();
        FAIL() << "Open succeeded";
    } catch (const ECommError& e) {
        EXPECT_EQ(e.Message, "通信フロー制御の設定で失敗しました");
    }
    EXPECT_EQ(x->Handle(), INVALID_HANDLE_VALUE);
}

TEST_F(CommXOnPty, WrittenBytesReachTheFarEndInOrder) {
    x->Open();
    std::vector<BYTE> data = Bytes(5000);
    ASSERT_TRUE(x->Write(data.data(), static_cast<int>(data.size())));
    EXPECT_EQ(line.Take(data.size()), data);
    ASSERT_TRUE(WaitServing([&] { return x->PendingChunks() == 0; }));
    EXPECT_EQ(x->PendingBytes(), 0);
}

TEST_F(CommXOnPty, ArrivingBytesAreReportedAndRead) {
    x->Open();
    std::vector<BYTE> got;
    x->OnReceive = [&](TObject* sender, std::int32_t n) {
        EXPECT_EQ(sender, x.get());
        std::vector<BYTE> buf(static_cast<std::size_t>(n));
        std::int32_t r = x->Read(buf.data(), n);
        ASSERT_EQ(r, n);
        got.insert(got.end(), buf.begin(), buf.end());
    };
    std::vector<BYTE> data = {0x0D, 0x0A, 0x11, 0x13, 0x1A, 0xFF, 0x00};
    line.Send(data);
    ASSERT_TRUE(WaitServing([&] { return got.size() >= data.size(); }));
    EXPECT_EQ(got, data);
    EXPECT_EQ(x->InQueueCount(), 0);
}

TEST_F(CommXOnPty, BytesReportedWhilePurgeTransWaitsReachOnReceiveAfterIt) {
    WatchedTermios watched;
    x->Open();
    std::vector<BYTE> got;
    x->OnReceive = [&](TObject*, std::int32_t n) {
        std::vector<BYTE> buf(static_cast<std::size_t>(n));
        ASSERT_EQ(x->Read(buf.data(), n), n);
        got.insert(got.end(), buf.begin(), buf.end());
    };
    line.Send({1, 2, 3});
    bool purgeWaited = false;
    std::vector<BYTE> gotDuringPurge{0xEE};
    watched.AfterNextTransmitPurge([&] {
        // The purge lasts until the receive thread has reported the three bytes and waits again.
        int begun = 0;
        purgeWaited = krbtest::ServeSentUntil([&] {
                          if (x->InQueueCount() < 3) return false;
                          begun = watched.WaitsBegun();
                          return true;
                      }) &&
                      krbtest::ServeSentUntil([&] { return watched.LastPendingWait() > begun; });
        gotDuringPurge = got;
    });
    x->PurgeTrans();
    ASSERT_TRUE(purgeWaited);
    EXPECT_TRUE(gotDuringPurge.empty());
    EXPECT_TRUE(got.empty());  // the message loop runs it, not PurgeTrans
    ASSERT_TRUE(WaitServing([&] { return got.size() >= 3; }));
    EXPECT_EQ(got, (std::vector<BYTE>{1, 2, 3}));
}

TEST_F(CommXOnPty, ReadWaitsForTheBytesStillToCome) {
    x->Open();
    line.Send({1, 2});
    ASSERT_TRUE(WaitServing([&] { return x->InQueueCount() == 2; }));
    QTimer::singleShot(0, [&] { line.Send({3, 4}); });
    BYTE buf[4] = {};
    EXPECT_EQ(x->Read(buf, 4), 4);
    EXPECT_EQ(std::vector<BYTE>(buf, buf + 4), (std::vector<BYTE>{1, 2, 3, 4}));
}

TEST_F(CommXOnPty, ReadEndsShortAtTheReadTimeOut) {
    x->SetTimeOutReceive(20);
    x->Open();
    line.Send({9});
    ASSERT_TRUE(WaitServing([&] { return x->InQueueCount() == 1; }));
    BYTE buf[4] = {};
    EXPECT_EQ(x->Read(buf, 4), 1);
    EXPECT_EQ(buf[0], 9);
}

TEST_F(CommXOnPty, CloseWhileBytesAreStillGoingOutEndsCleanly) {
    x->Open();
    // More than the terminal takes while nobody reads the far end: writes stay pending.
    std::vector<BYTE> data = Bytes(64 * 1024);
    ASSERT_TRUE(x->Write(data.data(), static_cast<int>(data.size())));
    x->Close();
    EXPECT_EQ(x->Handle(), INVALID_HANDLE_VALUE);
}

TEST_F(CommXOnPty, VanishedFarEndNeitherHangsNorReports) {
    x->Open();
    int events = 0;
    x->OnReceive = [&](TObject*, std::int32_t) { ++events; };
    x->OnError = [&](TObject*, std::int32_t) { ++events; };
    line.CloseFarEnd();
    BYTE buf[4];
    EXPECT_EQ(x->Read(buf, 4), -1);
    std::vector<BYTE> data = Bytes(10);
    EXPECT_TRUE(x->Write(data.data(), 10));  // handed over; the send thread finds the line gone
    ASSERT_TRUE(WaitServing([&] { return x->PendingChunks() == 0; }));
    x->Close();
    EXPECT_EQ(events, 0);
}

}  // namespace
