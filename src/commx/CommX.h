// CommX: a serial port component for forms. Published line settings, Open and Close, a send thread
// that writes in the background and a receive thread that watches the line; received characters,
// breaks and line errors reach the owner on the GUI thread through a hidden window as the events
// OnReceive, OnBreak and OnError.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>

#include "vcl/classes.h"
#include "vcl/threads.h"
#include "vcl/winapi.h"
#include "win32/comm.h"
#include "win32/threads.h"

class ECommError : public Exception {
public:
    using Exception::Exception;
};

enum TCommParityBits : std::uint8_t { cpbNone, cpbOdd, cpbEven };
enum TCommStopBits : std::uint8_t { csb1, csb1p5, csb2 };
enum TCommFlowCtrls : std::uint8_t { cfcRtsCts, cfcDtrDsr, cfcXonXoff, cfcHalfHigh, cfcHalfLow, cfcNone };

using TCommReceiveEvent = std::function<void(TObject* Sender, std::int32_t ReceiveSize)>;
using TCommBreakEvent = std::function<void(TObject* Sender)>;
using TCommErrEvent = std::function<void(TObject* Sender, std::int32_t ErrorState)>;

class TCustomCommX;

// Writes the chunks that Write posts to it, one burst per wake-up.
class TCommTransThread : public TThread {
public:
    TCommTransThread(TCustomCommX* Comm, HANDLE PortHandle, HWND NotifyWnd);
    ~TCommTransThread() override;

    // Set while PurgeTrans runs: chunks are then freed unsent.
    std::atomic<bool> FPurging{false};
    // Milliseconds of one character on the line.
    std::atomic<std::int32_t> FCharTime{0};

protected:
    void Execute() override;

private:
    void BeginSend();
    void EndSend();
    bool Stopping() const { return FPurging || Terminated(); }
    void FinishChunk(HGLOBAL block, DWORD length);

    TCustomCommX* FComm;
    HANDLE FPortHandle;
    HWND FNotifyWnd;
};

// Waits for the port's comm events and reports them to the hidden window.
class TCommReceiveThread : public TThread {
public:
    TCommReceiveThread(HANDLE PortHandle, HWND NotifyWnd);
    ~TCommReceiveThread() override;

    // The event of the thread's comm-event wait; Close sets it to wake the thread. It lives as long
    // as the thread object, so that Close can never set it after the thread has let it go.
    HANDLE FWaitEvent = nullptr;

protected:
    void Execute() override;

private:
    HANDLE FPortHandle;
    HWND FNotifyWnd;
};

class TCustomCommX : public TComponent {
public:
    explicit TCustomCommX(TComponent* AOwner);
    ~TCustomCommX() override;

    void Open();
    void Close();

    virtual bool Write(const void* Data, std::int32_t Len);
    virtual std::int32_t Read(void* Buf, std::int32_t Len);
    void PurgeTrans();
    void PurgeReceive();
    std::int32_t InQueueCount();

    std::int32_t PortNo() const { return FPortNo; }
    std::int32_t BitRate() const { return FBitRate; }
    std::int32_t CharSize() const { return FCharSize; }
    TCommParityBits ParityBit() const { return FParityBit; }
    TCommStopBits StopBit() const { return FStopBit; }
    TCommFlowCtrls FlowCtrl() const { return FFlowCtrl; }
    std::int32_t TimeOutTrans() const { return FTimeOutTrans; }
    std::int32_t TimeOutReceive() const { return FTimeOutReceive; }
    char XonChar() const { return FXonChar; }
    char XoffChar() const { return FXoffChar; }
    std::int32_t BufLenTrans() const { return FBufLenTrans; }
    std::int32_t BufLenReceive() const { return FBufLenReceive; }
    // The open port's handle; INVALID_HANDLE_VALUE while the port is closed.
    HANDLE Handle() const { return FHandle; }

    void SetPortNo(std::int32_t Value);
    void SetBitRate(std::int32_t Value);
    void SetCharSize(std::int32_t Value);
    void SetParityBit(TCommParityBits Value);
    void SetStopBit(TCommStopBits Value);
    void SetFlowCtrl(TCommFlowCtrls Value);
    void SetTimeOutTrans(std::int32_t Value);
    void SetTimeOutReceive(std::int32_t Value);
    void SetXonChar(char Value);
    void SetXoffChar(char Value);
    void SetBufLenTrans(std::int32_t Value);
    void SetBufLenReceive(std::int32_t Value);

    TCommReceiveEvent OnReceive;
    TCommBreakEvent OnBreak;
    TCommErrEvent OnError;

protected:
    void WndProc(TMessage& Message);
    // Runs the handler of one report; the held reports go on once no handler runs any more.
    void HandleReport(const TMessage& Message);
    // Asks the window for the oldest held report's turn.
    void PostHeldReport();
    // The window's answer to that: the oldest held report reaches its handler.
    void ReleaseHeldReport();
    // Reports the port's line errors met by Read.
    void ReportReadErrors();
    void DoReceive();
    void DoBreak();
    void DoError(std::int32_t ErrorState);

    void StartThreads();
    void ApplyTimeOuts();
    void ApplyBufLen();

    bool PortOpen() const { return FHandle != INVALID_HANDLE_VALUE; }

    HWND FWindowHandle = nullptr;
    TCommTransThread* FSendThread = nullptr;
    TCommReceiveThread* FReceiveThread = nullptr;
    CRITICAL_SECTION FSendLock;
    CRITICAL_SECTION FCountLock;
    HANDLE FHandle = INVALID_HANDLE_VALUE;
    std::int32_t FPortNo;
    std::int32_t FBitRate;
    std::int32_t FCharSize;
    TCommParityBits FParityBit;
    TCommStopBits FStopBit;
    // Read by the send thread at every burst while the GUI thread may change it.
    std::atomic<TCommFlowCtrls> FFlowCtrl;
    std::int32_t FTimeOutTrans;
    std::int32_t FTimeOutReceive;
    char FXonChar;
    char FXoffChar;
    std::int32_t FBufLenTrans;
    std::int32_t FBufLenReceive;
    DCB FDcb{};
    HANDLE FEventHandle = nullptr;
    OVERLAPPED FReadOverlapped{};
    std::int32_t FPendingBytes = 0;
    std::int32_t FPendingChunks = 0;
    // Close and PurgeTrans serve the threads' reports while they wait, so that no thread waits for
    // them in vain, but no handler may run inside them: the reports are kept here meanwhile, and
    // later ones queue behind them. They reach their handlers from the message loop, after the wait
    // has returned, one at a time, oldest first; Close drops them. A report held by such a wait has
    // been answered; one that queues behind held ones outside the waits keeps its thread waiting in
    // it until its handler has run, as a report handled at once does.
    struct HeldReport {
        TMessage message;
        vcl::KeptMessage kept;
    };
    int FHeldEvents = 0;
    std::deque<HeldReport> FHeldReports;
    // Report handlers running now, one inside another's message processing included.
    int FHandling = 0;
    // The window has been asked for the next held report's turn and not yet answered.
    bool FReleasePosted = false;
    // Set while Read hands its own report to the window, to run at once.
    bool FReadReport = false;

private:
    friend class TCommTransThread;
    friend class HeldEvents;
};

class TCommX : public TCustomCommX {
public:
    using TCustomCommX::TCustomCommX;
    // The published properties, as form data assigns them.
    bool SetProperty(const String& name, const vcl::DfmValue& value, const TEventRoot& root) override;
};

// Makes TCommX known to the form reader; safe to call more than once.
void RegisterCommX();
