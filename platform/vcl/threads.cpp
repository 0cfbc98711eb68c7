#include "vcl/threads.h"

TThread::TThread(bool CreateSuspended) {
    handle_ = CreateThread(nullptr, 0, &TThread::ThreadProc, this, CREATE_SUSPENDED, &threadId_);
    if (handle_ == nullptr) throw Exception("Thread creation error");
    if (!CreateSuspended) Start();
}

TThread::~TThread() {
    Terminate();
    WaitFor();
    CloseHandle(handle_);
}

void TThread::Start() {
    if (started_) return;
    if (ResumeThread(handle_) == static_cast<DWORD>(-1)) throw Exception("Thread creation error");
    started_ = true;
}

void TThread::WaitFor() {
    if (started_) WaitForSingleObject(handle_, INFINITE);
}

DWORD TThread::ThreadProc(LPVOID self) {
    try {
        static_cast<TThread*>(self)->Execute();
    } catch (...) {
        // An exception must not leave a thread's body; the VCL keeps it aside in the same way.
        return 1;
    }
    return 0;
}
