// A recording fake of the serial calls for unit tests. While it lives it stands in for the termios
// backend: every call is written down with its arguments, in order, as one line of text
// ("SetupComm(h1, 2048, 2048)"), and any call can be refused or a write made to take fewer bytes.
// Fakes nest: each puts back the backend it replaced.
#pragma once
#include <map>
#include <set>
#include <string>
#include <vector>

#include "win32/comm.h"

namespace krbtest {

class RecordingComm : public win32::CommBackend {
public:
    RecordingComm();
    ~RecordingComm() override;

    // Every call so far, one line each. Handles read h1, h2, ... in the order CreateFileA gave them,
    // INVALID for INVALID_HANDLE_VALUE, null for 0, and ? for anything else.
    const std::vector<std::string>& Calls() const { return calls_; }
    // When each of Calls() was made, on the stand-in's clock (GetTickCount).
    const std::vector<DWORD>& CallTicks() const { return ticks_; }
    void ClearCalls() {
        calls_.clear();
        ticks_.clear();
    }

    // Refuses the call of that name (CreateFileA, SetupComm, ...): every one when `occurrence` is 0,
    // else only the occurrence-th one (counted from 1 over the fake's life).
    void Refuse(const std::string& call, int occurrence = 0);
    // The occurrence-th WriteFile takes only `taken` bytes (and still succeeds, as a time-out would).
    void TakeOnly(int occurrence, DWORD taken);

    // Bytes that have arrived on the line: ClearCommError counts them, ReadFile hands them out.
    void Arrive(const std::vector<BYTE>& bytes);
    const std::vector<BYTE>& Queued() const { return queued_; }
    // Everything WriteFile took, in order.
    const std::vector<BYTE>& Written() const { return written_; }

    // What GetCommState hands out, and the last DCB SetCommState accepted.
    DCB& PortState() { return state_; }
    const DCB& PortState() const { return state_; }
    const DCB& LastSetState() const { return lastSet_; }

    // Names whose port is open now ("\\.\COM3"); a second CreateFileA of one is refused.
    bool IsOpen(const std::string& fileName) const { return open_.count(fileName) != 0; }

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

    // How a DCB reads in the call list.
    static std::string Describe(const DCB& dcb);

protected:
    std::string Name(HANDLE h) const;
    // Records the call and tells whether it is to be refused.
    bool Record(const std::string& call, const std::string& args);

private:
    class Port;
    friend class Port;
    void Closed(Port* port);

    win32::CommBackend* previous_ = nullptr;
    std::vector<std::string> calls_;
    std::vector<DWORD> ticks_;
    std::map<std::string, int> counts_;
    std::map<std::string, std::set<int>> refused_;  // 0 in the set: every call
    std::map<int, DWORD> takeOnly_;
    std::map<HANDLE, int> ids_;
    std::set<std::string> open_;
    int nextId_ = 1;
    std::vector<BYTE> queued_;
    std::vector<BYTE> written_;
    COMMTIMEOUTS timeouts_{};
    DCB state_{};
    DCB lastSet_{};
};

}  // namespace krbtest
