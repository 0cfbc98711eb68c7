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

// A test that plays the far end of the line in its own process can step the clock instead, so
// that no outcome depends on how fast the machine runs either side: the clock then stands still
// except in Sleep, which moves it on by exactly its time, in the steps a gate allows. The gate
// makes the clock wait (in real time) for what the far end still owes the program, and stops it
// where the far end has something to do at a time of its own.
class ClockGate {
public:
    virtual ~ClockGate() = default;
    // Called on the sleeping thread while the clock reads `now`, on its way to `to`. Returns once
    // everything due up to `now` has happened, with the time the clock may move on to: `to`, or
    // the earlier time, after `now`, at which the gate must be asked again.
    virtual double Pass(double now, double to) = 0;
};
// Steps the clock through the gate from now on; nullptr lets it run in (scaled) real time again,
// on from where it stood. Time-outs of waits on handles and of serial transfers pass in (scaled)
// real time either way.
void SetClockGate(ClockGate* gate);
bool ClockStepped();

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
