#include "recording_comm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace krbtest {
namespace {

std::string Hex(DWORD v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

std::string Num(DWORD v) { return std::to_string(v); }

std::string Ptr(const void* p) { return p ? "ptr" : "null"; }

// Casting to unsigned char first keeps bytes above 0x7F from sign-extending into a longer hex
// string.
std::string Char(char c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", static_cast<unsigned char>(c));
    return buf;
}

// A settled port as a fresh one would report it, every field distinct from what a driver sets, so
// that a test sees which fields were carried over unchanged.
DCB InitialState() {
    DCB d{};
    d.DCBlength = sizeof(DCB);
    d.BaudRate = 1200;
    win32::SetDcbFlags(d, 0x00004301);  // binary, XON/XOFF both ways, abort on error
    d.XonLim = 100;
    d.XoffLim = 200;
    d.ByteSize = 7;
    d.Parity = EVENPARITY;
    d.StopBits = ONESTOPBIT;
    d.XonChar = 0x11;
    d.XoffChar = 0x13;
    d.ErrorChar = '?';
    d.EofChar = 0x1A;
    d.EvtChar = 0x7E;
    return d;
}

}  // namespace

class RecordingComm::Port : public win32::KernelObject {
public:
    // Keeping the opened name lets the Port's deletion free that name for a later CreateFileA.
    Port(RecordingComm* owner, std::string name) : owner(owner), name(std::move(name)) {}
    // CloseHandle deletes the handle's object, so its closing is recorded here.
    ~Port() override {
        if (owner) owner->Closed(this);
    }
    RecordingComm* owner;
    std::string name;
};

// The replaced backend is kept so that destruction can restore it, which lets fakes nest.
RecordingComm::RecordingComm() : state_(InitialState()) { previous_ = win32::SetCommBackend(this); }

RecordingComm::~RecordingComm() {
    win32::SetCommBackend(previous_);
    // Ports still open outlive the fake; their closing must not reach it.
    for (auto& entry : ids_)
        static_cast<Port*>(static_cast<win32::KernelObject*>(entry.first))->owner = nullptr;
}

// Occurrence n refuses only the nth call of that name, counted from 1 by Record; occurrence 0
// refuses every call of that name.
void RecordingComm::Refuse(const std::string& call, int occurrence) { refused_[call].insert(occurrence); }

// Caps the byte count that the given WriteFile occurrence accepts; e.g. TakeOnly(2, 2000) makes
// the second write of 2048 report 2000.
void RecordingComm::TakeOnly(int occurrence, DWORD taken) { takeOnly_[occurrence] = taken; }

void RecordingComm::Arrive(const std::vector<BYTE>& bytes) {
    queued_.insert(queued_.end(), bytes.begin(), bytes.end());
}

std::string RecordingComm::Name(HANDLE h) const {
    if (h == INVALID_HANDLE_VALUE) return "INVALID";
    if (h == nullptr) return "null";
    auto it = ids_.find(h);
    // GCC 12 at -O3 warns that putting the "h" in front of the number copies bytes onto themselves
    // (-Wrestrict): a false positive from inside std::string, which moves the number up in its buffer.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    // Handles the fake did not create render as "?" instead of failing, so a stray handle still
    // shows up in the call log.
    return it == ids_.end() ? "?" : "h" + std::to_string(it->second);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
}

bool RecordingComm::Record(const std::string& call, const std::string& args) {
    calls_.push_back(call + "(" + args + ")");
    ticks_.push_back(GetTickCount());
    // The count is bumped before the refusal check, so the first call has n = 1 and matches
    // occurrence 1; refused calls are still recorded and counted.
    int n = ++counts_[call];
    auto it = refused_.find(call);
    return it != refused_.end() && (it->second.count(0) || it->second.count(n));
}

void RecordingComm::Closed(Port* port) {
    // Called from the Port destructor, so the handle is rebuilt from the pointer, and the name is
    // rendered before ids_ loses its entry.
    HANDLE h = win32::MakeHandle(port);
    calls_.push_back("CloseHandle(" + Name(h) + ")");
    ticks_.push_back(GetTickCount());
    open_.erase(port->name);
    ids_.erase(h);
}

std::string RecordingComm::Describe(const DCB& d) {
    return "BaudRate=" + Num(d.BaudRate) + " ByteSize=" + Num(d.ByteSize) + " Parity=" + Num(d.Parity) +
           " StopBits=" + Num(d.StopBits) + " Flags=" + Hex(win32::DcbFlags(d)) + " XonLim=" + Num(d.XonLim) +
           " XoffLim=" + Num(d.XoffLim) + " XonChar=" + Char(d.XonChar) + " XoffChar=" + Char(d.XoffChar) +
           " ErrorChar=" + Char(d.ErrorChar) + " EofChar=" + Char(d.EofChar) + " EvtChar=" + Char(d.EvtChar);
}

HANDLE RecordingComm::CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                                  SECURITY_ATTRIBUTES* security, DWORD creationDisposition,
                                  DWORD flagsAndAttributes, HANDLE templateFile) {
    std::string name = fileName ? fileName : "";
    bool refuse = Record("CreateFileA", name + ", " + Hex(desiredAccess) + ", " + Num(shareMode) + ", " +
                                            Ptr(security) + ", " + Num(creationDisposition) + ", " +
                                            Hex(flagsAndAttributes) + ", " + Ptr(templateFile));
    // A refused open reports file-not-found, while a name already open reports access denied, so
    // each port can be held by one opener at a time.
    if (refuse || open_.count(name)) {
        win32::SetLastError(refuse ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = win32::MakeHandle(new Port(this, name));
    // ids_ and open_ are filled together here and both emptied in Closed.
    ids_[h] = nextId_++;
    open_.insert(name);
    return h;
}

BOOL RecordingComm::SetupComm(HANDLE file, DWORD inQueue, DWORD outQueue) {
    return Record("SetupComm", Name(file) + ", " + Num(inQueue) + ", " + Num(outQueue)) ? FALSE : TRUE;
}

BOOL RecordingComm::PurgeComm(HANDLE file, DWORD flags) {
    if (Record("PurgeComm", Name(file) + ", " + Hex(flags))) return FALSE;
    // Only the receive-clear bit empties the queue; other bits are recorded but change nothing.
    if (flags & PURGE_RXCLEAR) queued_.clear();
    return TRUE;
}

BOOL RecordingComm::SetCommTimeouts(HANDLE file, const COMMTIMEOUTS& t) {
    if (Record("SetCommTimeouts",
               Name(file) + ", " + Num(t.ReadIntervalTimeout) + ", " + Num(t.ReadTotalTimeoutMultiplier) +
                   ", " + Num(t.ReadTotalTimeoutConstant) + ", " + Num(t.WriteTotalTimeoutMultiplier) + ", " +
                   Num(t.WriteTotalTimeoutConstant)))
        return FALSE;
    timeouts_ = t;
    return TRUE;
}

BOOL RecordingComm::GetCommTimeouts(HANDLE file, COMMTIMEOUTS* timeouts) {
    if (Record("GetCommTimeouts", Name(file))) return FALSE;
    // A null out pointer is tolerated, and the call still succeeds.
    if (timeouts) *timeouts = timeouts_;
    return TRUE;
}

BOOL RecordingComm::GetCommState(HANDLE file, DCB* dcb) {
    if (Record("GetCommState", Name(file))) return FALSE;
    if (dcb) *dcb = state_;
    return TRUE;
}

BOOL RecordingComm::SetCommState(HANDLE file, const DCB& dcb) {
    if (Record("SetCommState", Name(file) + ", " + Describe(dcb))) return FALSE;
    lastSet_ = dcb;
    return TRUE;
}

BOOL RecordingComm::EscapeCommFunction(HANDLE file, DWORD func) {
    return Record("EscapeCommFunction", Name(file) + ", " + Num(func)) ? FALSE : TRUE;
}

BOOL RecordingComm::ClearCommError(HANDLE file, LPDWORD errors, COMSTAT* stat) {
    if (Record("ClearCommError", Name(file))) return FALSE;
    if (errors) *errors = 0;
    if (stat) {
        *stat = COMSTAT{};
        // Only the input count is filled; every other COMSTAT field stays zero.
        stat->cbInQue = static_cast<DWORD>(queued_.size());
    }
    return TRUE;
}

BOOL RecordingComm::ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, OVERLAPPED* overlapped) {
    // *read is zeroed before the refusal check, so a refused read reports 0 bytes, just as an
    // empty queue does.
    if (read) *read = 0;
    if (Record("ReadFile", Name(file) + ", " + Num(toRead) + ", " + Ptr(overlapped))) return FALSE;
    DWORD n = std::min<DWORD>(toRead, static_cast<DWORD>(queued_.size()));
    std::memcpy(buffer, queued_.data(), n);
    queued_.erase(queued_.begin(), queued_.begin() + n);
    if (read) *read = n;
    return TRUE;
}

BOOL RecordingComm::WriteFile(HANDLE file, const void* buffer, DWORD toWrite, LPDWORD written,
                              OVERLAPPED* overlapped) {
    if (written) *written = 0;
    if (Record("WriteFile", Name(file) + ", " + Num(toWrite) + ", " + Ptr(overlapped))) return FALSE;
    DWORD n = toWrite;
    // counts_ already includes this call, so the lookup key is this write's 1-based occurrence.
    if (auto it = takeOnly_.find(counts_["WriteFile"]); it != takeOnly_.end()) n = std::min(n, it->second);
    const auto* bytes = static_cast<const BYTE*>(buffer);
    // Only the accepted bytes are kept, so a shortened write shows up in Written as a shorter
    // stream.
    written_.insert(written_.end(), bytes, bytes + n);
    if (written) *written = n;
    return TRUE;
}

}  // namespace krbtest
