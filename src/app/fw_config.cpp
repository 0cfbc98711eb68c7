// The Configure button: runs the Configuration dialog and applies a changed port.
#include "U_Config.h"
#include "U_Global.h"
#include "fw.h"
#include "update_file/U_FileAccess.h"

void TfrmMain::btnConfigClick(TObject*) {
    // The dialog goes with the handler, however it ends.
    struct FreeDialog {
        ~FreeDialog() { FreeAndNil(frmConfig); }
    } freeDialog;
    Application->CreateForm(frmConfig);
    frmConfig->FPortNo = ComPortNo;
    if (frmConfig->ShowModal() == mrOk && frmConfig->FPortNo != ComPortNo) {
        ComPortNo = frmConfig->FPortNo;
        // The label first: a save that raises (a full disk) must not leave it naming the old
        // port while the write uses the new one.
        Label3->SetCaption("COM Port:COM" + IntToStr(ComPortNo));
        WriteSettings();
    }
}
