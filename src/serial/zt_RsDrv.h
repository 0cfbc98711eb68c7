// zt_RsDrv: the synchronous driver of one COM port. It opens the port with the line settings stored
// in it, sends in chunks, reads what has arrived without waiting, and closes with RTS and DTR
// dropped. Waiting, time-outs and retries belong to its callers, which poll it.
#pragma once
#include <string>

#include "win32/types.h"

class TCRsDrv {
public:
    TCRsDrv();
    TCRsDrv(const TCRsDrv&) = delete;
    TCRsDrv& operator=(const TCRsDrv&) = delete;
    // Does not close the port: an open driver is closed by Close first.
    virtual ~TCRsDrv();

    // Stored only; they take effect at the next Open.
    void SetBaudRate(int Value);
    void SetByteSize(BYTE Value);
    void SetParity(int Value);
    void SetStopBits(int Value);

    // 0 open, 1 failure (the port is left closed and free). PortName: "COM<n>", at most 11 characters.
    int Open(const std::string& PortName);
    void Close();
    void PurgeReceive();
    // 0 when all Len bytes were taken, 1 otherwise.
    int Send(const BYTE* Buf, DWORD Len);
    // Reads at most min(Count, 2048) of the bytes already there, without waiting; Got tells how many.
    // 0 done (possibly with nothing read), 1 when the queue count fails.
    int Receive(DWORD Count, BYTE* Buf, DWORD& Got);
    // Bytes waiting in the receive queue, or -1.
    int InQueueCount();

private:
    HANDLE FHandle;
    std::string FPortName;
    int FBaudRate;
    BYTE FByteSize;
    int FParity;
    int FStopBits;
    DWORD FInQueueSize;
    DWORD FOutQueueSize;
};
