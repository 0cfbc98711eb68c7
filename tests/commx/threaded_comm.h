// The recording fake made safe for several threads and given overlapped transfers and comm events
// that a test controls: writes can be held pending, reads left pending, comm events raised and line
// errors made to appear, so that the component's threads can be driven step by step.
#pragma once
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "recording_comm.h"

namespace krbtest {

class ThreadedComm : public RecordingComm {
public:
    // Calls as recorded so far, copied under the fake's lock.
    std::vector<std::string> CallsNow();
    // The stand-in's clock at each of CallsNow().
    std::vector<DWORD> CallTicksNow();
    // Recorded calls whose name starts with `name`.
    std::vector<std::string> CallsOf(const std::string& name);

    // While held, every overlapped WriteFile stays pending until ReleaseWrites or a transmit purge.
    void HoldWrites(bool hold);
    void ReleaseWrites();
    // Ends the oldest held write with `error` once it has taken its first `taken` bytes.
    void FailWrite(DWORD taken, DWORD error);
    int PendingWrites();
    // Every byte that a write has taken, in order.
    std::vector<BYTE> Sent();
    // While set, an overlapped ReadFile that finds too few bytes stays pending until a receive purge.
    void KeepReadsPending(bool keep);
    bool ReadPending();
    // The error word that the next ClearCommError gives (once).
    void SetErrors(DWORD errors);
    // A comm event: ends the wait in progress with `mask`, or the next one at once.
    void Raise(DWORD mask);
    bool Waiting();
    // Runs `action` once, after the next transmit purge, on the purging thread, outside the fake's
    // lock: a test can make a purge last until the threads have done something.
    void AfterNextTransmitPurge(std::function<void()> action);

    HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, SECURITY_ATTRIBUTES* security,
                       DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) override;
    BOOL SetupComm(HANDLE file, DWORD inQueue, DWORD outQueue) override;
    BOOL PurgeComm(HANDLE file, DWORD flags) override;
    BOOL SetCommTimeouts(HANDLE file, const COMMTIMEOUTS& timeouts) override;
    BOOL GetCommTimeouts(HANDLE file, COMMTIMEOUTS* timeouts) override;
    BOOL GetCommState(HANDLE file, DCB* dcb) override;
    BOOL SetCommState(HANDLE file, const DCB& dcb) override;
    BOOL EscapeCommFunction(HANDLE file, DWORD func) override;
    BOOL ClearCommError(HANDLE file, LPDWORD errors, COMSTAT* stat) override;
    BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, OVERLAPPED* overlapped) override;
    BOOL WriteFile(HANDLE file, const void* buffer, DWORD toWrite, LPDWORD written,
                   OVERLAPPED* overlapped) override;
    // SetCommMask is recorded; WaitCommEvent is not, as its timing against the GUI thread's calls
    // is the threads' affair.
    BOOL SetCommMask(HANDLE file, DWORD mask) override;
    BOOL WaitCommEvent(HANDLE file, LPDWORD eventMask, OVERLAPPED* overlapped) override;

private:
    struct PendingWrite {
        OVERLAPPED* ov;
        std::vector<BYTE> bytes;
    };
    std::recursive_mutex m_;
    bool holdWrites_ = false;
    std::vector<PendingWrite> pendingWrites_;
    std::vector<BYTE> sent_;
    bool keepReadsPending_ = false;
    OVERLAPPED* pendingRead_ = nullptr;
    DWORD errors_ = 0;
    DWORD raised_ = 0;
    LPDWORD waitMask_ = nullptr;
    OVERLAPPED* waitOv_ = nullptr;
    std::function<void()> afterTransmitPurge_;
};

}  // namespace krbtest
