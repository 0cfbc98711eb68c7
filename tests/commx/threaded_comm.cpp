/*
 * Wraps every call of the recording fake in one recursive lock, so that a component's worker
 * threads and the test thread can use it at the same time, and adds state that the test steers.
 * Overlapped writes can be parked until ReleaseWrites, FailWrite or a transmit purge ends them. An
 * overlapped read can be parked until a receive purge ends it. A comm-event wait is parked until
 * Raise or SetCommMask ends it. Each parked OVERLAPPED is started with win32::StartOverlapped and
 * later ended with win32::EndOverlapped, which gives its error and byte count. sent_ gathers, in
 * issue order, every byte that a write has taken, whether at once or on release.
 */
#include "threaded_comm.h"

#include <algorithm>
#include <utility>

namespace krbtest {

using Guard = std::lock_guard<std::recursive_mutex>;

std::vector<std::string> ThreadedComm::CallsNow() {
    // Holding the lock keeps a worker thread from recording a call while the list is being copied.
    Guard g(m_);
    return Calls();
}

std::vector<DWORD> ThreadedComm::CallTicksNow() {
    Guard g(m_);
    return CallTicks();
}

// A prefix match: "Write" picks out "WriteFile, ..." entries, and an empty name matches every
// recorded call.
std::vector<std::string> ThreadedComm::CallsOf(const std::string& name) {
    Guard g(m_);
    std::vector<std::string> out;
    for (const std::string& c : Calls())
        if (c.compare(0, name.size(), name) == 0) out.push_back(c);
    return out;
}

// This only decides what later overlapped writes do. Writes already parked stay parked when the
// hold is turned off.
void ThreadedComm::HoldWrites(bool hold) {
    Guard g(m_);
    holdWrites_ = hold;
}

void ThreadedComm::ReleaseWrites() {
    Guard g(m_);
    // The hold is cleared first, so a write that a completion wakes up and issues is not parked
    // again.
    holdWrites_ = false;
    // Each parked write succeeds with its full byte count, oldest first, and its bytes join sent_
    // in that order.
    for (PendingWrite& w : pendingWrites_) {
        sent_.insert(sent_.end(), w.bytes.begin(), w.bytes.end());
        win32::EndOverlapped(w.ov, 0, static_cast<DWORD>(w.bytes.size()));
    }
    pendingWrites_.clear();
}

// Only the oldest parked write is ended. With none parked, nothing happens.
void ThreadedComm::FailWrite(DWORD taken, DWORD error) {
    Guard g(m_);
    if (pendingWrites_.empty()) return;
    PendingWrite& w = pendingWrites_.front();
    // taken is clamped to the write's size: taken 10 on a 4-byte write sends and reports 4.
    taken = std::min<DWORD>(taken, static_cast<DWORD>(w.bytes.size()));
    sent_.insert(sent_.end(), w.bytes.begin(), w.bytes.begin() + taken);
    win32::EndOverlapped(w.ov, error, taken);
    pendingWrites_.erase(pendingWrites_.begin());
}

int ThreadedComm::PendingWrites() {
    Guard g(m_);
    return static_cast<int>(pendingWrites_.size());
}

std::vector<BYTE> ThreadedComm::Sent() {
    Guard g(m_);
    return sent_;
}

void ThreadedComm::KeepReadsPending(bool keep) {
    Guard g(m_);
    keepReadsPending_ = keep;
}

bool ThreadedComm::ReadPending() {
    Guard g(m_);
    return pendingRead_ != nullptr;
}

void ThreadedComm::SetErrors(DWORD errors) {
    Guard g(m_);
    errors_ = errors;
}

void ThreadedComm::Raise(DWORD mask) {
    Guard g(m_);
    // With no wait in progress, masks gather by OR: Raise(1) then Raise(4) makes the next
    // WaitCommEvent return 5 at once.
    if (waitOv_ == nullptr) {
        raised_ |= mask;
        return;
    }
    *waitMask_ = mask;
    win32::EndOverlapped(waitOv_, 0, 0);
    waitOv_ = nullptr;
    waitMask_ = nullptr;
}

bool ThreadedComm::Waiting() {
    Guard g(m_);
    return waitOv_ != nullptr;
}

void ThreadedComm::AfterNextTransmitPurge(std::function<void()> action) {
    Guard g(m_);
    afterTransmitPurge_ = std::move(action);
}

HANDLE ThreadedComm::CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                                 SECURITY_ATTRIBUTES* security, DWORD creationDisposition,
                                 DWORD flagsAndAttributes, HANDLE templateFile) {
    Guard g(m_);
    return RecordingComm::CreateFileA(fileName, desiredAccess, shareMode, security, creationDisposition,
                                      flagsAndAttributes, templateFile);
}

BOOL ThreadedComm::SetupComm(HANDLE file, DWORD inQueue, DWORD outQueue) {
    Guard g(m_);
    return RecordingComm::SetupComm(file, inQueue, outQueue);
}

BOOL ThreadedComm::PurgeComm(HANDLE file, DWORD flags) {
    BOOL result;
    std::function<void()> after;
    {
        Guard g(m_);
        // A transmit abort ends every parked write with ERROR_OPERATION_ABORTED and zero bytes,
        // and none of their bytes reach sent_.
        if (flags & PURGE_TXABORT) {
            for (PendingWrite& w : pendingWrites_) win32::EndOverlapped(w.ov, ERROR_OPERATION_ABORTED, 0);
            pendingWrites_.clear();
            // exchange empties the slot, so the action runs for one purge only.
            after = std::exchange(afterTransmitPurge_, nullptr);
        }
        // A receive abort ends a parked read the same way. With no read parked, only the base
        // class sees the flag.
        if ((flags & PURGE_RXABORT) && pendingRead_ != nullptr) {
            win32::EndOverlapped(pendingRead_, ERROR_OPERATION_ABORTED, 0);
            pendingRead_ = nullptr;
        }
        // The base class records the purge after the fake's own effects.
        result = RecordingComm::PurgeComm(file, flags);
    }
    // Outside the lock: the action may wait for the threads, which need the fake meanwhile.
    if (after) after();
    return result;
}

BOOL ThreadedComm::SetCommTimeouts(HANDLE file, const COMMTIMEOUTS& timeouts) {
    Guard g(m_);
    return RecordingComm::SetCommTimeouts(file, timeouts);
}

BOOL ThreadedComm::GetCommTimeouts(HANDLE file, COMMTIMEOUTS* timeouts) {
    Guard g(m_);
    return RecordingComm::GetCommTimeouts(file, timeouts);
}

BOOL ThreadedComm::GetCommState(HANDLE file, DCB* dcb) {
    Guard g(m_);
    return RecordingComm::GetCommState(file, dcb);
}

BOOL ThreadedComm::SetCommState(HANDLE file, const DCB& dcb) {
    Guard g(m_);
    return RecordingComm::SetCommState(file, dcb);
}

BOOL ThreadedComm::EscapeCommFunction(HANDLE file, DWORD func) {
    Guard g(m_);
    return RecordingComm::EscapeCommFunction(file, func);
}

// If the base call fails, errors_ is kept for the next call.
BOOL ThreadedComm::ClearCommError(HANDLE file, LPDWORD errors, COMSTAT* stat) {
    Guard g(m_);
    if (!RecordingComm::ClearCommError(file, errors, stat)) return FALSE;
    // The word set by SetErrors replaces the base class's and is reset, so it is reported once.
    if (errors) *errors = errors_;
    errors_ = 0;
    return TRUE;
}

BOOL ThreadedComm::ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, OVERLAPPED* overlapped) {
    Guard g(m_);
    // A read is parked only when it is overlapped, parking is on, and fewer bytes are queued than
    // asked: 2 queued for a 4-byte read parks, while 4 queued are read at once.
    if (overlapped && keepReadsPending_ && Queued().size() < toRead) {
        if (read) *read = 0;
        // This path never reaches the base ReadFile, so it records the call itself. When Record
        // returns true the call fails with ERROR_GEN_FAILURE and nothing is parked.
        if (Record("ReadFile", Name(file) + ", " + std::to_string(toRead) + ", ptr")) {
            win32::SetLastError(ERROR_GEN_FAILURE);
            return FALSE;
        }
        win32::StartOverlapped(overlapped);
        pendingRead_ = overlapped;
        win32::SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    // Every failure of the base read reaches the caller as ERROR_GEN_FAILURE.
    if (RecordingComm::ReadFile(file, buffer, toRead, read, overlapped)) return TRUE;
    win32::SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
}

BOOL ThreadedComm::WriteFile(HANDLE file, const void* buffer, DWORD toWrite, LPDWORD written,
                             OVERLAPPED* overlapped) {
    Guard g(m_);
    // Zeroed first, so a failing or parked write reports no bytes written.
    if (written) *written = 0;
    if (Record("WriteFile",
               Name(file) + ", " + std::to_string(toWrite) + ", " + (overlapped ? "ptr" : "null"))) {
        win32::SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    const auto* bytes = static_cast<const BYTE*>(buffer);
    // A write without an OVERLAPPED is never parked, even while writes are held.
    if (overlapped && holdWrites_) {
        win32::StartOverlapped(overlapped);
        // The bytes are copied, so they can be added to sent_ when the write is released or partly
        // failed.
        pendingWrites_.push_back({overlapped, std::vector<BYTE>(bytes, bytes + toWrite)});
        win32::SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    sent_.insert(sent_.end(), bytes, bytes + toWrite);
    if (written) *written = toWrite;
    return TRUE;
}

BOOL ThreadedComm::SetCommMask(HANDLE file, DWORD mask) {
    Guard g(m_);
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", mask);
    // When Record returns true the call fails and any wait in progress is left untouched.
    if (Record("SetCommMask", Name(file) + ", " + buf)) return FALSE;
    // As with Win32, changing the mask ends a pending WaitCommEvent with an event mask of 0.
    if (waitOv_ != nullptr) {
        *waitMask_ = 0;
        win32::EndOverlapped(waitOv_, 0, 0);
        waitOv_ = nullptr;
        waitMask_ = nullptr;
    }
    return TRUE;
}

// The handle is not used. The caller's eventMask pointer is kept until Raise or SetCommMask writes
// through it.
BOOL ThreadedComm::WaitCommEvent(HANDLE, LPDWORD eventMask, OVERLAPPED* overlapped) {
    Guard g(m_);
    // Events raised while no one waited are all handed over in one call and cleared.
    if (raised_ != 0) {
        *eventMask = raised_;
        raised_ = 0;
        return TRUE;
    }
    win32::StartOverlapped(overlapped);
    waitMask_ = eventMask;
    waitOv_ = overlapped;
    win32::SetLastError(ERROR_IO_PENDING);
    return FALSE;
}

}  // namespace krbtest
