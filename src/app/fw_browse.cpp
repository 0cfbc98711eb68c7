// The Browse button of the main window: the user picks the folder of update files.
#include "PosDlgs.h"
#include "U_Global.h"
#include "fw.h"

void TfrmMain::btnBrowseClick(TObject* Sender) {
    FolderDlgPos->FolderName = CurrentFolder;
    if (!FolderDlgPos->Execute()) return;
    // The files of the list are opened by bare name, so the folder must be current first.
    if (!SetCurrentDir(FolderDlgPos->FolderName)) return;
    CurrentFolder = FolderDlgPos->FolderName;
    StatusBar1->SetPanelText(0, CurrentFolder);
    btnReloadClick(Sender);
}
