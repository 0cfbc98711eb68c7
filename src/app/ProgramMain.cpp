/*
 * Allows one running instance through a named mutex. A second start finds it and returns 0 at
 * once. The first runs the main form, then frees the shared state.
 */
#include "ProgramMain.h"

#include "U_Global.h"
#include "U_Radio.h"
#include "fw.h"
#include "win32/kernel.h"

int ProgramMain() {
    HANDLE running = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "KRB-264");
    if (running != nullptr) {
        CloseHandle(running);
        return 0;
    }
    // Kept until the process ends, which is what removes the mutex.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "KRB-264");

    Application->Initialize();
    Application->SetTitle("KRB264 for ZQV4100 Series");
    Application->CreateForm(frmMain);
    Application->Run();

    // Clean-up runs only after Run returns, once the main window has closed.
    ReleaseMutex(mutex);
    FinalizeGlobals();
    FinalizeRadio();
    return 0;
}
