#include "settings_pending.h"

#include <fstream>

#include "U_Global.h"
#include "fw.h"

bool WriteSettings() {
    std::ofstream out(frmMain->FIniFileName, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << ComPortNo;
    return true;
}
