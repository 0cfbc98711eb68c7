#include "zt_RsDrv.h"

#include <algorithm>

#include "win32/comm.h"

namespace {
// The device path "\\.\" + name is held in 16 characters with its terminating zero.
constexpr std::size_t kMaxPortNameLength = 11;
// fBinary, fDtrControl = DTR_CONTROL_ENABLE, fRtsControl = RTS_CONTROL_ENABLE; no flow control,
// no parity check, a line error never aborts a transfer.
constexpr DWORD kDcbFlags = 0x1011;
}  // namespace

TCRsDrv::TCRsDrv()
    : FHandle(nullptr),
      FBaudRate(38400),
      FByteSize(8),
      FParity(NOPARITY),
      FStopBits(TWOSTOPBITS),
      FInQueueSize(2048),
      FOutQueueSize(2048) {}

TCRsDrv::~TCRsDrv() = default;

void TCRsDrv::SetBaudRate(int Value) { FBaudRate = Value; }
void TCRsDrv::SetByteSize(BYTE Value) { FByteSize = Value; }
void TCRsDrv::SetParity(int Value) { FParity = Value; }
void TCRsDrv::SetStopBits(int Value) { FStopBits = Value; }

int TCRsDrv::Open(const std::string& PortName) {
    FPortName = PortName;
    if (FPortName.size() > kMaxPortNameLength) {
        FHandle = INVALID_HANDLE_VALUE;
        return 1;
    }
    const std::string path = "\\\\.\\" + FPortName;
    FHandle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (FHandle == INVALID_HANDLE_VALUE) return 1;

    // A step that fails closes the handle again, so that a retry or a later probe finds the port free.
    auto fail = [this] {
        CloseHandle(FHandle);
        FHandle = INVALID_HANDLE_VALUE;
        return 1;
    };
    if (!SetupComm(FHandle, FInQueueSize, FOutQueueSize)) return fail();
    PurgeComm(FHandle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    // Reads return at once with what has arrived; writes have no time-out.
    COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 0};
    if (!SetCommTimeouts(FHandle, &timeouts)) return fail();
    DCB dcb{};
    GetCommState(FHandle, &dcb);
    dcb.BaudRate = static_cast<DWORD>(FBaudRate);
    dcb.ByteSize = FByteSize;
    dcb.Parity = static_cast<BYTE>(FParity & 0xFF);
    dcb.StopBits = static_cast<BYTE>(FStopBits & 0xFF);
    win32::SetDcbFlags(dcb, kDcbFlags);
    if (!SetCommState(FHandle, &dcb)) return fail();
    return 0;
}

void TCRsDrv::Close() {
    EscapeCommFunction(FHandle, CLRRTS);
    EscapeCommFunction(FHandle, CLRDTR);
    PurgeComm(FHandle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    CloseHandle(FHandle);
    // The handle's object is gone; a stray later call must meet an invalid handle, not freed memory.
    FHandle = INVALID_HANDLE_VALUE;
}

void TCRsDrv::PurgeReceive() { PurgeComm(FHandle, PURGE_RXABORT | PURGE_RXCLEAR); }

int TCRsDrv::Send(const BYTE* Buf, DWORD Len) {
    if (FHandle == INVALID_HANDLE_VALUE) return 1;
    DWORD sent = 0;
    while (sent < Len) {
        DWORD chunk = std::min(Len - sent, FOutQueueSize);
        DWORD written = 0;
        WriteFile(FHandle, Buf + sent, chunk, &written, nullptr);
        if (written != chunk) return 1;
        sent += written;
    }
    return 0;
}

int TCRsDrv::Receive(DWORD Count, BYTE* Buf, DWORD& Got) {
    Got = 0;
    if (Count == 0) return 0;
    int n = InQueueCount();
    if (n < 0) return 1;
    if (n == 0) return 0;
    DWORD got = 0;
    ReadFile(FHandle, Buf, std::min(Count, FOutQueueSize), &got, nullptr);
    Got = got;
    return 0;
}

int TCRsDrv::InQueueCount() {
    if (FHandle == INVALID_HANDLE_VALUE) return -1;
    DWORD errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(FHandle, &errors, &stat)) return -1;
    return static_cast<int>(stat.cbInQue);
}
