#include "settings_pending.h"

#include <fstream>

#include "U_Global.h"
#include "fw.h"

// Weak, so that the settings writer of U_FileAccess takes its place wherever both are linked.
__attribute__((weak)) bool WriteSettings() {
    std::ofstream out(frmMain->FIniFileName, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << ComPortNo;
    return true;
}
