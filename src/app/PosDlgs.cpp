/*
 * Implements the folder-browse component. Form data sets its properties. Execute fills a
 * BROWSEINFOA and runs the shell's modal browse. BrowseCallback gets the component back from
 * lParam, then places the window, preselects a folder and fires events. The shell allocator from
 * the constructor owns the path buffer and the chosen item list.
 */
#include "PosDlgs.h"

#include "vcl/formdata.h"
#include "vcl/forms.h"

namespace {

// The shell flag of each member of TFolderDlgOptions.
struct OptionFlag {
    TFolderDlgOption member;
    const char* name;
    UINT flag;
};
constexpr OptionFlag kOptionFlags[] = {
    {bifReturnOnlyFSDirs, "bifReturnOnlyFSDirs", BIF_RETURNONLYFSDIRS},
    {bifReturnFSAncestors, "bifReturnFSAncestors", BIF_RETURNFSANCESTORS},
    {bifDontGoBelowDomain, "bifDontGoBelowDomain", BIF_DONTGOBELOWDOMAIN},
    {bifBrowseForComputer, "bifBrowseForComputer", BIF_BROWSEFORCOMPUTER},
    {bifBrowseForPrinter, "bifBrowseForPrinter", BIF_BROWSEFORPRINTER},
    {bifStatusText, "bifStatusText", BIF_STATUSTEXT},
};

// Builds the option bits from a set value. An empty set gives 0, and a name listed twice sets its
// bit again. A name not in kOptionFlags raises Exception, so a misspelt option stops the form
// read.
TFolderDlgOptions OptionsFromFormData(const vcl::DfmValue& value) {
    if (value.kind != vcl::DfmValue::Set) throw Exception("Form data: set expected");
    TFolderDlgOptions options = 0;
    for (const String& item : value.items) {
        bool known = false;
        for (const OptionFlag& f : kOptionFlags)
            if (item == f.name) {
                options |= f.member;
                known = true;
            }
        if (!known) throw Exception("Form data: no folder dialog option " + item);
    }
    return options;
}

// Any text other than the three names raises Exception naming it.
TDlgPosOption PosOptionFromFormData(const vcl::DfmValue& value) {
    const String& s = value.AsString();
    if (s == "dpDefault") return dpDefault;
    if (s == "dpCenter") return dpCenter;
    if (s == "dpDesigned") return dpDesigned;
    throw Exception("Form data: no dialog position " + s);
}

// Half of a difference, rounded towards the lower integer also when it is negative.
LONG FloorHalf(LONG d) { return d >= 0 ? d / 2 : -((-d + 1) / 2); }

}  // namespace

// For example, bifReturnOnlyFSDirs | bifStatusText (0x21) gives BIF_RETURNONLYFSDIRS |
// BIF_STATUSTEXT. Bits missing from the table are dropped.
UINT FolderDlgShellFlags(TFolderDlgOptions options) {
    UINT flags = 0;
    for (const OptionFlag& f : kOptionFlags)
        if (options & f.member) flags |= f.flag;
    return flags;
}

// ---- TDlgPosition

void TDlgPosition::AssignTo(TPersistent* Dest) {
    if (auto* d = dynamic_cast<TDlgPosition*>(Dest)) {
        d->Option = Option;
        d->X = X;
        d->Y = Y;
        return;
    }
    TPersistent::AssignTo(Dest);
}

// ---- TFolderDialogPos

TFolderDialogPos::TFolderDialogPos(TComponent* AOwner) : TComponent(AOwner), FPosition(new TDlgPosition) {
    // Without the allocator or its MAX_PATH path buffer, FMalloc stays null and Execute returns
    // false without showing anything.
    if (SHGetMalloc(&FMalloc) != S_OK) FMalloc = nullptr;
    if (FMalloc != nullptr) {
        FPathBuffer = static_cast<char*>(FMalloc->Alloc(MAX_PATH));
        if (FPathBuffer == nullptr) {
            FMalloc->Release();
            FMalloc = nullptr;
        }
    }
}

TFolderDialogPos::~TFolderDialogPos() {
    delete FPosition;
    if (FMalloc != nullptr) {
        if (FItemIDList != nullptr) FMalloc->Free(FItemIDList);
        FMalloc->Free(FPathBuffer);
        FMalloc->Release();
    }
}

void TFolderDialogPos::SetPosition(TDlgPosition* Value) { FPosition->Assign(Value); }

bool TFolderDialogPos::Execute() {
    if (FMalloc == nullptr) return false;
    // Frees the list kept from the previous run before this run replaces it.
    if (FItemIDList != nullptr) {
        FMalloc->Free(FItemIDList);
        FItemIDList = nullptr;
    }
    DoShow();

    char displayName[MAX_PATH + 1] = {};
    BROWSEINFOA bi;
    // The dialog's owner is the owner's window when the owner is a windowed control, else the
    // application window.
    auto* ownerWindow = dynamic_cast<TWinControl*>(Owner());
    bi.hwndOwner = ownerWindow != nullptr ? ownerWindow->Handle() : Application->Handle();
    bi.pidlRoot = FRootIDList;
    bi.pszDisplayName = displayName;
    bi.lpszTitle = Title.c_str();
    bi.ulFlags = FolderDlgShellFlags(Option);
    bi.lpfn = BrowseCallback;
    bi.lParam = reinterpret_cast<LPARAM>(this);
    LPITEMIDLIST chosen = SHBrowseForFolderA(&bi);

    // Overwrites the borrowed selection that the callback stored with the returned list. This
    // component now owns that list, or null on cancel.
    FItemIDList = chosen;
    bool result = chosen != nullptr;
    FDialogWnd = nullptr;
    // Before FolderName changes, so a handler still sees the folder the dialog opened with.
    DoClose();
    if (result) {
        SHGetFileInfoA(reinterpret_cast<LPCSTR>(FItemIDList), 0, &FFileInfo, sizeof FFileInfo,
                       SHGFI_PIDL | SHGFI_DISPLAYNAME | SHGFI_TYPENAME | SHGFI_ATTRIBUTES);
        // An item without a file-system path falls back to the display name the shell wrote.
        if (SHGetPathFromIDListA(FItemIDList, FPathBuffer))
            FolderName = FPathBuffer;
        else
            FolderName = displayName;
        FImageIndex = bi.iImage;
    }
    return result;
}

void TFolderDialogPos::DoClose() {
    if (OnClose) OnClose(this);
}

void TFolderDialogPos::DoShow() {
    if (OnShow) OnShow(this);
}

void TFolderDialogPos::DoInitialized() {
    if (OnInitialized) OnInitialized(this);
}

void TFolderDialogPos::DoSelChanged() {
    if (OnSelChanged) OnSelChanged(this);
}

// Position's sub-properties arrive as dotted names, and event names resolve through root. Other
// names go to TComponent::SetProperty, whose answer is returned.
bool TFolderDialogPos::SetProperty(const String& name, const vcl::DfmValue& value, const TEventRoot& root) {
    if (name == "FolderName")
        FolderName = value.AsString();
    else if (name == "InitialFolder")
        InitialFolder = value.AsBool();
    else if (name == "Option")
        Option = OptionsFromFormData(value);
    else if (name == "Title")
        Title = value.AsString();
    else if (name == "Position.Option")
        FPosition->Option = PosOptionFromFormData(value);
    else if (name == "Position.X")
        FPosition->X = value.AsInt();
    else if (name == "Position.Y")
        FPosition->Y = value.AsInt();
    else if (name == "OnClose")
        OnClose = root.FindNotifyEvent(value.AsString());
    else if (name == "OnShow")
        OnShow = root.FindNotifyEvent(value.AsString());
    else if (name == "OnInitialized")
        OnInitialized = root.FindNotifyEvent(value.AsString());
    else if (name == "OnSelChanged")
        OnSelChanged = root.FindNotifyEvent(value.AsString());
    else
        return TComponent::SetProperty(name, value, root);
    return true;
}

int BrowseCallback(HWND Wnd, UINT Msg, LPARAM LParam, LPARAM Data) {
    auto* dlg = reinterpret_cast<TFolderDialogPos*>(Data);
    switch (Msg) {
        case BFFM_INITIALIZED:
            // Placement comes first, so OnInitialized runs on a window already in place.
            PlaceDialogWindow(Wnd, dlg->FPosition, dlg->Owner());
            // With wParam TRUE the shell reads lParam as a path string, so FolderName must hold a
            // path here.
            if (dlg->InitialFolder)
                SendMessageA(Wnd, BFFM_SETSELECTIONA, TRUE,
                             reinterpret_cast<LPARAM>(dlg->FolderName.c_str()));
            dlg->FDialogWnd = Wnd;
            dlg->DoInitialized();
            break;
        case BFFM_SELCHANGED:
            // This selection belongs to the shell and is only borrowed. Execute replaces it with
            // the returned list before anything frees it.
            dlg->FItemIDList = reinterpret_cast<LPITEMIDLIST>(LParam);
            dlg->DoSelChanged();
            break;
        default:
            break;
    }
    return 0;
}

void PlaceDialogWindow(HWND Wnd, const TDlgPosition* Position, TComponent* Owner) {
    RECT WA;
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &WA, 0);
    RECT R;
    GetWindowRect(Wnd, &R);
    LONG W = R.right - R.left;
    LONG H = R.bottom - R.top;
    POINT P{Position->X, Position->Y};
    switch (Position->Option) {
        case dpDefault:
            // The dialog goes to the owner's client origin on screen. An owner that is no control
            // keeps Position's X and Y.
            if (auto* control = dynamic_cast<TControl*>(Owner)) P = control->ClientToScreen(POINT{0, 0});
            break;
        case dpCenter:
            // Example: a work area 0..1920 and a dialog 400 wide give 0 + FloorHalf(1520) = 760. A
            // dialog 1001 wide in an 800-wide area gives FloorHalf(-201) = -101.
            P.x = WA.left + FloorHalf(WA.right - WA.left - W);
            P.y = WA.top + FloorHalf(WA.bottom - WA.top - H);
            break;
        case dpDesigned:
            break;
    }
    // Left and top last: a dialog larger than the work area keeps its top-left corner visible.
    if (P.x + W > WA.right) P.x = WA.right - W;
    if (P.y + H > WA.bottom) P.y = WA.bottom - H;
    // For the 1001-wide dialog, the right check set P.x = 800 - 1001 = -201. This check then moves
    // it to 0, cutting off its right part instead of its left.
    if (P.x < WA.left) P.x = WA.left;
    if (P.y < WA.top) P.y = WA.top;
    SetWindowPos(Wnd, nullptr, P.x, P.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void RegisterPosDlgs() {
    // The name must match the class name in form data, or the reader cannot create the component.
    vcl::RegisterComponentClass("TFolderDialogPos",
                                [](TComponent* owner) { return new TFolderDialogPos(owner); });
}
