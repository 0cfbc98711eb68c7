/*
 * Implements the kernel objects that threads share. Events and threads both derive from Waitable,
 * so WaitForSingleObject waits on either through one virtual call. Each thread made here registers
 * a message queue in g_queues under its id when it is constructed, and its worker removes that
 * queue when the start routine returns; after that, posts to the id fail. Created threads and
 * outside threads that call GetCurrentThreadId both take their ids from the one atomic counter.
 * Critical sections wrap a heap-allocated recursive mutex, and global memory blocks come from
 * malloc.
 */
#include "win32/threads.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace win32 {
namespace {

// Objects a thread can wait for.
class Waitable : public KernelObject {
public:
    // Waits until the object is signalled or `realMs` pass (negative: no limit); true when signalled.
    virtual bool Wait(double realMs) = 0;
};

template <class Pred>
bool WaitOn(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, double realMs, Pred ready) {
    // A negative time waits with no limit. Otherwise wait_for checks the predicate again after
    // spurious wakeups and returns its final value, so a signal that lands at the deadline still
    // counts as signalled.
    if (realMs < 0) {
        cv.wait(lock, ready);
        return true;
    }
    return cv.wait_for(lock, std::chrono::duration<double, std::milli>(realMs), ready);
}

class Event : public Waitable {
public:
    Event(bool manual, bool signalled) : manual_(manual), signalled_(signalled) {}
    void Set() {
        {
            std::lock_guard lock(m_);
            signalled_ = true;
        }
        // A manual-reset event lets every waiter through, so all are woken. An auto-reset event is
        // taken by a single waiter, so waking more would only send the others back to sleep.
        if (manual_)
            cv_.notify_all();
        else
            cv_.notify_one();
    }
    void Reset() {
        std::lock_guard lock(m_);
        signalled_ = false;
    }
    bool Wait(double realMs) override {
        std::unique_lock lock(m_);
        if (!WaitOn(cv_, lock, realMs, [&] { return signalled_; })) return false;
        // The auto-reset signal is consumed under the lock. A second waiter woken at the same
        // moment then finds it false and keeps waiting.
        if (!manual_) signalled_ = false;
        return true;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool manual_;
    bool signalled_;
};

struct MessageQueue {
    std::mutex m;
    std::condition_variable cv;
    std::deque<MSG> messages;
    bool unseen = false;  // a message arrived that no PeekMessageA has looked at
};

// Starts at 1 because a t_threadId of 0 means the thread has no id yet.
std::atomic<DWORD> g_nextThreadId{1};
thread_local DWORD t_threadId = 0;

std::mutex g_queuesLock;
std::map<DWORD, std::shared_ptr<MessageQueue>> g_queues;

std::shared_ptr<MessageQueue> FindQueue(DWORD id) {
    std::lock_guard lock(g_queuesLock);
    auto it = g_queues.find(id);
    return it == g_queues.end() ? nullptr : it->second;
}

// The calling thread's queue; a thread that the stand-in did not create gets one at its first use,
// as a Windows thread does at its first message call.
std::shared_ptr<MessageQueue> OwnQueue() {
    DWORD id = GetCurrentThreadId();
    std::lock_guard lock(g_queuesLock);
    auto& q = g_queues[id];
    if (!q) q = std::make_shared<MessageQueue>();
    return q;
}

// What a running thread and its handle share: the handle may be closed while the thread runs on.
struct ThreadState {
    LPTHREAD_START_ROUTINE start;
    LPVOID parameter;
    DWORD id;
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
    DWORD exitCode = 0;

    // Messages left in an ended thread's queue are dropped with it; later posts fail.
    void DropQueue() {
        std::lock_guard lock(g_queuesLock);
        g_queues.erase(id);
    }
};

class Thread : public Waitable {
public:
    Thread(LPTHREAD_START_ROUTINE start, LPVOID parameter) : state_(std::make_shared<ThreadState>()) {
        state_->start = start;
        state_->parameter = parameter;
        state_->id = g_nextThreadId++;
        std::lock_guard lock(g_queuesLock);
        // The queue exists before the worker starts, so a post made between CreateThread and
        // Resume is kept.
        g_queues[state_->id] = std::make_shared<MessageQueue>();
    }
    ~Thread() override {
        // Closing the handle of a running thread does not stop it, as on Windows.
        if (worker_.joinable()) {
            // finished is set just before the worker lambda returns, so this join waits only for
            // that tail. A thread still running is detached, and its lambda's copy of state_ keeps
            // the shared state alive.
            if (Finished())
                worker_.join();
            else
                worker_.detach();
        } else {
            // A thread that was never resumed has no worker to remove its queue, so the handle's
            // destruction removes it.
            state_->DropQueue();
        }
    }
    DWORD Id() const { return state_->id; }
    DWORD Resume() {
        std::lock_guard lock(state_->m);
        // Only the first Resume starts the thread and returns 1. A later call, or one after the
        // thread ended, returns 0. The worker takes s->m only at its end, so holding the lock
        // while starting it cannot deadlock.
        if (worker_.joinable() || state_->finished) return 0;
        worker_ = std::thread([s = state_] {
            t_threadId = s->id;
            DWORD code = s->start(s->parameter);
            // The queue is dropped before finished is set, so once a wait on the thread returns,
            // posts to its id already fail.
            s->DropQueue();
            {
                std::lock_guard lock(s->m);
                s->exitCode = code;
                s->finished = true;
            }
            s->cv.notify_all();
        });
        return 1;
    }
    bool Finished() {
        std::lock_guard lock(state_->m);
        return state_->finished;
    }
    DWORD ExitCode() {
        std::lock_guard lock(state_->m);
        return state_->finished ? state_->exitCode : STILL_ACTIVE;
    }
    bool Wait(double realMs) override {
        std::unique_lock lock(state_->m);
        return WaitOn(state_->cv, lock, realMs, [&] { return state_->finished; });
    }

private:
    std::shared_ptr<ThreadState> state_;
    std::thread worker_;
};

BOOL Fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

}  // namespace
}  // namespace win32

using namespace win32;

HANDLE CreateEventA(SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState, LPCSTR) {
    return MakeHandle(new Event(manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE event) {
    Event* e = HandleObject<Event>(event);
    if (!e) return Fail(ERROR_INVALID_HANDLE);
    e->Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE event) {
    Event* e = HandleObject<Event>(event);
    if (!e) return Fail(ERROR_INVALID_HANDLE);
    e->Reset();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD ms) {
    Waitable* w = HandleObject<Waitable>(object);
    if (!w) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return w->Wait(ms == INFINITE ? -1.0 : RealMsFor(ms)) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

// Enter, Leave and Delete all cast impl without checking it, so this must run first.
void InitializeCriticalSection(CRITICAL_SECTION* section) { section->impl = new std::recursive_mutex; }

void EnterCriticalSection(CRITICAL_SECTION* section) {
    static_cast<std::recursive_mutex*>(section->impl)->lock();
}

void LeaveCriticalSection(CRITICAL_SECTION* section) {
    static_cast<std::recursive_mutex*>(section->impl)->unlock();
}

void DeleteCriticalSection(CRITICAL_SECTION* section) {
    delete static_cast<std::recursive_mutex*>(section->impl);
    section->impl = nullptr;
}

HANDLE CreateThread(SECURITY_ATTRIBUTES*, std::size_t, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId) {
    if (start == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* t = new Thread(start, parameter);
    if (threadId) *threadId = t->Id();
    if (!(creationFlags & CREATE_SUSPENDED)) {
        try {
            t->Resume();
        } catch (const std::system_error&) {
            delete t;
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
    }
    return MakeHandle(t);
}

DWORD ResumeThread(HANDLE thread) {
    Thread* t = HandleObject<Thread>(thread);
    if (!t) {
        SetLastError(ERROR_INVALID_HANDLE);
        return static_cast<DWORD>(-1);
    }
    try {
        return t->Resume();
    } catch (const std::system_error&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return static_cast<DWORD>(-1);
    }
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
    Thread* t = HandleObject<Thread>(thread);
    if (!t || !exitCode) return Fail(ERROR_INVALID_HANDLE);
    *exitCode = t->ExitCode();
    return TRUE;
}

DWORD GetCurrentThreadId() {
    // A thread not created here gets an id from the shared counter at its first call, and keeps it
    // for its lifetime.
    if (t_threadId == 0) t_threadId = g_nextThreadId++;
    return t_threadId;
}

BOOL PostThreadMessageA(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<MessageQueue> q = FindQueue(threadId);
    if (!q) return Fail(ERROR_INVALID_THREAD_ID);
    {
        std::lock_guard lock(q->m);
        q->messages.push_back(MSG{nullptr, msg, wParam, lParam, GetTickCount(), POINT{0, 0}});
        q->unseen = true;
    }
    q->cv.notify_all();
    return TRUE;
}

BOOL PeekMessageA(MSG* msg, HWND wnd, UINT filterMin, UINT filterMax, UINT removeMsg) {
    if (msg == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    std::shared_ptr<MessageQueue> q = OwnQueue();
    std::lock_guard lock(q->m);
    // This is cleared even when nothing matches. A following WaitMessage therefore blocks until a
    // new post, even while older messages are still queued.
    q->unseen = false;
    // Filters of 0 and 0 match any message. Otherwise the range is inclusive: min 0x400 and max
    // 0x401 match exactly those two numbers.
    bool anyNumber = filterMin == 0 && filterMax == 0;
    for (auto it = q->messages.begin(); it != q->messages.end(); ++it) {
        // Every posted message has a null hwnd, so any non-null wnd skips them all.
        if (wnd != nullptr && wnd != it->hwnd) continue;
        if (!anyNumber && (it->message < filterMin || it->message > filterMax)) continue;
        *msg = *it;
        // Erasing invalidates it, which is harmless here because the function returns at once.
        if (removeMsg & PM_REMOVE) q->messages.erase(it);
        return TRUE;
    }
    return FALSE;
}

BOOL WaitMessage() {
    std::shared_ptr<MessageQueue> q = OwnQueue();
    std::unique_lock lock(q->m);
    // Waits on unseen, not on the queue being non-empty, so messages that have already been peeked
    // do not wake it.
    q->cv.wait(lock, [&] { return q->unseen; });
    return TRUE;
}

HGLOBAL GlobalAlloc(UINT flags, std::size_t bytes) {
    // malloc(0) may return null, so at least one byte is requested. For zero bytes the memset then
    // clears nothing.
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (!block) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (flags & GMEM_ZEROINIT) std::memset(block, 0, bytes);
    return block;
}

HGLOBAL GlobalFree(HGLOBAL block) {
    std::free(block);
    return nullptr;
}
