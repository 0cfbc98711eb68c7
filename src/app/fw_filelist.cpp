// The main window's update-file list: the search of the current folder, the two-key sort of the
// rows and the preview of the selected file.
#include "U_Global.h"
#include "fw.h"
#include "update_file/U_FileAccess.h"
#include "vcl/datetime.h"
#include "vcl/filesearch.h"

namespace {
const char* const kFilePattern = "KM317_V????.ZRB";
}  // namespace

void TfrmMain::btnReloadClick(TObject* Sender) {
    TSearchRec SearchRec;
    String Pattern = CurrentFolder;
    // A root folder already ends in the separator.
    if (Pattern.empty() || Pattern.back() != PathDelim) Pattern += PathDelim;
    Pattern += kFilePattern;
    SelectedFile = "";
    // One row left: the grid turns the header into an ordinary row, the current one.
    grdFileList->SetRowCount(1);
    btnWRITE->SetEnabled(FindFiles(faAnyFile, Pattern, SearchRec));
    SortFileList();
    grdFileListClick(Sender);
}

bool TfrmMain::FindFiles(int Attr, const String& Pattern, TSearchRec& SearchRec) {
    if (FindFirst(Pattern, Attr, SearchRec) != 0) return false;
    do {
        int r = grdFileList->RowCount();
        grdFileList->SetCell(0, r, SearchRec.Name);
        grdFileList->SetCell(1, r, FormatDateTime("", FileDateToDateTime(SearchRec.Time)));
        grdFileList->SetRowCount(r + 1);
    } while (FindNext(SearchRec) == 0);
    FindClose(SearchRec);
    grdFileList->SetFixedRows(1);
    return true;
}

// Newest date text first; rows with the same date text by name. Both keys compare as bytes, so
// the order is chronological only where the locale's date and time texts are.
void TfrmMain::SortFileList() {
    int Last = grdFileList->RowCount() - 1;
    if (Last < 1) return;
    FSortTemp = new TStringList;
    try {
        QuickSortRows(1, Last, 1);
        int RunStart = 1;
        for (int r = 2; r <= Last + 1; ++r) {
            if (r <= Last && CompareStr(grdFileList->Cell(1, r), grdFileList->Cell(1, RunStart)) == 0)
                continue;
            if (r - 1 > RunStart) QuickSortRows(RunStart, r - 1, 0);
            RunStart = r;
        }
    } catch (...) {
        FreeAndNil(FSortTemp);
        throw;
    }
    FreeAndNil(FSortTemp);
}

void TfrmMain::QuickSortRows(int Lo, int Hi, int Col) {
    const String Pivot = grdFileList->Cell(Col, (Lo + Hi) / 2);
    int i = Lo, j = Hi;
    do {
        while (CompareStr(grdFileList->Cell(Col, i), Pivot) > 0) ++i;
        while (CompareStr(Pivot, grdFileList->Cell(Col, j)) > 0) --j;
        if (i <= j) {
            int Cols = grdFileList->ColCount();
            FSortTemp->Clear();
            for (int c = 0; c < Cols; ++c) FSortTemp->Add(grdFileList->Cell(c, i));
            for (int c = 0; c < Cols; ++c) grdFileList->SetCell(c, i, grdFileList->Cell(c, j));
            for (int c = 0; c < Cols; ++c) grdFileList->SetCell(c, j, FSortTemp->Get(c));
            ++i;
            --j;
        }
    } while (i <= j);
    if (Lo < j) QuickSortRows(Lo, j, Col);
    if (i < Hi) QuickSortRows(i, Hi, Col);
}

void TfrmMain::grdFileListClick(TObject*) {
    SelectedFile = grdFileList->Cell(0, grdFileList->Row());
    Memo1->Lines()->Clear();
    FKeyPos = 0;
    // Only these two spellings are previewed, although the search lists any letter case.
    if (SelectedFile.rfind("KM317", 0) != 0 && SelectedFile.rfind("km317", 0) != 0) return;
    // WRITE is offered only for a file whose preview was built: one without a header record, or
    // one that cannot be read or built, would fail at the write with an error naming the port.
    // The list goes with the selection also when the file fails to read: none is left behind for
    // the next selection to lose.
    bool Previewed = false;
    try {
        if (ReadFileHeader(SelectedFile)) {
            Memo1->Lines()->AddStrings(*HeaderList);
            Memo1->Lines()->Add(MakeChecksumText());
            Previewed = true;
        }
    } catch (...) {
        FreeAndNil(HeaderList);
        btnWRITE->SetEnabled(false);
        throw;
    }
    FreeAndNil(HeaderList);
    btnWRITE->SetEnabled(Previewed);
}
