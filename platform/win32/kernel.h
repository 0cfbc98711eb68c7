// Kernel services of the Windows stand-in: handle objects with CloseHandle, the clock that Sleep,
// GetTickCount and the VCL's timers share, GetLastError, and the named mutex.
#pragma once
#include "win32/types.h"

namespace win32 {

// Every object reachable through a HANDLE derives from this; CloseHandle deletes it.
class KernelObject {
public:
    virtual ~KernelObject() = default;
};

// Wraps an object into a handle the caller owns until CloseHandle.
HANDLE MakeHandle(KernelObject* obj);
// The object behind a handle, or nullptr when the handle is not a live one of type T.
template <class T>
T* HandleObject(HANDLE h) {
    return dynamic_cast<T*>(static_cast<KernelObject*>(h == INVALID_HANDLE_VALUE ? nullptr : h));
}

// The stand-in's clock. Tests may run it faster than real time: with a scale of s, Sleep(ms)
// sleeps ms/s real milliseconds and GetTickCount advances s times as fast, and the VCL's timers
// follow the same scale, so long protocol waits keep their order but take little real time.
void SetTimeScale(double scale);
double TimeScale();
// Milliseconds of scaled time since the process started, with sub-millisecond precision.
double ScaledNowMs();
// Converts a scaled duration into the real one, in milliseconds.
double RealMsFor(double scaledMs);

void SetLastError(DWORD code);

}  // namespace win32

BOOL CloseHandle(HANDLE h);
void Sleep(DWORD ms);
DWORD GetTickCount();
DWORD GetLastError();

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_NOT_OWNER = 288;
constexpr DWORD ERROR_BAD_FORMAT = 11;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;

// Named mutex: a per-user lock that disappears when the holding process ends.
constexpr DWORD MUTEX_ALL_ACCESS = 0x1F0001;
struct SECURITY_ATTRIBUTES;
HANDLE OpenMutexA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name);
HANDLE CreateMutexA(SECURITY_ATTRIBUTES* attributes, BOOL initialOwner, LPCSTR name);
BOOL ReleaseMutex(HANDLE mutex);
