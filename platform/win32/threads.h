// Kernel objects of the Windows stand-in that threads share: events, critical sections, threads
// with their message queues, and fixed global memory blocks. Waits follow the stand-in's clock.
#pragma once
#include <cstddef>

#include "win32/kernel.h"

constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 0x102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;

// Events. An auto-reset event lets exactly one waiter through per SetEvent.
HANDLE CreateEventA(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// Waits for an event or for a thread to end; `ms` in the stand-in's scaled milliseconds.
DWORD WaitForSingleObject(HANDLE object, DWORD ms);

// A recursive lock, as on Windows; the caller owns the structure, Initialize/Delete its lock.
struct CRITICAL_SECTION {
    void* impl = nullptr;
};
void InitializeCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);

// Threads. A thread's message queue exists from CreateThread on (on Windows only from its first
// message call), so a message posted before the thread has run is never lost.
using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);
constexpr DWORD CREATE_SUSPENDED = 0x4;
constexpr DWORD STILL_ACTIVE = 0x103;
HANDLE CreateThread(SECURITY_ATTRIBUTES* attributes, std::size_t stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creationFlags, LPDWORD threadId);
// Starts a suspended thread; returns the previous suspend count (1), 0 for a running one.
DWORD ResumeThread(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
DWORD GetCurrentThreadId();

// Thread messages.
struct POINT {
    LONG x;
    LONG y;
};
struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
constexpr UINT PM_NOREMOVE = 0x0;
constexpr UINT PM_REMOVE = 0x1;
// Fails (ERROR_INVALID_THREAD_ID) when the thread has no queue: never made, or ended.
BOOL PostThreadMessageA(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);
// Only thread messages exist here: a window filter other than none matches nothing.
BOOL PeekMessageA(MSG* msg, HWND wnd, UINT filterMin, UINT filterMax, UINT removeMsg);
// Returns once a message has arrived that no PeekMessageA has seen yet.
BOOL WaitMessage();

// Fixed global memory: the handle is the block's address.
using HGLOBAL = void*;
constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_ZEROINIT = 0x0040;
HGLOBAL GlobalAlloc(UINT flags, std::size_t bytes);
// Returns nullptr once the block is freed.
HGLOBAL GlobalFree(HGLOBAL block);
