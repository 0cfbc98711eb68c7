// The stand-in calls that the serial component's threads rest on: events, thread messages, global
// blocks, overlapped transfers and comm events on a pseudo-terminal, and utility windows that other
// threads send to.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "pty_line.h"
#include "vcl/forms.h"
#include "vcl/threads.h"
#include "vcl/winapi.h"
#include "win32/comm.h"
#include "win32/threads.h"

using krbtest::Eventually;
using krbtest::PtyLine;

namespace {

// ---- events, threads, thread messages

TEST(Events, AutoResetLetsOneWaitThroughPerSet) {
    // An auto-reset event created unset lets exactly one zero-time wait through per SetEvent. The
    // first successful wait clears it, so the wait right after it times out.
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    SetEvent(e);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    CloseHandle(e);
}

TEST(Events, ManualResetStaysSetUntilReset) {
    // A manual-reset event created set stays set across any number of successful waits. Only
    // ResetEvent clears it.
    HANDLE e = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    ResetEvent(e);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    CloseHandle(e);
}

// A thread that takes its thread messages in turn, each to `take`, and ends with 7 after 0x501.
struct QueueProbe {
    // Records message ids in the order they were taken. It is filled on the probe thread, and the
    // tests read it only after waiting for that thread to end, so it needs no lock.
    std::vector<UINT> seen;
    // Defaults to doing nothing, so Body can call it for every message without a check.
    std::function<void(const MSG&)> take = [](const MSG&) {};
    static DWORD Body(LPVOID self) {
        auto* p = static_cast<QueueProbe*>(self);
        for (;;) {
            // Blocks until the queue holds input. The inner loop then drains everything queued
            // before blocking again, so messages posted together are taken in one pass.
            WaitMessage();
            MSG m;
            while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
                p->seen.push_back(m.message);
                p->take(m);
                // Message 0x501 ends the thread with exit code 7, which the tests read back
                // through GetExitCodeThread. Anything still queued behind 0x501 is never taken.
                if (m.message == 0x501) return 7;
            }
        }
    }
};

TEST(ThreadMessages, PostedBeforeTheStartAreWaitingForTheThread) {
    QueueProbe probe;
    DWORD id = 0;
    // Creating the thread suspended gives its id before it runs. The posts below therefore land
    // before the thread has ever called a message function.
    HANDLE t = CreateThread(nullptr, 0, &QueueProbe::Body, &probe, CREATE_SUSPENDED, &id);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(PostThreadMessageA(id, 0x500, 1, 2));
    EXPECT_TRUE(PostThreadMessageA(id, 0x501, 0, 0));
    ResumeThread(t);
    // An infinite wait is safe here only because 0x501 was posted and ends Body.
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(probe.seen, (std::vector<UINT>{0x500, 0x501}));
    // The queue went with the thread: a post can no longer be lost silently.
    EXPECT_FALSE(PostThreadMessageA(id, 0x500, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
    CloseHandle(t);
}

// A chunk's way to the send thread: a fixed block filled through its handle on one thread, handed
// over as a thread message's lParam, read at that address and freed on the other.
TEST(GlobalMemory, FixedBlockIsItsOwnAddress) {
    // Each chunk byte is set to (i * 7 + 1) mod 256, so neighbouring bytes differ and a shifted
    // copy would not compare equal. For example, i = 37 gives 260, which is stored as 4.
    constexpr std::size_t size = 2048;
    std::vector<BYTE> chunk(size);
    for (std::size_t i = 0; i < size; ++i) chunk[i] = static_cast<BYTE>(i * 7 + 1);
    HGLOBAL block = GlobalAlloc(GMEM_FIXED, size);
    ASSERT_NE(block, nullptr);
    // A GMEM_FIXED handle is the block's address, so it is written through directly.
    std::memcpy(block, chunk.data(), size);

    std::vector<BYTE> got;
    // Starts non-null, so the check at the end passes only if the receiver's GlobalFree returned
    // null, which means the free succeeded.
    HGLOBAL freed = block;
    QueueProbe receiver;
    receiver.take = [&](const MSG& m) {
        if (m.message != 0x500) return;
        const auto* bytes = reinterpret_cast<const BYTE*>(m.lParam);
        // wParam carries the length (2048 here) and lParam the block address, matching the post
        // below.
        got.assign(bytes, bytes + m.wParam);
        freed = GlobalFree(reinterpret_cast<HGLOBAL>(m.lParam));
    };
    DWORD id = 0;
    HANDLE t = CreateThread(nullptr, 0, &QueueProbe::Body, &receiver, CREATE_SUSPENDED, &id);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(PostThreadMessageA(id, 0x500, size, reinterpret_cast<LPARAM>(block)));
    ASSERT_TRUE(PostThreadMessageA(id, 0x501, 0, 0));
    ResumeThread(t);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    CloseHandle(t);
    EXPECT_EQ(got, chunk);
    EXPECT_EQ(freed, nullptr);

    // A block asked for zeroed is zero throughout, also where a freed one held data before.
    HGLOBAL used = GlobalAlloc(GMEM_FIXED, size);
    ASSERT_NE(used, nullptr);
    // Fills the block with 0xAA before freeing it, so stale bytes would show if the next
    // allocation reused that memory without zeroing it.
    std::memset(used, 0xAA, size);
    GlobalFree(used);
    HGLOBAL zeroed = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size);
    ASSERT_NE(zeroed, nullptr);
    const auto* bytes = static_cast<const BYTE*>(zeroed);
    EXPECT_TRUE(std::all_of(bytes, bytes + size, [](BYTE b) { return b == 0; }));
    // GlobalFree returns null when it succeeds.
    EXPECT_EQ(GlobalFree(zeroed), nullptr);
}

// A TThread created suspended that counts loop passes until terminated. passes is atomic because
// the test thread reads it while Execute writes it.
class Counter : public TThread {
public:
    Counter() : TThread(true) {}
    // Waits for the thread to end before the object's members are destroyed.
    ~Counter() override { WaitFor(); }
    std::atomic<int> passes{0};

protected:
    void Execute() override {
        while (!Terminated()) {
            ++passes;
            // Sleeping keeps the loop from spinning hard between Terminated checks.
            Sleep(1);
        }
    }
};

TEST(Thread, RunsOnlyOnceStartedAndStopsOnRequest) {
    Counter c;
    // A suspended thread already has an id and a handle, but the handle stays unsignalled until
    // the thread ends.
    EXPECT_NE(c.ThreadID(), 0u);
    EXPECT_EQ(WaitForSingleObject(c.Handle(), 0), WAIT_TIMEOUT);
    EXPECT_EQ(c.passes, 0);
    c.Start();
    ASSERT_TRUE(Eventually([&] { return c.passes > 0; }));
    c.Terminate();
    c.WaitFor();
    EXPECT_EQ(WaitForSingleObject(c.Handle(), 0), WAIT_OBJECT_0);
}

// ---- comm events decoded from the kernel's counters (a pty has none)

TEST(CommEvents, EachCounterMapsToItsEvent) {
    // All counters start at zero, so each case's counts are also the increments that
    // CommEventsBetween sees.
    win32::LineErrorCounts before{};
    // now holds the current counters, chars says whether bytes arrived, and events is the mask
    // expected back.
    struct Case {
        win32::LineErrorCounts now;
        bool chars;
        DWORD events;
    } cases[] = {
        {{}, false, 0},
        {{}, true, EV_RXCHAR},
        {{.frame = 1}, false, EV_ERR},
        {{.overrun = 2}, false, EV_ERR},
        {{.parity = 1}, false, EV_ERR},
        {{.brk = 1}, true, EV_BREAK | EV_RXCHAR},
        {{.bufferOverrun = 1}, false, 0},  // the input queue overflowing is no line error
        {{.frame = 1, .brk = 1}, false, EV_ERR | EV_BREAK},
    };
    // For example, {frame = 1, brk = 1} with chars false gives EV_ERR | EV_BREAK without
    // EV_RXCHAR. brk = 1 with chars true gives EV_BREAK | EV_RXCHAR.
    for (const Case& c : cases) EXPECT_EQ(win32::CommEventsBetween(before, c.now, c.chars), c.events);
}

// ---- overlapped transfers on a pseudo-terminal

class OverlappedOnPty : public ::testing::Test {
protected:
    void SetUp() override {
        // The line member exists before SetUp runs, so the port opened here talks to it. Share
        // mode 0 opens it exclusively, and FILE_FLAG_OVERLAPPED allows the overlapped records used
        // below.
        port = CreateFileA("\\\\.\\COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
        ASSERT_NE(port, INVALID_HANDLE_VALUE);
        DCB d{};
        GetCommState(port, &d);
        d.BaudRate = 9600;
        ASSERT_TRUE(SetCommState(port, &d));
        // ReadIntervalTimeout = MAXDWORD with the other timeouts at zero would make reads return
        // at once, which is why the next line resets it.
        COMMTIMEOUTS t{MAXDWORD, 0, 0, 0, 0};
        t.ReadIntervalTimeout = 0;  // no time-out: a read waits for all its bytes
        ASSERT_TRUE(SetCommTimeouts(port, &t));
        // The event exists already, because member initialisers run before SetUp.
        ov.hEvent = event;
    }
    void TearDown() override {
        if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
        CloseHandle(event);
    }

    PtyLine line;
    HANDLE port = INVALID_HANDLE_VALUE;
    // Manual reset, so a completed operation leaves the event set and a later zero-time wait still
    // sees it.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED ov{};
};

TEST_F(OverlappedOnPty, ReadIsPendingUntilItsBytesHaveCome) {
    BYTE buf[3] = {};
    DWORD n = 0;
    // Nothing has been sent yet, so the read cannot finish and is left pending.
    EXPECT_FALSE(ReadFile(port, buf, 3, &n, &ov));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    // With bWait FALSE, an unfinished operation returns at once with ERROR_IO_INCOMPLETE instead
    // of blocking.
    EXPECT_FALSE(GetOverlappedResult(port, &ov, &n, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    line.Send({7, 8, 9});
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetOverlappedResult(port, &ov, &n, FALSE));
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(buf[2], 9);
}

TEST_F(OverlappedOnPty, ReadOfBytesThatAreThereIsDoneAtOnce) {
    line.Send({1, 2});
    DWORD queued = 0;
    // Bytes cross the pseudo-terminal asynchronously, so the read waits until ClearCommError
    // reports both bytes in the input queue. Otherwise the read could go pending.
    ASSERT_TRUE(Eventually([&] {
        COMSTAT s{};
        ClearCommError(port, nullptr, &s);
        queued = s.cbInQue;
        return queued == 2;
    }));
    BYTE buf[2];
    DWORD n = 0;
    // With the bytes already queued, ReadFile finishes synchronously, fills n and still sets the
    // record's event.
    EXPECT_TRUE(ReadFile(port, buf, 2, &n, &ov));
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
}

TEST_F(OverlappedOnPty, ReceivePurgeAbortsAPendingRead) {
    BYTE buf[4];
    DWORD n = 0;
    ASSERT_FALSE(ReadFile(port, buf, 4, &n, &ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    // PURGE_RXABORT ends the pending read, and PURGE_RXCLEAR empties whatever is left in the input
    // queue.
    EXPECT_TRUE(PurgeComm(port, PURGE_RXABORT | PURGE_RXCLEAR));
    // The purge returns with the read ended, its record filled in.
    EXPECT_FALSE(GetOverlappedResult(port, &ov, &n, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
}

TEST_F(OverlappedOnPty, ClosingTheHandleEndsPendingOperations) {
    BYTE buf[4];
    DWORD n = 0, mask = 0;
    // The wait needs its own record and event, because the read keeps ov busy while both are
    // pending.
    OVERLAPPED waitOv{};
    HANDLE waitEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    waitOv.hEvent = waitEvent;
    SetCommMask(port, EV_RXCHAR);
    ASSERT_FALSE(ReadFile(port, buf, 4, &n, &ov));
    ASSERT_FALSE(WaitCommEvent(port, &mask, &waitOv));
    CloseHandle(port);
    port = INVALID_HANDLE_VALUE;
    // The records still report their outcomes after the handle has been closed.
    EXPECT_FALSE(GetOverlappedResult(port, &ov, &n, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    // Unlike the read, the comm wait finishes successfully, with an empty mask.
    EXPECT_TRUE(GetOverlappedResult(port, &waitOv, &n, FALSE));
    EXPECT_EQ(mask, 0u);
    CloseHandle(waitEvent);
}

TEST_F(OverlappedOnPty, CharacterEventSignalsArrivalsNotUnreadBytes) {
    SetCommMask(port, EV_RXCHAR | EV_BREAK | EV_ERR);
    DWORD mask = 0;
    EXPECT_FALSE(WaitCommEvent(port, &mask, &ov));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    line.Send({1});
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    DWORD n = 0;
    EXPECT_TRUE(GetOverlappedResult(port, &ov, &n, FALSE));
    EXPECT_EQ(mask, EV_RXCHAR);

    // The byte stays unread: the next wait goes on until more arrive.
    EXPECT_FALSE(WaitCommEvent(port, &mask, &ov));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    // Starting the new wait cleared the manual-reset event left set by the first one. Otherwise
    // this zero-time wait would see the old signal.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    line.Send({2});
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(mask, EV_RXCHAR);
}

TEST_F(OverlappedOnPty, NewMaskEndsAWaitWithNoEvent) {
    SetCommMask(port, EV_RXCHAR);
    // Starts non-zero so the test can show the completed wait wrote 0.
    DWORD mask = 0xFFFF, n = 0;
    ASSERT_FALSE(WaitCommEvent(port, &mask, &ov));
    // Changing the mask while a wait is pending completes that wait.
    EXPECT_TRUE(SetCommMask(port, 0));
    EXPECT_TRUE(GetOverlappedResult(port, &ov, &n, FALSE));
    EXPECT_EQ(mask, 0u);
    // Without a mask there is nothing to wait for.
    EXPECT_FALSE(WaitCommEvent(port, &mask, &ov));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(OverlappedOnPty, WriteGoesOutWhetherAtOnceOrPending) {
    // 100000 bytes counting i mod 256, so an order or loss error shows in the comparison.
    std::vector<BYTE> data(100000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i);
    DWORD n = 0;
    std::vector<BYTE> far;
    // The reader starts before the write, so the terminal keeps draining and a write larger than
    // its buffer can still finish. Take returns exactly data.size() bytes.
    std::thread reader([&] { far = line.Take(data.size()); });
    // Either outcome is accepted: done at once, or pending and then waited for.
    if (!WriteFile(port, data.data(), static_cast<DWORD>(data.size()), &n, &ov)) {
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        // With bWait TRUE this blocks until the whole write has gone out.
        EXPECT_TRUE(GetOverlappedResult(port, &ov, &n, TRUE));
    }
    reader.join();
    EXPECT_EQ(n, data.size());
    EXPECT_EQ(far, data);
}

TEST_F(OverlappedOnPty, TransmitPurgeAbortsAPendingWrite) {
    std::vector<BYTE> data(100000, 0x55);  // more than the terminal holds while nobody reads
    DWORD n = 0;
    ASSERT_FALSE(WriteFile(port, data.data(), static_cast<DWORD>(data.size()), &n, &ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_TRUE(PurgeComm(port, PURGE_TXABORT | PURGE_TXCLEAR));
    EXPECT_FALSE(GetOverlappedResult(port, &ov, &n, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    // n counts only the bytes that went out before the abort.
    EXPECT_LT(n, data.size());
}

TEST(Overlapped, RecordOnAHandleOpenedWithoutItIsRefused) {
    PtyLine line;
    // Opened without FILE_FLAG_OVERLAPPED, so a read given an overlapped record is refused.
    HANDLE port =
        CreateFileA("\\\\.\\COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    OVERLAPPED ov{};
    BYTE b;
    DWORD n;
    EXPECT_FALSE(ReadFile(port, &b, 1, &n, &ov));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(port);
}

// ---- utility windows and messages sent across threads

class SentAcrossThreads : public ::testing::Test {
protected:
    // Application is initialised once for the suite, before any AllocateHWnd.
    static void SetUpTestSuite() { Application->Initialize(); }
};

TEST_F(SentAcrossThreads, OwnerServesTheCallInItsMessageProcessing) {
    std::thread::id servedOn;
    // The handler runs on the thread that owns the window, which is the test thread, not the
    // sender.
    HWND wnd = AllocateHWnd([&](TMessage& m) {
        servedOn = std::this_thread::get_id();
        m.Result = static_cast<LRESULT>(m.LParam * 2);
    });
    std::atomic<LRESULT> result{0};
    // SendMessageA blocks the sender until the owner has handled the message. The handler returns
    // 21 * 2 = 42.
    std::thread sender([&] { result = SendMessageA(wnd, 0x502, 0, 21); });
    // The sender can only be answered while the test thread pumps, so ProcessMessages runs inside
    // the polling loop.
    ASSERT_TRUE(Eventually([&] {
        Application->ProcessMessages();
        return result.load() != 0;
    }));
    sender.join();
    EXPECT_EQ(result, 42);
    EXPECT_EQ(servedOn, std::this_thread::get_id());
    DeallocateHWnd(wnd);
}

TEST_F(SentAcrossThreads, ReplyLetsTheSenderGoBeforeTheHandlerEnds) {
    std::atomic<bool> senderBack{false};
    bool sawSenderBack = false;
    HWND wnd = AllocateHWnd([&](TMessage&) {
        // Releases the sender while the handler is still running. The handler then checks that the
        // sender actually came back before it ends.
        vcl::ReplyToSenders();
        sawSenderBack = Eventually([&] { return senderBack.load(); });
    });
    std::thread sender([&] {
        SendMessageA(wnd, 0x500, 0, 0);
        senderBack = true;
    });
    ASSERT_TRUE(Eventually([&] {
        // Serving only sent messages is enough here, because SendMessageA delivers 0x500 as a sent
        // message.
        vcl::ServeSentMessages();
        return senderBack.load();
    }));
    sender.join();
    EXPECT_TRUE(sawSenderBack);
    DeallocateHWnd(wnd);
}

// The outer sender is answered from inside the inner one's handler; the inner sender, on another
// thread, goes on waiting for its handler to return.
TEST_F(SentAcrossThreads, ReplyToOneSenderLeavesTheOthersWaiting) {
    std::atomic<DWORD> outerId{0};
    std::atomic<bool> outerBack{false};
    std::atomic<bool> innerBack{false};
    std::thread inner;
    DWORD outerState = 0;
    DWORD outerStateAfter = 0;
    DWORD innerState = 0;
    bool outerWentOn = false;
    HWND wnd = nullptr;
    // The 0x500 handler starts an inner thread that sends 0x501 and serves it from inside this
    // handler. The 0x501 handler then answers only the outer sender, chosen by thread id.
    wnd = AllocateHWnd([&](TMessage& m) {
        if (m.Msg == 0x500) {
            // ISMEX_SEND alone means the message was sent by another thread and has not been
            // answered yet.
            outerState = InSendMessageEx(nullptr);
            // Captured by reference and joined only after both senders are back.
            inner = std::thread([&] {
                SendMessageA(wnd, 0x501, 0, 0);
                innerBack = true;
            });
            Eventually([&] {
                vcl::ServeSentMessages();
                return innerBack.load();
            });
            outerStateAfter = InSendMessageEx(nullptr);
        } else {
            // outerId is set before the outer thread sends, so the id is known here.
            vcl::ReplyToSender(outerId);
            innerState = InSendMessageEx(nullptr);
            // The outer sender must return while this inner handler is still running.
            outerWentOn = Eventually([&] { return outerBack.load(); });
        }
    });
    std::thread outer([&] {
        outerId = GetCurrentThreadId();
        SendMessageA(wnd, 0x500, 0, 0);
        outerBack = true;
    });
    ASSERT_TRUE(Eventually([&] {
        vcl::ServeSentMessages();
        return outerBack && innerBack;
    }));
    outer.join();
    inner.join();
    EXPECT_EQ(outerState, ISMEX_SEND);
    EXPECT_EQ(outerStateAfter, ISMEX_SEND | ISMEX_REPLIED);  // answered from inside the inner one
    EXPECT_EQ(innerState, ISMEX_SEND);                       // not answered
    EXPECT_TRUE(outerWentOn);
    // Once every send has been handled, the test thread is no longer inside one.
    EXPECT_EQ(InSendMessageEx(nullptr), ISMEX_NOSEND);
    DeallocateHWnd(wnd);
}

// A sender whose message the window procedure keeps waits on after the procedure has returned,
// until the message is handled later; a reply to that sender, or the window's end, lets it go
// before. A message the handling thread sends itself meanwhile keeps nothing.
TEST_F(SentAcrossThreads, AKeptMessageHoldsItsSenderUntilItIsHandled) {
    std::vector<vcl::KeptMessage> kept;
    // Starts at 1, so the later check for 0 shows that KeepReply kept nothing for a message this
    // thread sent itself.
    vcl::KeptMessage keptOwn = 1;
    HWND wnd = AllocateHWnd([&](TMessage& m) {
        // The Result of 5 is discarded for kept messages, which the final loop checks is answered
        // with 0.
        m.Result = 5;
        if (m.Msg == 0x500)
            kept.push_back(vcl::KeepReply());
        else
            keptOwn = vcl::KeepReply();
    });
    struct Sender {
        std::atomic<DWORD> id{0};
        std::atomic<LRESULT> result{-1};
        std::atomic<bool> back{false};
        std::thread thread;
    };
    // Senders start one at a time, and each loop step waits until its message is kept, so kept[i]
    // belongs to senders[i].
    Sender senders[3];
    for (Sender& s : senders) {
        // s is captured by reference, and the senders array outlives every thread because each is
        // joined at the end.
        s.thread = std::thread([&] {
            s.id = GetCurrentThreadId();
            s.result = SendMessageA(wnd, 0x500, 0, 0);
            s.back = true;
        });
        // The expected count is fixed before the wait, because kept grows during it.
        std::size_t n = kept.size() + 1;
        ASSERT_TRUE(Eventually([&] {
            vcl::ServeSentMessages();
            return kept.size() == n;
        }));
    }
    ASSERT_TRUE(std::all_of(kept.begin(), kept.end(), [](vcl::KeptMessage k) { return k != 0; }));

    // Sender 0 is let go before its message is handled.
    vcl::ReplyToSender(senders[0].id);
    EXPECT_TRUE(Eventually([&] { return senders[0].back.load(); }));

    DWORD state = 0;
    bool backBeforeHandled = true;
    // Inside HandleKept the message counts as sent and unanswered, and sender 1 is still blocked.
    // A self-send of 0x501 made here runs the window procedure directly.
    vcl::HandleKept(kept[1], [&] {
        state = InSendMessageEx(nullptr);
        backBeforeHandled = senders[1].back;
        SendMessageA(wnd, 0x501, 0, 0);
    });
    EXPECT_EQ(state, ISMEX_SEND);
    EXPECT_FALSE(backBeforeHandled);
    EXPECT_EQ(keptOwn, 0u);
    // Sender 1 is released once HandleKept has returned.
    EXPECT_TRUE(Eventually([&] { return senders[1].back.load(); }));

    // Answered already: only handled.
    vcl::HandleKept(kept[0], [&] { state = InSendMessageEx(nullptr); });
    EXPECT_EQ(state, ISMEX_NOSEND);

    // Destroying the window should release sender 2, whose message was kept and never handled or
    // answered.
    DeallocateHWnd(wnd);
    bool lastLetGo = Eventually([&] { return senders[2].back.load(); });
    // The reply only keeps the join below from hanging if the window's end did not release sender
    // 2.
    if (!lastLetGo) vcl::ReplyToSenders();  // so that the test ends all the same
    EXPECT_TRUE(lastLetGo);
    for (Sender& s : senders) {
        s.thread.join();
        EXPECT_EQ(s.result, 0);  // a kept message is answered with 0
    }
}

TEST_F(SentAcrossThreads, PostedMessagesWaitForTheOwnersMessageProcessingAndKeepTheirOrder) {
    std::vector<LPARAM> seen;
    // Each handled message appends its LParam, so the order of delivery can be checked.
    HWND wnd = AllocateHWnd([&](TMessage& m) { seen.push_back(m.LParam); });
    EXPECT_TRUE(PostMessageA(wnd, 0x8000, 0, 1));
    EXPECT_TRUE(PostMessageA(wnd, 0x8000, 0, 2));
    EXPECT_TRUE(seen.empty());
    vcl::ServeSentMessages();  // a wait that serves only sent messages leaves them waiting
    EXPECT_TRUE(seen.empty());
    // Both posted messages arrive, in the order they were posted.
    Application->ProcessMessages();
    EXPECT_EQ(seen, (std::vector<LPARAM>{1, 2}));

    // What is still queued goes with its window; a window made later gets none of it.
    EXPECT_TRUE(PostMessageA(wnd, 0x8000, 0, 3));
    DeallocateHWnd(wnd);
    // A post to a destroyed window fails.
    EXPECT_FALSE(PostMessageA(wnd, 0x8000, 0, 4));
    std::vector<LPARAM> later;
    HWND next = AllocateHWnd([&](TMessage& m) { later.push_back(m.LParam); });
    // Message 3 went with the old window, so neither handler sees it when the queue is pumped.
    Application->ProcessMessages();
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_TRUE(later.empty());
    DeallocateHWnd(next);
}

}  // namespace
