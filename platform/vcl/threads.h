// The component library's thread class: a body (Execute) that runs on a thread of its own, created
// suspended or not, with a stop request that the body tests and the thread's identifier for
// thread messages.
#pragma once
#include <atomic>

#include "vcl/classes.h"
#include "win32/threads.h"

class TThread : public TObject {
public:
    explicit TThread(bool CreateSuspended);
    // Asks a running body to stop and waits for it; a derived class whose body may still run must
    // wait for it in its own destructor already (WaitFor), as its members go first.
    ~TThread() override;

    // Starts a thread created suspended; does nothing once it has started.
    void Start();
    // Sets the stop request; the body decides when to look at it.
    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }
    DWORD ThreadID() const { return threadId_; }
    // The thread's kernel handle: WaitForSingleObject on it returns once the body has returned.
    HANDLE Handle() const { return handle_; }
    // Waits until the body has returned (at once for a thread never started).
    void WaitFor();

protected:
    virtual void Execute() = 0;

private:
    static DWORD ThreadProc(LPVOID self);

    HANDLE handle_ = nullptr;
    DWORD threadId_ = 0;
    bool started_ = false;
    std::atomic<bool> terminated_{false};
};
