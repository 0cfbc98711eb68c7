#include "vcl/winapi.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QScreen>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "vcl/forms.h"

namespace {
vcl::WindowRecord* Rec(HWND h) { return static_cast<vcl::WindowRecord*>(h); }
HWND g_active = nullptr;
std::optional<RECT> g_workArea;

class UtilityWindow : public vcl::WindowRecord {
public:
    explicit UtilityWindow(TWndMethod method) : method_(std::move(method)) {}
    // An exception from the window procedure goes to the application's handler, as from any window
    // procedure of the component library; a sender on another thread must get its answer anyway.
    void Dispatch(TMessage& msg) override {
        try {
            method_(msg);
        } catch (const std::exception& e) {
            if (Application != nullptr) Application->HandleException(e);
        }
    }
    void SetShown(int) override {}
    bool IsShown() const override { return false; }
    bool IsEnabled() const override { return true; }
    void Activate() override {}
    const std::thread::id owner = std::this_thread::get_id();

private:
    TWndMethod method_;
};

// A message sent from another thread, on the sender's stack until `served`.
struct SentMessage {
    UtilityWindow* wnd;
    TMessage msg;
    DWORD sender;
    bool served = false;
};

// Guards the live utility windows and the messages sent to them across threads.
std::mutex g_sentLock;
std::condition_variable g_sentServed;
std::set<HWND> g_utilityWindows;
std::deque<SentMessage*> g_sent;
// Messages posted to utility windows, oldest first; each waits for its owner's message processing.
struct PostedMessage {
    UtilityWindow* wnd;
    TMessage msg;
};
std::deque<PostedMessage> g_posted;

// The utility window behind a handle, when the handle is one and lives (g_sentLock held).
UtilityWindow* LiveUtilityWindow(HWND h) {
    return g_utilityWindows.count(h) ? static_cast<UtilityWindow*>(Rec(h)) : nullptr;
}

// The sent messages that the calling thread is serving now, innermost last, and whether each has
// been answered already (ReplyToSenders); nullptr stands for a message that the thread sent itself.
struct ServedMessage {
    SentMessage* sent;
    DWORD sender = 0;  // kept here, as the sender's record is not touched once answered
    bool replied = false;
    vcl::KeptMessage kept = 0;  // set by KeepReply
};
thread_local std::vector<ServedMessage*> t_serving;
// The messages that the calling thread has kept unanswered, waiting to be handled (HandleKept).
thread_local std::map<vcl::KeptMessage, ServedMessage> t_kept;
thread_local vcl::KeptMessage t_lastKept = 0;

// g_sentLock held; the caller wakes the senders (g_sentServed) once it lets the lock go.
void AnswerLocked(SentMessage* sent, LRESULT result) {
    sent->msg.Result = result;
    sent->served = true;
}

void Answer(SentMessage* sent, LRESULT result) {
    {
        std::lock_guard lock(g_sentLock);
        AnswerLocked(sent, result);
    }
    g_sentServed.notify_all();
}

// A message whose window procedure has returned: its sender is answered, unless the procedure let it
// go already or kept it for later.
void EndServing(const ServedMessage& frame, LRESULT result) {
    if (frame.replied) return;
    if (frame.kept != 0)
        t_kept.emplace(frame.kept, frame);
    else
        Answer(frame.sent, result);
}

template <class Pred>
void ReplyServed(Pred senderMatches) {
    for (ServedMessage* frame : t_serving)
        if (frame != nullptr && !frame->replied && senderMatches(frame->sender)) {
            frame->replied = true;
            Answer(frame->sent, 0);
        }
    std::erase_if(t_kept, [&](const auto& kept) {
        if (!senderMatches(kept.second.sender)) return false;
        Answer(kept.second.sent, 0);
        return true;
    });
}

// Marks, while it lives, the handling of a message that the calling thread sent itself: no other
// thread's message is the one being handled then (InSendMessageEx, KeepReply).
class ServingOwnMessage {
public:
    ServingOwnMessage() { t_serving.push_back(nullptr); }
    ~ServingOwnMessage() { t_serving.pop_back(); }
    ServingOwnMessage(const ServingOwnMessage&) = delete;
    ServingOwnMessage& operator=(const ServingOwnMessage&) = delete;
};

template <class Pred>
void ServeSent(Pred senderMatches) {
    std::thread::id self = std::this_thread::get_id();
    for (;;) {
        ServedMessage frame{nullptr};
        {
            std::lock_guard lock(g_sentLock);
            for (auto it = g_sent.begin(); it != g_sent.end(); ++it)
                if ((*it)->wnd->owner == self && senderMatches((*it)->sender)) {
                    frame.sent = *it;
                    frame.sender = frame.sent->sender;
                    g_sent.erase(it);
                    break;
                }
        }
        if (frame.sent == nullptr) return;
        // Only the owning thread deallocates the window, so it lives while this thread serves it.
        // The sender's record is not touched once answered: the sender may have gone on.
        TMessage msg = frame.sent->msg;
        t_serving.push_back(&frame);
        frame.sent->wnd->Dispatch(msg);
        t_serving.pop_back();
        EndServing(frame, msg.Result);
    }
}
}  // namespace

void vcl::ServeSentMessages() {
    ServeSent([](DWORD) { return true; });
}

void vcl::ServeSentMessagesFrom(DWORD threadId) {
    ServeSent([threadId](DWORD sender) { return sender == threadId; });
}

void vcl::DispatchPostedMessage() {
    std::thread::id self = std::this_thread::get_id();
    PostedMessage posted{nullptr, {}};
    {
        std::lock_guard lock(g_sentLock);
        for (auto it = g_posted.begin(); it != g_posted.end(); ++it)
            if (it->wnd->owner == self) {
                posted = *it;
                g_posted.erase(it);
                break;
            }
    }
    // Only the owning thread deallocates the window, so it lives while this thread dispatches.
    if (posted.wnd != nullptr) posted.wnd->Dispatch(posted.msg);
}

void vcl::ReplyToSenders() {
    ReplyServed([](DWORD) { return true; });
}

void vcl::ReplyToSender(DWORD threadId) {
    ReplyServed([threadId](DWORD sender) { return sender == threadId; });
}

vcl::KeptMessage vcl::KeepReply() {
    if (t_serving.empty() || t_serving.back() == nullptr || t_serving.back()->replied) return 0;
    ServedMessage* frame = t_serving.back();
    if (frame->kept == 0) frame->kept = ++t_lastKept;
    return frame->kept;
}

void vcl::HandleKept(KeptMessage kept, const std::function<void()>& handle) {
    auto it = t_kept.find(kept);
    if (it == t_kept.end()) {
        handle();
        return;
    }
    ServedMessage frame = it->second;
    t_kept.erase(it);
    frame.kept = 0;
    t_serving.push_back(&frame);
    struct Served {
        ServedMessage& frame;
        ~Served() {
            t_serving.pop_back();
            EndServing(frame, 0);
        }
    } served{frame};
    handle();
}

HWND AllocateHWnd(TWndMethod method) {
    auto* wnd = new UtilityWindow(std::move(method));
    std::lock_guard lock(g_sentLock);
    g_utilityWindows.insert(static_cast<vcl::WindowRecord*>(wnd));
    return static_cast<vcl::WindowRecord*>(wnd);
}

void DeallocateHWnd(HWND wnd) {
    UtilityWindow* util = nullptr;
    {
        std::lock_guard lock(g_sentLock);
        util = LiveUtilityWindow(wnd);
        if (util == nullptr) return;
        g_utilityWindows.erase(wnd);
        auto answerIfHere = [&](SentMessage* sent) {
            if (sent->wnd != util) return false;
            AnswerLocked(sent, 0);
            return true;
        };
        std::erase_if(g_sent, answerIfHere);
        // A later window may get the same address: what was posted to this one goes with it.
        std::erase_if(g_posted, [&](const PostedMessage& p) { return p.wnd == util; });
        // Kept ones belong to the calling thread, which owns the window.
        std::erase_if(t_kept, [&](const auto& kept) { return answerIfHere(kept.second.sent); });
    }
    g_sentServed.notify_all();
    delete util;
}

LRESULT DefWindowProcA(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_QUERYENDSESSION ? TRUE : 0; }

void vcl::SetWorkArea(const RECT* area) {
    if (area != nullptr)
        g_workArea = *area;
    else
        g_workArea.reset();
}

HWND vcl::ActiveWindowHandle() { return g_active; }

BOOL ShowWindow(HWND wnd, int cmd) {
    if (wnd == nullptr) return FALSE;
    BOOL was = Rec(wnd)->IsShown() ? TRUE : FALSE;
    Rec(wnd)->SetShown(cmd);
    return was;
}

LONG GetWindowLongA(HWND wnd, int index) {
    if (wnd == nullptr) return 0;
    if (index == GWL_EXSTYLE) return Rec(wnd)->exStyle;
    if (index == GWL_STYLE) return Rec(wnd)->style;
    return 0;
}

LONG SetWindowLongA(HWND wnd, int index, LONG value) {
    if (wnd == nullptr) return 0;
    LONG old = GetWindowLongA(wnd, index);
    if (index == GWL_EXSTYLE)
        Rec(wnd)->exStyle = value;
    else if (index == GWL_STYLE)
        Rec(wnd)->style = value;
    return old;
}

BOOL IsWindowEnabled(HWND wnd) { return wnd != nullptr && Rec(wnd)->IsEnabled() ? TRUE : FALSE; }

HWND SetActiveWindow(HWND wnd) {
    HWND old = g_active;
    g_active = wnd;
    if (wnd != nullptr) Rec(wnd)->Activate();
    return old;
}

LRESULT SendMessageA(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (wnd == nullptr) return 0;
    const DWORD sender = GetCurrentThreadId();
    {
        std::unique_lock lock(g_sentLock);
        UtilityWindow* util = LiveUtilityWindow(wnd);
        if (util != nullptr && util->owner != std::this_thread::get_id()) {
            SentMessage sent{util, TMessage{msg, wParam, lParam, 0}, sender};
            g_sent.push_back(&sent);
            // The owner's main loop serves it too, not only its explicit message processing.
            if (QCoreApplication* app = QCoreApplication::instance())
                QMetaObject::invokeMethod(
                    app, [] { vcl::ServeSentMessages(); }, Qt::QueuedConnection);
            g_sentServed.wait(lock, [&] { return sent.served; });
            return sent.msg.Result;
        }
    }
    TMessage m{msg, wParam, lParam, 0};
    ServingOwnMessage own;
    Rec(wnd)->Dispatch(m);
    return m.Result;
}

DWORD InSendMessageEx(LPVOID) {
    if (t_serving.empty() || t_serving.back() == nullptr) return ISMEX_NOSEND;
    return t_serving.back()->replied ? ISMEX_SEND | ISMEX_REPLIED : ISMEX_SEND;
}

BOOL PostMessageA(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    std::lock_guard lock(g_sentLock);
    UtilityWindow* util = LiveUtilityWindow(wnd);
    if (util == nullptr) return FALSE;
    g_posted.push_back({util, TMessage{msg, wParam, lParam, 0}});
    // One dispatch per message, in the owner's main loop or its explicit message processing.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [] { vcl::DispatchPostedMessage(); }, Qt::QueuedConnection);
    return TRUE;
}

BOOL GetWindowRect(HWND wnd, RECT* rect) {
    if (wnd == nullptr || rect == nullptr) return FALSE;
    return Rec(wnd)->GetFrameRect(*rect) ? TRUE : FALSE;
}

BOOL SetWindowPos(HWND wnd, HWND, int x, int y, int cx, int cy, UINT flags) {
    if (wnd == nullptr) return FALSE;
    return Rec(wnd)->SetFramePos(x, y, cx, cy, flags) ? TRUE : FALSE;
}

BOOL SystemParametersInfoA(UINT action, UINT, void* param, UINT) {
    if (action != SPI_GETWORKAREA || param == nullptr) return FALSE;
    RECT* r = static_cast<RECT*>(param);
    if (g_workArea) {
        *r = *g_workArea;
        return TRUE;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return FALSE;
    QRect a = screen->availableGeometry();
    *r = RECT{a.left(), a.top(), a.left() + a.width(), a.top() + a.height()};
    return TRUE;
}
