#include "vcl/winapi.h"

#include <QGuiApplication>
#include <QScreen>

#include <optional>

namespace {
vcl::WindowRecord* Rec(HWND h) { return static_cast<vcl::WindowRecord*>(h); }
HWND g_active = nullptr;
std::optional<RECT> g_workArea;
}  // namespace

void vcl::SetWorkArea(const RECT* area) {
    if (area != nullptr) g_workArea = *area;
    else g_workArea.reset();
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
    if (index == GWL_EXSTYLE) Rec(wnd)->exStyle = value;
    else if (index == GWL_STYLE) Rec(wnd)->style = value;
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
    TMessage m{msg, wParam, lParam, 0};
    Rec(wnd)->Dispatch(m);
    return m.Result;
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
