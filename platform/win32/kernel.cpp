#include "win32/kernel.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace win32 {
namespace {
std::atomic<double> g_scale{1.0};
const auto g_start = std::chrono::steady_clock::now();
// The scaled time at which the scale last changed, and the real time of that change, so that a
// change of scale never makes the clock jump backwards.
std::atomic<double> g_baseScaled{0.0};
std::atomic<double> g_baseReal{0.0};
thread_local DWORD t_lastError = 0;
// The gate of a stepped clock, and where that clock stands.
std::atomic<ClockGate*> g_gate{nullptr};
std::atomic<double> g_stepped{0.0};

double RealNowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g_start).count();
}

// Threads that sleep at once share the time they sleep, so the clock only ever moves forwards.
void StepTo(double t) {
    double now = g_stepped;
    while (now < t && !g_stepped.compare_exchange_weak(now, t)) {
    }
}

// Moves a stepped clock on by ms: it halts wherever the gate has something to do, and the sleep
// ends only once everything due by its end has happened.
void StepClock(ClockGate& gate, DWORD ms) {
    double now = g_stepped;
    const double end = now + ms;
    for (;;) {
        const double next = gate.Pass(now, end);
        if (now >= end) return;
        now = next > now && next < end ? next : end;
        StepTo(now);
    }
}
}  // namespace

HANDLE MakeHandle(KernelObject* obj) { return static_cast<HANDLE>(obj); }

void SetTimeScale(double scale) {
    if (!(scale > 0)) scale = 1.0;
    double now = ScaledNowMs();
    g_baseReal = RealNowMs();
    g_baseScaled = now;
    g_scale = scale;
}

double TimeScale() { return g_scale; }

double ScaledNowMs() {
    if (g_gate.load() != nullptr) return g_stepped;
    return g_baseScaled + (RealNowMs() - g_baseReal) * g_scale;
}

double RealMsFor(double scaledMs) { return scaledMs / g_scale; }

void SetClockGate(ClockGate* gate) {
    if (gate != nullptr) {
        // On a whole millisecond, so that sleeps of whole milliseconds add up exactly.
        if (g_gate.load() == nullptr) g_stepped = std::ceil(ScaledNowMs());
    } else if (g_gate.load() != nullptr) {
        g_baseReal = RealNowMs();
        g_baseScaled = g_stepped.load();
    }
    g_gate = gate;
}

bool ClockStepped() { return g_gate.load() != nullptr; }

void SetLastError(DWORD code) { t_lastError = code; }

}  // namespace win32

BOOL CloseHandle(HANDLE h) {
    auto* obj = static_cast<win32::KernelObject*>(h);
    if (obj == nullptr || h == INVALID_HANDLE_VALUE) {
        win32::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete obj;
    return TRUE;
}

void Sleep(DWORD ms) {
    if (win32::ClockGate* gate = win32::g_gate.load()) {
        win32::StepClock(*gate, ms);
        return;
    }
    double real = win32::RealMsFor(ms);
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(real));
}

DWORD GetTickCount() { return static_cast<DWORD>(static_cast<std::uint64_t>(win32::ScaledNowMs())); }

DWORD GetLastError() { return win32::t_lastError; }
