// The main window: update-file list and preview, the buttons that start every action, the
// information text with the progress bar, and the status lamps. Other units reach the write's
// shared state (stop flag, time-out flag, key position) through frmMain.
#pragma once
#include "vcl/comctrls.h"
#include "vcl/extctrls.h"
#include "vcl/forms.h"
#include "vcl/grids.h"
#include "vcl/stdctrls.h"

// Declares the main form. Browse sets the current folder and reloads. Reload fills the grid with
// each matching file's name and date text and sorts it. Selecting a row previews that file in the
// memo and enables WRITE only when the preview was built. The private search and sort helpers
// serve Reload alone and share FSortTemp for swapping rows.
struct TSearchRec;
class TFolderDialogPos;

class TfrmMain : public TForm {
public:
    explicit TfrmMain(TComponent* AOwner);

    TPanel* Panel1 = nullptr;
    TStringGrid* grdFileList = nullptr;
    TButton* btnReload = nullptr;
    TButton* btnConfig = nullptr;
    TLabel* Label3 = nullptr;
    TButton* btnBrowse = nullptr;
    TLabel* Label2 = nullptr;
    TImage* Image1 = nullptr;
    TButton* btnWRITE = nullptr;
    TButton* btnClose = nullptr;
    TMemo* Memo1 = nullptr;
    TPanel* Panel7 = nullptr;
    TLabel* Label1 = nullptr;
    TProgressBar* ProgressBar = nullptr;
    TStatusBar* StatusBar1 = nullptr;
    TImage* imgGreen = nullptr;
    TImage* imgRed = nullptr;
    TImage* imgYellow = nullptr;
    TTimer* TimerCom = nullptr;
    TFolderDialogPos* FolderDlgPos = nullptr;
    TVistaAltFix* VistaAltFix1 = nullptr;
    TXPManifest* XPManifest1 = nullptr;

    // SortFileList creates and frees this list, so it exists only during that call. QuickSortRows
    // uses it to hold one row's cells during a swap, so it must not run outside SortFileList.
    TStringList* FSortTemp = nullptr;
    bool FStop = false;
    bool FTimedOut = false;
    // Reset to 0 each time a list row is selected.
    std::int32_t FKeyPos = 0;
    String FProductName;
    String FIniFileName;

    void FormCreate(TObject* Sender);
    void grdFileListMouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
    void btnConfigMouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
    void btnWRITEMouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
    void btnCloseMouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
    void Panel1MouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
    void btnCloseClick(TObject* Sender);
    void TimerComTimer(TObject* Sender);
    void btnReloadClick(TObject* Sender);
    void grdFileListClick(TObject* Sender);
    void btnWRITEClick(TObject* Sender);
    void btnBrowseClick(TObject* Sender);
    void btnConfigClick(TObject* Sender);

    void WndProc(TMessage& Message) override;

protected:
    void CreateParams(TCreateParams& Params) override;
    void BindFields() override;

private:
    void WMActivate(TMessage& Message);
    void WMSysCommand(TMessage& Message);
    void HideAppTaskbarButton();
    // Appends one row of name and date text per match after the last row. Returns whether anything
    // matched, and fixes the header row only then.
    bool FindFiles(int Attr, const String& Pattern, TSearchRec& SearchRec);
    void SortFileList();
    // Sorts rows Lo to Hi in descending byte order of column Col, swapping all columns so each row
    // stays whole.
    void QuickSortRows(int Lo, int Hi, int Col);
};

extern TfrmMain* frmMain;
