#include "CommX.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "vcl/formdata.h"
#include "vcl/forms.h"

namespace {

// The component's messages, Japanese as its users read them (held as UTF-8).
const char* const kAlreadyOpen = "ポートは、すでにオープンされています";
const char* const kPortOpenError = "Port Open Error";
const char* const kSendThreadError = "送信用スレッドを生成できませんでした";
const char* const kReceiveThreadError = "受信用スレッドを生成できませんでした";
const char* const kBitRateError = "通信速度の設定でエラーが発生しました";
const char* const kCharSizeError = "通信ビット数の設定でエラーが発生しました";
const char* const kParityError = "通信パリティチェックの設定でエラーが発生しました";
const char* const kStopBitError = "通信ストップビット数の設定でエラーが発生しました";
const char* const kFlowCtrlError = "通信フロー制御の設定で失敗しました";
const char* const kTimeOutError = "通信タイムアウト時間の設定で失敗しました";
const char* const kXonError = "Ｘｏｎ文字の設定でエラーが発生しました";
const char* const kXoffError = "Ｘｏｆｆ文字の設定でエラーが発生しました";
const char* const kBufLenError = "通信用ポートのバッファを準備できませんでした";

// Thread messages to the send thread, and notifications to the hidden window.
constexpr UINT kChunkMessage = 0x500;
constexpr UINT kWakeMessage = 0x501;
constexpr UINT kReceiveNotify = 0x500;
constexpr UINT kBreakNotify = 0x501;
constexpr UINT kErrorNotify = 0x502;
// Posted by the component to its own window (WM_APP, the first number private to a window): the
// oldest held report's turn has come.
constexpr UINT kReleaseHeld = 0x8000;

constexpr std::int32_t kMaxPendingChunks = 32;
constexpr DWORD kLineErrorBits = CE_OVERRUN | CE_RXPARITY | CE_FRAME;
constexpr DWORD kWatchedEvents = EV_RXCHAR | EV_BREAK | EV_ERR;
constexpr DWORD kPurgeTx = PURGE_TXABORT | PURGE_TXCLEAR;
constexpr DWORD kPurgeRx = PURGE_RXABORT | PURGE_RXCLEAR;
// The DCB flag word while the port closes: binary, DTR disabled, RTS enabled.
constexpr DWORD kClosingFlags = 0x1001;

constexpr DWORD kStartPauseMs = 100;
constexpr DWORD kClosePurgePauseMs = 100;
constexpr DWORD kCloseEndPauseMs = 200;
constexpr DWORD kThreadEndPauseMs = 100;
constexpr DWORD kTurnAroundMs = 50;

// The mode word of each flow control; 0x0003 (binary, parity checking) is added when applied.
DWORD FlowModeWord(TCommFlowCtrls flow) {
    switch (flow) {
        case cfcRtsCts:
            return 0x2014;
        case cfcDtrDsr:
            return 0x1028;
        case cfcXonXoff:
            return 0x1310;
        case cfcHalfHigh:
            return 0x0010;
        default:  // cfcHalfLow, cfcNone and values outside the enumeration
            return 0x1010;
    }
}

// Milliseconds of a ten-bit character, plus one. A rate below 10 has no such time (its tenth is 0
// or negative) and is refused rather than divided by.
std::int32_t CharTimeFor(std::int32_t bitRate) {
    if (bitRate < 10) throw ECommError(kBitRateError);
    return 1000 / (bitRate / 10) + 1;
}

// Takes the port's error word and tells the hidden window of the line errors in it, if any. The
// call returns once the GUI thread has run OnError.
void ReportLineErrors(HANDLE port, HWND notifyWnd) {
    DWORD errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(port, &errors, &stat)) errors = 0;
    errors &= kLineErrorBits;
    if (errors != 0) SendMessageA(notifyWnd, kErrorNotify, 0, static_cast<LPARAM>(errors));
}

// Waits for a thread's body to return, serving the reports it sends to the hidden window meanwhile
// (it may be blocked in one).
void JoinServing(TThread* thread) {
    while (WaitForSingleObject(thread->Handle(), 1) == WAIT_TIMEOUT) vcl::ServeSentMessages();
}

class Lock {
public:
    explicit Lock(CRITICAL_SECTION& cs) : cs_(cs) { EnterCriticalSection(&cs_); }
    ~Lock() { LeaveCriticalSection(&cs_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    CRITICAL_SECTION& cs_;
};

}  // namespace

// Holds the component's events back while it lives.
class HeldEvents {
public:
    explicit HeldEvents(TCustomCommX& comm) : comm_(comm) { ++comm_.FHeldEvents; }
    ~HeldEvents() { --comm_.FHeldEvents; }
    HeldEvents(const HeldEvents&) = delete;
    HeldEvents& operator=(const HeldEvents&) = delete;

private:
    TCustomCommX& comm_;
};

// ---- TCustomCommX: life, Open, Close, settings

TCustomCommX::TCustomCommX(TComponent* AOwner)
    : TComponent(AOwner),
      FPortNo(1),
      FBitRate(9600),
      FCharSize(8),
      FParityBit(cpbNone),
      FStopBit(csb1),
      FFlowCtrl(cfcRtsCts),
      FTimeOutTrans(3000),
      FTimeOutReceive(3000),
      FXonChar(0x11),
      FXoffChar(0x13),
      FBufLenTrans(2048),
      FBufLenReceive(2048) {
    // No form designer exists here, so the component is never in design state.
    FWindowHandle = AllocateHWnd([this](TMessage& m) { WndProc(m); });
    FDcb.DCBlength = sizeof(DCB);
    InitializeCriticalSection(&FSendLock);
    InitializeCriticalSection(&FCountLock);
}

TCustomCommX::~TCustomCommX() {
    if (PortOpen()) Close();
    DeallocateHWnd(FWindowHandle);
    DeleteCriticalSection(&FSendLock);
    DeleteCriticalSection(&FCountLock);
}

void TCustomCommX::Open() {
    if (PortOpen()) throw ECommError(kAlreadyOpen);
    // Built without a bound: a number too long for a device name simply names no device.
    std::string name = "\\\\.\\COM" + std::to_string(FPortNo);
    FHandle = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED, nullptr);
    if (FHandle == INVALID_HANDLE_VALUE || FHandle == nullptr) {
        FHandle = INVALID_HANDLE_VALUE;
        throw ECommError(kPortOpenError);
    }
    try {
        FPendingBytes = 0;
        FPendingChunks = 0;
        ApplyBufLen();
        PurgeComm(FHandle, kPurgeTx);
        PurgeComm(FHandle, kPurgeRx);
        GetCommState(FHandle, &FDcb);
        SetBitRate(FBitRate);
        SetCharSize(FCharSize);
        SetParityBit(FParityBit);
        SetStopBit(FStopBit);
        SetFlowCtrl(FFlowCtrl);
        ApplyTimeOuts();
        SetXonChar(FXonChar);
        SetXoffChar(FXoffChar);
        SetCommMask(FHandle, kWatchedEvents);
        FEventHandle = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        FReadOverlapped = OVERLAPPED{};
        FReadOverlapped.hEvent = FEventHandle;
        StartThreads();
    } catch (...) {
        Close();
        throw;
    }
}

void TCustomCommX::StartThreads() {
    FSendThread = nullptr;
    FReceiveThread = nullptr;
    std::int32_t charTime = CharTimeFor(FBitRate);
    try {
        FSendThread = new TCommTransThread(this, FHandle, FWindowHandle);
        FSendThread->FCharTime = charTime;
        FSendThread->Start();
    } catch (const std::exception&) {
        // A thread that never ran has nothing for Close to wait for.
        FreeAndNil(FSendThread);
        throw ECommError(kSendThreadError);
    }
    try {
        FReceiveThread = new TCommReceiveThread(FHandle, FWindowHandle);
        FReceiveThread->Start();
    } catch (const std::exception&) {
        FreeAndNil(FReceiveThread);
        throw ECommError(kReceiveThreadError);
    }
    Sleep(kStartPauseMs);
}

void TCustomCommX::Close() {
    if (!PortOpen()) return;
    HeldEvents held(*this);
    // Close may run in a handler of a thread's report; that thread must be let go before it is
    // waited for.
    vcl::ReplyToSenders();
    PurgeTrans();
    PurgeReceive();
    Sleep(kClosePurgePauseMs);
    TCommTransThread* sendThread = FSendThread;
    TCommReceiveThread* receiveThread = FReceiveThread;
    if (sendThread != nullptr) {
        sendThread->Terminate();
        PostThreadMessageA(sendThread->ThreadID(), kWakeMessage, 0, 0);
    }
    if (receiveThread != nullptr) {
        receiveThread->Terminate();
        SetEvent(receiveThread->FWaitEvent);
    }
    FSendThread = nullptr;
    FReceiveThread = nullptr;
    // Both bodies end before anything they use is released: the port, the read event, the locks.
    if (sendThread != nullptr) {
        JoinServing(sendThread);
        delete sendThread;
    }
    if (receiveThread != nullptr) {
        JoinServing(receiveThread);
        delete receiveThread;
    }
    win32::SetDcbFlags(FDcb, kClosingFlags);
    SetCommState(FHandle, &FDcb);
    if (FEventHandle != nullptr) CloseHandle(FEventHandle);
    FEventHandle = nullptr;
    FReadOverlapped.hEvent = nullptr;
    CloseHandle(FHandle);
    FHandle = INVALID_HANDLE_VALUE;
    // Reports of a port that is closed fire nothing.
    FHeldReports.clear();
    Sleep(kCloseEndPauseMs);
}

void TCustomCommX::ApplyTimeOuts() {
    if (!PortOpen()) return;
    COMMTIMEOUTS t{};
    GetCommTimeouts(FHandle, &t);
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = static_cast<DWORD>(FTimeOutReceive);
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = static_cast<DWORD>(FTimeOutTrans);
    if (!SetCommTimeouts(FHandle, &t)) throw ECommError(kTimeOutError);
}

void TCustomCommX::ApplyBufLen() {
    if (!PortOpen()) return;
    if (!SetupComm(FHandle, static_cast<DWORD>(FBufLenReceive), static_cast<DWORD>(FBufLenTrans)))
        throw ECommError(kBufLenError);
}

void TCustomCommX::SetPortNo(std::int32_t Value) {
    FPortNo = Value;
    if (!PortOpen()) return;
    Close();
    Open();
}

void TCustomCommX::SetBitRate(std::int32_t Value) {
    FBitRate = Value;
    if (!PortOpen()) return;
    FDcb.BaudRate = static_cast<DWORD>(Value);
    std::int32_t charTime = CharTimeFor(Value);
    if (!SetCommState(FHandle, &FDcb)) throw ECommError(kBitRateError);
    if (FSendThread != nullptr) FSendThread->FCharTime = charTime;
}

void TCustomCommX::SetCharSize(std::int32_t Value) {
    FCharSize = Value;
    if (!PortOpen()) return;
    FDcb.ByteSize = static_cast<BYTE>(Value & 0xFF);
    if (!SetCommState(FHandle, &FDcb)) throw ECommError(kCharSizeError);
}

void TCustomCommX::SetParityBit(TCommParityBits Value) {
    FParityBit = Value;
    if (!PortOpen()) return;
    switch (Value) {
        case cpbNone:
            FDcb.Parity = NOPARITY;
            break;
        case cpbOdd:
            FDcb.Parity = ODDPARITY;
            break;
        case cpbEven:
            FDcb.Parity = EVENPARITY;
            break;
        default:
            return;
    }
    if (!SetCommState(FHandle, &FDcb)) throw ECommError(kParityError);
}

void TCustomCommX::SetStopBit(TCommStopBits Value) {
    FStopBit = Value;
    if (!PortOpen()) return;
    switch (Value) {
        case csb1:
            FDcb.StopBits = ONESTOPBIT;
            break;
        case csb1p5:
            FDcb.StopBits = ONE5STOPBITS;
            break;
        case csb2:
            FDcb.StopBits = TWOSTOPBITS;
            break;
        default:
            return;
    }
    if (!SetCommState(FHandle, &FDcb)) throw ECommError(kStopBitError);
}

void TCustomCommX::SetFlowCtrl(TCommFlowCtrls Value) {
    FFlowCtrl = Value;
    if (!PortOpen()) return;
    // A quarter of the input queue is both the XON and the XOFF limit.
    FDcb.XonLim = static_cast<WORD>(FBufLenReceive / 4);
    FDcb.XoffLim = static_cast<WORD>(FBufLenReceive / 4);
    win32::SetDcbFlags(FDcb, FlowModeWord(Value) | 0x0003);
    if (!SetCommState(FHandle, &FDcb)) throw ECommError(kFlowCtrlError);
}

void TCustomCommX::SetTimeOutTrans(std::int32_t Value) {
    FTimeOutTrans = Value;
    ApplyTimeOuts();
}

void TCustomCommX::SetTimeOutReceive(std::int32_t Value) {
    FTimeOutReceive = Value;
    ApplyTimeOuts();
}

void TCustomCommX::SetXonChar(char Value) {
    FXonChar = Value;
    if (!PortOpen()) return;
    FDcb.XonChar = Value;
    if (!SetCommState(FHandle, &FDcb)) throw ECommError(kXonError);
}

void TCustomCommX::SetXoffChar(char Value) {
    FXoffChar = Value;
    if (!PortOpen()) return;
    FDcb.XoffChar = Value;
    if (!SetCommState(FHandle, &FDcb)) throw ECommError(kXoffError);
}

void TCustomCommX::SetBufLenTrans(std::int32_t Value) {
    FBufLenTrans = Value;
    ApplyBufLen();
}

void TCustomCommX::SetBufLenReceive(std::int32_t Value) {
    FBufLenReceive = Value;
    ApplyBufLen();
    SetFlowCtrl(FFlowCtrl);  // the XON and XOFF limits follow the queue size
}

// ---- TCustomCommX: transfers and events

bool TCustomCommX::Write(const void* Data, std::int32_t Len) {
    if (Len == 0) return true;
    if (Len < 0 || Data == nullptr) return false;
    const auto* next = static_cast<const BYTE*>(Data);
    while (Len > 0) {
        if (!PortOpen() || FSendThread == nullptr) return false;
        std::int32_t chunks;
        {
            Lock lock(FCountLock);
            chunks = FPendingChunks;
        }
        if (chunks >= kMaxPendingChunks) {
            // Handlers run meanwhile; one of them may close the port, which ends the wait above.
            // A thread stays in its report until the report's handler has returned, also when the
            // report waits behind held ones. Only this wait and PurgeTrans let the send thread go
            // before, or no chunk could ever finish; Close lets both threads go, dropping their
            // reports. A report reaches its handler inside another handler only while that one
            // waits here or in Read, or processes messages itself, and only when no held report
            // waits; Read's own line-error report runs at once, inside Read's caller. So no
            // receive-thread report (OnReceive, OnBreak, its OnError) runs inside the handler of
            // another, though one can inside a handler of the send thread's report; the send
            // thread's report can run inside a handler of a receive-thread report, and inside the
            // handler of its own earlier report once that has waited here or purged.
            vcl::ReplyToSender(FSendThread->ThreadID());
            Application->ProcessMessages();
            Sleep(1);
            continue;
        }
        // A queue size below 1 could never carry a byte.
        if (FBufLenTrans < 1) return false;
        std::int32_t n = std::min(Len, FBufLenTrans);
        HGLOBAL block = GlobalAlloc(GMEM_FIXED, static_cast<std::size_t>(n));
        if (block == nullptr) return false;
        std::memcpy(block, next, static_cast<std::size_t>(n));
        {
            Lock lock(FCountLock);
            FPendingBytes += n;
            FPendingChunks += 1;
        }
        if (!PostThreadMessageA(FSendThread->ThreadID(), kChunkMessage, static_cast<WPARAM>(n),
                                reinterpret_cast<LPARAM>(block))) {
            // Not handed over: nothing may stay counted, or PurgeTrans would wait for it forever.
            GlobalFree(block);
            Lock lock(FCountLock);
            FPendingBytes -= n;
            FPendingChunks -= 1;
            return false;
        }
        next += n;
        Len -= n;
    }
    return true;
}

std::int32_t TCustomCommX::Read(void* Buf, std::int32_t Len) {
    if (!PortOpen() || FReceiveThread == nullptr || Buf == nullptr || Len < 0) return -1;
    DWORD count = 0;
    if (ReadFile(FHandle, Buf, static_cast<DWORD>(Len), &count, &FReadOverlapped))
        return static_cast<std::int32_t>(count);
    if (GetLastError() != ERROR_IO_PENDING) {
        ReportReadErrors();
        return -1;
    }
    for (;;) {
        if (GetOverlappedResult(FHandle, &FReadOverlapped, &count, FALSE))
            return static_cast<std::int32_t>(count);
        if (GetLastError() != ERROR_IO_INCOMPLETE) {
            ReportReadErrors();
            return -1;
        }
        // Handlers run meanwhile, the same as in Write's wait for room, which says which.
        Application->ProcessMessages();
        Sleep(1);
        if (!PortOpen() || FReceiveThread == nullptr) return -1;
    }
}

void TCustomCommX::ReportReadErrors() {
    // The report comes from this thread, not from the threads: it runs OnError before Read
    // returns, also in a handler of a held report while later ones still wait their turn.
    FReadReport = FHeldEvents == 0;
    ReportLineErrors(FHandle, FWindowHandle);
    FReadReport = false;
}

void TCustomCommX::PurgeTrans() {
    if (!PortOpen()) return;
    if (FSendThread == nullptr) {
        PurgeComm(FHandle, kPurgeTx);
        return;
    }
    {
        // The send thread may be blocked in a line-error report to this thread: its reports are
        // served here, with the handlers held back until the wait has returned, so that neither
        // waits for the other; one that this thread is serving already (PurgeTrans called by its
        // handler), or keeps queued behind held ones, is answered at once. The receive thread is
        // not waited for: it stays in its report until that is handled as usual, so that it never
        // runs ahead of the handlers.
        HeldEvents held(*this);
        const DWORD sender = FSendThread->ThreadID();
        vcl::ReplyToSender(sender);
        FSendThread->FPurging = true;
        for (;;) {
            {
                Lock lock(FSendLock);
                PurgeComm(FHandle, kPurgeTx);
            }
            Sleep(1);
            vcl::ServeSentMessagesFrom(sender);
            Lock lock(FCountLock);
            if (FPendingBytes == 0) break;
        }
        FSendThread->FPurging = false;
    }
    PostHeldReport();
}

void TCustomCommX::PurgeReceive() {
    if (PortOpen()) PurgeComm(FHandle, kPurgeRx);
}

std::int32_t TCustomCommX::InQueueCount() {
    if (!PortOpen()) return 0;
    DWORD errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(FHandle, &errors, &stat)) return 0;
    return static_cast<std::int32_t>(stat.cbInQue);
}

void TCustomCommX::WndProc(TMessage& Message) {
    if (Message.Msg == kReleaseHeld) {
        ReleaseHeldReport();
        return;
    }
    bool report = Message.Msg == kReceiveNotify || Message.Msg == kBreakNotify || Message.Msg == kErrorNotify;
    if (!report) {
        Message.Result = DefWindowProcA(FWindowHandle, Message.Msg, Message.WParam, Message.LParam);
        return;
    }
    // While reports are held, a later one waits behind them, so that handlers see them in the
    // order the threads made them. Its thread stays in it until its handler has run, so that it
    // never reports again before. Only a report that the waits holding reports serve is answered
    // at once: Close waits for both threads, PurgeTrans for the send thread, whose reports alone
    // it serves.
    bool atOnce = std::exchange(FReadReport, false);
    if (!atOnce && (FHeldEvents > 0 || !FHeldReports.empty())) {
        FHeldReports.push_back({Message, FHeldEvents == 0 ? vcl::KeepReply() : vcl::KeptMessage{0}});
        return;
    }
    HandleReport(Message);
}

void TCustomCommX::HandleReport(const TMessage& Message) {
    // Also when the handler throws: its exception goes where every window procedure's goes.
    struct Handling {
        TCustomCommX& comm;
        explicit Handling(TCustomCommX& c) : comm(c) { ++comm.FHandling; }
        ~Handling() {
            if (--comm.FHandling == 0) comm.PostHeldReport();
        }
        Handling(const Handling&) = delete;
        Handling& operator=(const Handling&) = delete;
    } handling(*this);
    switch (Message.Msg) {
        case kReceiveNotify:
            DoReceive();
            break;
        case kBreakNotify:
            DoBreak();
            break;
        default:
            DoError(static_cast<std::int32_t>(Message.LParam));
            break;
    }
}

void TCustomCommX::PostHeldReport() {
    if (FReleasePosted || FHeldReports.empty()) return;
    FReleasePosted = PostMessageA(FWindowHandle, kReleaseHeld, 0, 0) != FALSE;
}

void TCustomCommX::ReleaseHeldReport() {
    FReleasePosted = false;
    // Not inside a handler, another held report's included: the handler posts again when it ends.
    // The waits that hold reports process no posted message, so none runs inside them either.
    if (FHandling > 0 || FHeldReports.empty()) return;
    HeldReport held = FHeldReports.front();
    FHeldReports.pop_front();
    vcl::HandleKept(held.kept, [&] { HandleReport(held.message); });
}

void TCustomCommX::DoReceive() {
    if (!PortOpen() || !OnReceive) return;
    std::int32_t n = InQueueCount();
    if (n != 0) OnReceive(this, n);
}

void TCustomCommX::DoBreak() {
    if (PortOpen() && OnBreak) OnBreak(this);
}

void TCustomCommX::DoError(std::int32_t ErrorState) {
    if (PortOpen() && OnError) OnError(this, ErrorState);
}

// ---- TCommTransThread

TCommTransThread::TCommTransThread(TCustomCommX* Comm, HANDLE PortHandle, HWND NotifyWnd)
    : TThread(true), FComm(Comm), FPortHandle(PortHandle), FNotifyWnd(NotifyWnd) {}

TCommTransThread::~TCommTransThread() {
    Terminate();
    PostThreadMessageA(ThreadID(), kWakeMessage, 0, 0);
    WaitFor();
}

void TCommTransThread::Execute() {
    HANDLE writeEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED overlapped{};
    overlapped.hEvent = writeEvent;
    do {
        bool burst = false;
        WaitMessage();
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.hwnd != nullptr || msg.message != kChunkMessage) continue;
            auto* block = reinterpret_cast<HGLOBAL>(msg.lParam);
            auto length = static_cast<DWORD>(msg.wParam);
            if (!Stopping()) {
                if (!burst) {
                    burst = true;
                    BeginSend();
                }
                const BYTE* p = static_cast<const BYTE*>(block);
                DWORD rest = length;
                while (!Stopping()) {
                    ResetEvent(writeEvent);
                    DWORD written = 0;
                    BOOL done;
                    DWORD error;
                    {
                        Lock lock(FComm->FSendLock);
                        done = WriteFile(FPortHandle, p, rest, &written, &overlapped);
                        error = done ? ERROR_SUCCESS : GetLastError();
                    }
                    if (done) break;
                    if (error != ERROR_IO_PENDING) {
                        ReportLineErrors(FPortHandle, FNotifyWnd);
                        break;
                    }
                    WaitForSingleObject(writeEvent, INFINITE);
                    // A write that ends short without an error is not continued.
                    if (GetOverlappedResult(FPortHandle, &overlapped, &written, FALSE)) break;
                    ReportLineErrors(FPortHandle, FNotifyWnd);
                    if (written >= rest) break;
                    p += written;
                    rest -= written;
                }
            }
            FinishChunk(block, length);
        }
        if (burst) EndSend();
    } while (!Terminated());
    Sleep(kThreadEndPauseMs);
    CloseHandle(writeEvent);
}

void TCommTransThread::FinishChunk(HGLOBAL block, DWORD length) {
    GlobalFree(block);
    Lock lock(FComm->FCountLock);
    auto n = static_cast<std::int32_t>(length);
    FComm->FPendingBytes = FComm->FPendingBytes - n > 0 ? FComm->FPendingBytes - n : 0;
    if (FComm->FPendingChunks != 0) FComm->FPendingChunks -= 1;
}

// In the half-duplex modes RTS marks the sending direction: switched once per burst, with a turn-
// around pause before and a character time on either side so that no character is cut.
void TCommTransThread::BeginSend() {
    TCommFlowCtrls flow = FComm->FFlowCtrl;
    if (flow != cfcHalfHigh && flow != cfcHalfLow) return;
    Sleep(kTurnAroundMs);
    EscapeCommFunction(FPortHandle, flow == cfcHalfHigh ? SETRTS : CLRRTS);
    Sleep(static_cast<DWORD>(FCharTime.load()));
}

void TCommTransThread::EndSend() {
    TCommFlowCtrls flow = FComm->FFlowCtrl;
    if (flow != cfcHalfHigh && flow != cfcHalfLow) return;
    Sleep(static_cast<DWORD>(FCharTime.load()));
    EscapeCommFunction(FPortHandle, flow == cfcHalfHigh ? CLRRTS : SETRTS);
}

// ---- TCommReceiveThread

TCommReceiveThread::TCommReceiveThread(HANDLE PortHandle, HWND NotifyWnd)
    : TThread(true), FPortHandle(PortHandle), FNotifyWnd(NotifyWnd) {
    FWaitEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

TCommReceiveThread::~TCommReceiveThread() {
    Terminate();
    if (FWaitEvent != nullptr) SetEvent(FWaitEvent);
    WaitFor();
    if (FWaitEvent != nullptr) CloseHandle(FWaitEvent);
}

void TCommReceiveThread::Execute() {
    OVERLAPPED overlapped{};
    overlapped.hEvent = FWaitEvent;
    DWORD mask = 0;
    for (;;) {
        mask = 0;
        // Starting the wait resets the event; a stop request made just before would then be lost
        // with it, so the request is looked at once more before sleeping.
        if (!WaitCommEvent(FPortHandle, &mask, &overlapped) && !Terminated())
            WaitForSingleObject(FWaitEvent, INFINITE);
        if (Terminated()) break;
        ReportLineErrors(FPortHandle, FNotifyWnd);
        if (mask & EV_BREAK) SendMessageA(FNotifyWnd, kBreakNotify, 0, static_cast<LPARAM>(mask));
        if (mask & EV_RXCHAR) SendMessageA(FNotifyWnd, kReceiveNotify, 0, 0);
        if (Terminated()) break;
    }
    // Ends a wait still in progress, which may still write the mask and the record.
    SetCommMask(FPortHandle, 0);
    Sleep(kThreadEndPauseMs);
}

// ---- TCommX

namespace {
template <class E>
E EnumValue(const vcl::DfmValue& v, std::initializer_list<const char*> names) {
    int i = 0;
    for (const char* n : names) {
        if (v.AsString() == n) return static_cast<E>(i);
        ++i;
    }
    throw Exception("Form data: invalid property value " + v.AsString());
}

char CharValue(const vcl::DfmValue& v) {
    if (v.kind == vcl::DfmValue::Int) return static_cast<char>(v.AsInt());
    const String& s = v.AsString();
    if (s.size() != 1) throw Exception("Form data: invalid property value " + s);
    return s[0];
}
}  // namespace

bool TCommX::SetProperty(const String& name, const vcl::DfmValue& v, const TEventRoot& root) {
    if (name == "PortNo")
        SetPortNo(v.AsInt());
    else if (name == "BitRate")
        SetBitRate(v.AsInt());
    else if (name == "CharSize")
        SetCharSize(v.AsInt());
    else if (name == "ParityBit")
        SetParityBit(EnumValue<TCommParityBits>(v, {"cpbNone", "cpbOdd", "cpbEven"}));
    else if (name == "StopBit")
        SetStopBit(EnumValue<TCommStopBits>(v, {"csb1", "csb1p5", "csb2"}));
    else if (name == "FlowCtrl")
        SetFlowCtrl(EnumValue<TCommFlowCtrls>(
            v, {"cfcRtsCts", "cfcDtrDsr", "cfcXonXoff", "cfcHalfHigh", "cfcHalfLow", "cfcNone"}));
    else if (name == "TimeOutTrans")
        SetTimeOutTrans(v.AsInt());
    else if (name == "TimeOutReceive")
        SetTimeOutReceive(v.AsInt());
    else if (name == "XonChar")
        SetXonChar(CharValue(v));
    else if (name == "XoffChar")
        SetXoffChar(CharValue(v));
    else if (name == "BufLenTrans")
        SetBufLenTrans(v.AsInt());
    else if (name == "BufLenReceive")
        SetBufLenReceive(v.AsInt());
    else
        return TCustomCommX::SetProperty(name, v, root);
    return true;
}

void RegisterCommX() {
    vcl::RegisterComponentClass("TCommX", [](TComponent* owner) { return new TCommX(owner); });
}
