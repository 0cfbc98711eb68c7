/*
 * Named-mutex calls that do nothing: open and create return null, and release always succeeds.
 */
#include "win32/kernel.h"
HANDLE OpenMutexA(DWORD, BOOL, LPCSTR) { return nullptr; }
HANDLE CreateMutexA(SECURITY_ATTRIBUTES*, BOOL, LPCSTR) { return nullptr; }
BOOL ReleaseMutex(HANDLE) { return TRUE; }
