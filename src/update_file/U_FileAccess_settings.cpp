// The settings file: the one number of the COM port, as decimal text without a line end, in the
// file the main window names, in the current directory.
#include "U_Global.h"
#include "fw.h"
#include "update_file/U_FileAccess.h"
#include "vcl/textfile.h"

bool ReadSettings() {
    TextFile F;
    AssignFile(F, frmMain->FIniFileName);
    if (TryReset(F) != 0) return false;
    String Line;
    ReadLn(F, Line);
    std::int32_t Value;
    // A first line that is no number selects COM1; the file keeps it until the next save.
    ComPortNo = TryStrToInt(Line, Value) ? Value : 1;
    CloseFile(F);
    return true;
}

bool WriteSettings() {
    TextFile F;
    AssignFile(F, frmMain->FIniFileName);
    if (TryRewrite(F) != 0) return false;
    Write(F, IntToStr(ComPortNo));
    CloseFile(F);
    return true;
}
