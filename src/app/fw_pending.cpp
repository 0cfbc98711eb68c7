// Handlers whose features are not built yet: the buttons are there and do nothing.
#include "fw.h"

void TfrmMain::btnReloadClick(TObject*) {}
void TfrmMain::grdFileListClick(TObject*) {}
void TfrmMain::btnConfigClick(TObject*) {}
bool TfrmMain::FindFiles(int, const String&, TSearchRec&) { return false; }
void TfrmMain::SortFileList() {}
void TfrmMain::QuickSortRows(int, int, int) {}
