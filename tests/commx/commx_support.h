// What the component's tests share: a component that shows its inner state, and a wait for a
// condition that keeps the GUI thread serving messages meanwhile.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "CommX.h"
#include "vcl/forms.h"
#include "vcl/winapi.h"

namespace krbtest {

class ProbeCommX : public TCommX {
public:
    ProbeCommX() : TCommX(nullptr) {}
    std::int32_t PendingBytes() {
        EnterCriticalSection(&FCountLock);
        std::int32_t n = FPendingBytes;
        LeaveCriticalSection(&FCountLock);
        return n;
    }
    std::int32_t PendingChunks() {
        EnterCriticalSection(&FCountLock);
        std::int32_t n = FPendingChunks;
        LeaveCriticalSection(&FCountLock);
        return n;
    }
    // The send thread's character time; -1 without a send thread.
    std::int32_t CharTime() const { return FSendThread ? FSendThread->FCharTime.load() : -1; }
    bool Purging() const { return FSendThread && FSendThread->FPurging; }
    bool HasThreads() const { return FSendThread != nullptr && FReceiveThread != nullptr; }
    // Reports waiting for their turn to reach their handlers.
    std::size_t HeldReports() const { return FHeldReports.size(); }
    HWND Window() const { return FWindowHandle; }
    const DCB& Dcb() const { return FDcb; }
};

// Runs `serve` until `condition` holds; false when 10 s pass first.
inline bool ServingUntil(const std::function<bool()>& condition, const std::function<void()>& serve) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        serve();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Serves the GUI thread's messages until `condition` holds.
inline bool WaitServing(const std::function<bool()>& condition) {
    return ServingUntil(condition, [] { Application->ProcessMessages(); });
}

// Serves only what other threads send to the GUI thread's windows, as a wait that processes no
// other message does, until `condition` holds.
inline bool ServeSentUntil(const std::function<bool()>& condition) {
    return ServingUntil(condition, [] { vcl::ServeSentMessages(); });
}

// Bounds a wait of the GUI thread that only a sender it keeps waiting could end (Close joining a
// thread held in a kept report, say): past 10 s, from inside whatever wait the GUI thread is in
// (every wait serves what other threads send), it lets every sender go, so the test fails on
// Fired() instead of waiting for good.
class KeptSendersBound {
public:
    KeptSendersBound()
        : window_(AllocateHWnd([this](TMessage&) {
              vcl::ReplyToSenders();
              fired_ = true;
          })),
          watch_([this] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!ended_.wait_for(lock, std::chrono::seconds(10), [this] { return done_; }))
                  SendMessageA(window_, WM_USER, 0, 0);
              watching_ = false;
          }) {}
    ~KeptSendersBound() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        ended_.notify_one();
        // The watch may be sending just now: it waits for this thread to serve it.
        while (watching_) vcl::ServeSentMessages();
        watch_.join();
        DeallocateHWnd(window_);
    }
    KeptSendersBound(const KeptSendersBound&) = delete;
    KeptSendersBound& operator=(const KeptSendersBound&) = delete;
    bool Fired() const { return fired_; }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::atomic<bool> watching_{true};
    bool fired_ = false;
    HWND window_;
    std::thread watch_;
};

}  // namespace krbtest
