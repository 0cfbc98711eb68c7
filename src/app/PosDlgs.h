// Placed dialogs: the shell's folder-browse dialog as a component that puts the dialog at its
// owner's client origin, in the middle of the desktop's work area or at a designed point, and in
// every case inside the work area.
#pragma once
#include <cstdint>

#include "vcl/classes.h"
#include "vcl/shellapi.h"

enum TDlgPosOption : std::uint8_t { dpDefault = 0, dpCenter = 1, dpDesigned = 2 };

class TDlgPosition : public TPersistent {
public:
    TDlgPosOption Option = dpDefault;
    // Screen point of the dialog's top-left corner for dpDesigned, and for dpDefault when the
    // owner is no control.
    std::int32_t X = 0;
    std::int32_t Y = 0;

protected:
    void AssignTo(TPersistent* Dest) override;
};

// Members of TFolderDlgOptions, one bit each.
enum TFolderDlgOption : std::uint8_t {
    bifReturnOnlyFSDirs = 1 << 0,
    bifReturnFSAncestors = 1 << 1,
    bifDontGoBelowDomain = 1 << 2,
    bifBrowseForComputer = 1 << 3,
    bifBrowseForPrinter = 1 << 4,
    bifStatusText = 1 << 5,
};
using TFolderDlgOptions = std::uint8_t;

// The flags of the shell's browse call for a set of options.
UINT FolderDlgShellFlags(TFolderDlgOptions options);

class TFolderDialogPos : public TComponent {
public:
    explicit TFolderDialogPos(TComponent* AOwner);
    ~TFolderDialogPos() override;

    // Shows the dialog modally: True when the user chose an item, FolderName then holding it.
    bool Execute();

    TDlgPosition* Position() const { return FPosition; }
    // Copies Value's settings into the owned position.
    void SetPosition(TDlgPosition* Value);

    bool SetProperty(const String& name, const vcl::DfmValue& value, const TEventRoot& root) override;

private:
    IMalloc* FMalloc = nullptr;
    char* FPathBuffer = nullptr;
    HWND FDialogWnd = nullptr;
    // The shell's current selection while the dialog is up (not owned); afterwards the chosen
    // item's list (owned) or none.
    LPITEMIDLIST FItemIDList = nullptr;
    LPITEMIDLIST FRootIDList = nullptr;
    std::int32_t FImageIndex = 0;

public:
    // In: the folder to preselect when InitialFolder is set. Out: the chosen folder.
    String FolderName;
    bool InitialFolder = false;
    TFolderDlgOptions Option = bifReturnOnlyFSDirs;
    String Title;

private:
    TDlgPosition* FPosition = nullptr;
    SHFILEINFOA FFileInfo;

public:
    TNotifyEvent OnClose;
    TNotifyEvent OnShow;
    TNotifyEvent OnSelChanged;
    TNotifyEvent OnInitialized;

protected:
    virtual void DoClose();
    virtual void DoShow();
    virtual void DoInitialized();
    virtual void DoSelChanged();

    friend int BrowseCallback(HWND Wnd, UINT Msg, LPARAM LParam, LPARAM Data);
};

// The shell's callback during TFolderDialogPos::Execute; Data is the component. Returns 0.
int BrowseCallback(HWND Wnd, UINT Msg, LPARAM LParam, LPARAM Data);

// Moves the dialog window as Position says, kept inside the desktop's work area.
void PlaceDialogWindow(HWND Wnd, const TDlgPosition* Position, TComponent* Owner);

// Makes TFolderDialogPos known to the form reader.
void RegisterPosDlgs();
