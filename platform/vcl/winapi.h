// Window-handle services of the Windows stand-in, acting on the VCL stand-in's windows: every
// form and windowed control has a handle (a WindowRecord), and so has the application object.
#pragma once
#include <cstdint>
#include <functional>

#include "win32/threads.h"  // POINT
#include "win32/types.h"

constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_QUERYENDSESSION = 0x0011;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_USER = 0x0400;
constexpr UINT PBM_SETBARCOLOR = WM_USER + 9;

constexpr WORD WA_INACTIVE = 0;
constexpr WORD WA_ACTIVE = 1;
constexpr WORD WA_CLICKACTIVE = 2;

constexpr WPARAM SC_MINIMIZE = 0xF020;
constexpr WPARAM SC_MAXIMIZE = 0xF030;
constexpr WPARAM SC_CLOSE = 0xF060;
constexpr WPARAM SC_RESTORE = 0xF120;

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_RESTORE = 9;

// Virtual-key codes; a letter or digit key has the code of its upper-case ASCII character.
constexpr WORD VK_BACK = 0x08;
constexpr WORD VK_TAB = 0x09;
constexpr WORD VK_RETURN = 0x0D;
constexpr WORD VK_SHIFT = 0x10;
constexpr WORD VK_CONTROL = 0x11;
constexpr WORD VK_MENU = 0x12;
constexpr WORD VK_ESCAPE = 0x1B;
constexpr WORD VK_SPACE = 0x20;
constexpr WORD VK_PRIOR = 0x21;
constexpr WORD VK_NEXT = 0x22;
constexpr WORD VK_END = 0x23;
constexpr WORD VK_HOME = 0x24;
constexpr WORD VK_LEFT = 0x25;
constexpr WORD VK_UP = 0x26;
constexpr WORD VK_RIGHT = 0x27;
constexpr WORD VK_DOWN = 0x28;
constexpr WORD VK_INSERT = 0x2D;
constexpr WORD VK_DELETE = 0x2E;
constexpr WORD VK_F1 = 0x70;

constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr LONG WS_EX_TOOLWINDOW = 0x00000080;
constexpr LONG WS_EX_APPWINDOW = 0x00040000;

constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOACTIVATE = 0x0010;

constexpr UINT SPI_GETWORKAREA = 0x0030;

struct RECT {
    LONG left = 0, top = 0, right = 0, bottom = 0;
};

// A message as the VCL hands it to a window's handlers.
struct TMessage {
    UINT Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    LRESULT Result = 0;
    WORD WParamLo() const { return static_cast<WORD>(WParam & 0xFFFF); }
};

namespace vcl {
// What a handle stands for. Forms, windowed controls and the application object implement it.
class WindowRecord {
public:
    virtual ~WindowRecord() = default;
    virtual void Dispatch(TMessage& msg) = 0;
    virtual void SetShown(int cmd) = 0;  // ShowWindow's effect
    virtual bool IsShown() const = 0;
    virtual bool IsEnabled() const = 0;
    virtual void Activate() = 0;
    // The frame's rectangle on the screen, and moving it (SetWindowPos); windows that are never
    // placed by handle keep the refusals.
    virtual bool GetFrameRect(RECT&) const { return false; }
    virtual bool SetFramePos(int /*x*/, int /*y*/, int /*cx*/, int /*cy*/, UINT /*flags*/) { return false; }
    LONG exStyle = 0;
    LONG style = 0;
    // Whether the desktop shows a taskbar entry for this window: shown, and either an
    // application window or not a tool window.
    bool HasTaskbarEntry() const {
        return IsShown() && ((exStyle & WS_EX_APPWINDOW) != 0 || (exStyle & WS_EX_TOOLWINDOW) == 0);
    }
};
// The window that SetActiveWindow made active last (nullptr before any call).
HWND ActiveWindowHandle();
// The desktop's work area that SPI_GETWORKAREA reports: the primary screen's available area,
// unless a test has set one of its own (nullptr returns to the screen's).
void SetWorkArea(const RECT* area);
// Runs the messages that other threads have sent (SendMessageA) to the calling thread's utility
// windows, oldest first. The application's message processing and main loop call it; a wait that
// must not process other messages may call it alone, so that a sender never waits for it in vain.
void ServeSentMessages();
// The same for the messages that thread `threadId` sent alone; the others wait for a later serving.
void ServeSentMessagesFrom(DWORD threadId);
// Answers (with 0) every sent message that the calling thread is serving now, so that their senders
// go on although the handlers have not returned yet, as ReplyMessage does for one message. A wait
// inside a handler for something that a sender must do first would otherwise never end.
void ReplyToSenders();
// The same for the messages that thread `threadId` sent (GetCurrentThreadId) alone: the wait lets
// go the one sender it waits for, and every other stays blocked until its handler returns.
void ReplyToSender(DWORD threadId);
// A sent message that its window procedure has kept unanswered (KeepReply); 0 stands for none.
using KeptMessage = std::uint64_t;
// Keeps the sender of the message that the calling thread serves now waiting after the window
// procedure returns, so that the message can be handled later, from the message loop, with its
// sender still blocked (HandleKept). ReplyToSenders and ReplyToSender let a kept sender go as they
// do the senders being served, and deallocating the window answers it. 0, keeping nothing, outside
// a message sent from another thread or once its sender has been answered.
KeptMessage KeepReply();
// Runs `handle` as the handling of a kept message, which is served meanwhile as if it had just
// come (InSendMessageEx, the replies); its sender is answered with 0 when `handle` returns or
// throws, unless it was let go before. A message whose sender has been answered, or 0, only runs
// `handle`.
void HandleKept(KeptMessage kept, const std::function<void()>& handle);
// Dispatches the oldest message posted (PostMessageA) to one of the calling thread's utility
// windows, if any. PostMessageA arranges one call per message in the owner's event processing, so
// the main loop and the application's message processing run them, a wait that serves only sent
// messages never does.
void DispatchPostedMessage();
}  // namespace vcl

// The component library's utility window: no picture, only a window procedure. It belongs to the
// thread that allocates it; SendMessageA from another thread waits until that thread has served
// the message (see vcl::ServeSentMessages). Deallocating it answers the messages still waiting with 0.
using TWndMethod = std::function<void(TMessage& msg)>;
HWND AllocateHWnd(TWndMethod method);
void DeallocateHWnd(HWND wnd);
// What a window gives for a message it leaves to the system: TRUE for WM_QUERYENDSESSION (it lets
// the session end), 0 for everything else.
LRESULT DefWindowProcA(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);

BOOL ShowWindow(HWND wnd, int cmd);
LONG GetWindowLongA(HWND wnd, int index);
LONG SetWindowLongA(HWND wnd, int index, LONG value);
BOOL IsWindowEnabled(HWND wnd);
HWND SetActiveWindow(HWND wnd);
LRESULT SendMessageA(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Whether the message that the calling thread handles now came from another thread's SendMessageA
// (ISMEX_SEND), and whether its sender has been answered already (ISMEX_REPLIED); ISMEX_NOSEND
// outside such a message. The argument is reserved (nullptr), as on Windows.
constexpr DWORD ISMEX_NOSEND = 0x0;
constexpr DWORD ISMEX_SEND = 0x1;
constexpr DWORD ISMEX_REPLIED = 0x8;
DWORD InSendMessageEx(LPVOID reserved);
// Queues a message for a utility window and returns at once; the window's own thread runs it later
// in its message processing, posted messages in the order they were posted. FALSE for a handle that
// is no live utility window. Deallocating the window drops what is still queued for it.
BOOL PostMessageA(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL GetWindowRect(HWND wnd, RECT* rect);
BOOL SetWindowPos(HWND wnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
// Only SPI_GETWORKAREA, into a RECT at param.
BOOL SystemParametersInfoA(UINT action, UINT uiParam, void* param, UINT winIni);
