#include "fw.h"

#include <exception>
#include <functional>
#include <vector>

#include "PosDlgs.h"
#include "U_About.h"
#include "U_Global.h"
#include "U_Message.h"
#include "U_Radio.h"
#include "update_file/U_FileAccess.h"

TfrmMain* frmMain = nullptr;

namespace {
const char* const kWriteHint =
    "When you click on this button, the firmware writing process begins.\r\n"
    "Before clicking on the button, follow the steps below.\r\n"
    "1. Disconnect the DC cable.\r\n"
    "2. Connect a D-sub 9 pin straight cable.\r\n"
    "3. Connect the DC cable while pressing [UP] and [DOWN] button.";
}  // namespace

TfrmMain::TfrmMain(TComponent* AOwner) : TForm(AOwner, "TfrmMain") {
    // Registered here: a registration of its own could be left out of the program by the linker.
    RegisterPosDlgs();
    PublishEvent("FormCreate", [this](TObject* s) { FormCreate(s); });
    PublishEvent("btnCloseClick", [this](TObject* s) { btnCloseClick(s); });
    PublishEvent("TimerComTimer", [this](TObject* s) { TimerComTimer(s); });
    PublishEvent("btnReloadClick", [this](TObject* s) { btnReloadClick(s); });
    PublishEvent("grdFileListClick", [this](TObject* s) { grdFileListClick(s); });
    PublishEvent("btnWRITEClick", [this](TObject* s) { btnWRITEClick(s); });
    PublishEvent("btnBrowseClick", [this](TObject* s) { btnBrowseClick(s); });
    PublishEvent("btnConfigClick", [this](TObject* s) { btnConfigClick(s); });
    PublishMouseMove("grdFileListMouseMove",
                     [this](TObject* s, TShiftState sh, int x, int y) { grdFileListMouseMove(s, sh, x, y); });
    PublishMouseMove("btnConfigMouseMove",
                     [this](TObject* s, TShiftState sh, int x, int y) { btnConfigMouseMove(s, sh, x, y); });
    PublishMouseMove("btnWRITEMouseMove",
                     [this](TObject* s, TShiftState sh, int x, int y) { btnWRITEMouseMove(s, sh, x, y); });
    PublishMouseMove("btnCloseMouseMove",
                     [this](TObject* s, TShiftState sh, int x, int y) { btnCloseMouseMove(s, sh, x, y); });
    PublishMouseMove("Panel1MouseMove",
                     [this](TObject* s, TShiftState sh, int x, int y) { Panel1MouseMove(s, sh, x, y); });
}

void TfrmMain::BindFields() {
    BindField(Panel1, "Panel1");
    BindField(grdFileList, "grdFileList");
    BindField(btnReload, "btnReload");
    BindField(btnConfig, "btnConfig");
    BindField(Label3, "Label3");
    BindField(btnBrowse, "btnBrowse");
    BindField(Label2, "Label2");
    BindField(Image1, "Image1");
    BindField(btnWRITE, "btnWRITE");
    BindField(btnClose, "btnClose");
    BindField(Memo1, "Memo1");
    BindField(Panel7, "Panel7");
    BindField(Label1, "Label1");
    BindField(ProgressBar, "ProgressBar");
    BindField(StatusBar1, "StatusBar1");
    BindField(imgGreen, "imgGreen");
    BindField(imgRed, "imgRed");
    BindField(imgYellow, "imgYellow");
    BindField(TimerCom, "TimerCom");
    BindField(FolderDlgPos, "FolderDlgPos");
    BindField(VistaAltFix1, "VistaAltFix1");
    BindField(XPManifest1, "XPManifest1");
}

// A step that fails does not end the set-up: the steps behind it still run, so that the window
// always ends with the port label naming ComPortNo, the timer set, the green lamp and one taskbar
// entry. Each failure is shown once the window is set up, one box each, in the order of the steps.
void TfrmMain::FormCreate(TObject* Sender) {
    std::vector<std::exception_ptr> failures;
    auto step = [&failures](const std::function<void()>& body) {
        try {
            body();
        } catch (...) {
            failures.push_back(std::current_exception());
        }
    };

    new TVistaAltFix(this);

    // A failed version read leaves the texts empty, as a program without a version resource has.
    String N, V;
    step([&] {
        GetVersionString(9, N);
        GetVersionString(10, V);
    });
    // The version service counts the value's terminating NUL; it is not part of the text.
    if (!N.empty()) N.pop_back();
    if (!V.empty()) V.pop_back();
    FProductName = N;
    Label2->SetCaption(N + " Ver." + V);
    frmMain->SetCaption(N + " for ZQV4100 Series");
    FIniFileName = N + ".ini";

    grdFileList->SetCell(0, 0, "ZRB File");
    grdFileList->SetCell(1, 0, "Date");
    btnWRITE->SetEnabled(false);

    CurrentFolder = GetCurrentDir();
    StatusBar1->SetPanelText(0, CurrentFolder);

    step([&] { btnReloadClick(Sender); });

    // First start, or a settings file that cannot be opened: the first port among COM1 to COM10
    // that opens is taken and saved; none leaves 0 and no file, so the next start searches again.
    // A file that opens but cannot be read is no first start: it is neither searched nor rewritten.
    step([&] {
        if (ReadSettings()) return;
        ComPortNo = 0;
        for (std::int32_t n = 1; n <= 10; ++n) {
            if (ProbePort(n)) {
                ComPortNo = n;
                WriteSettings();
                break;
            }
        }
    });

    Label3->SetCaption("COM Port:COM" + IntToStr(ComPortNo));
    TimerCom->SetInterval(500);
    SetLamp(LampReady);
    HideAppTaskbarButton();
    for (const std::exception_ptr& failure : failures) Guard([&] { std::rethrow_exception(failure); });
}

void TfrmMain::grdFileListMouseMove(TObject*, TShiftState, int, int) {
    Label1->SetCaption("Choose the file which should written.");
}

void TfrmMain::btnConfigMouseMove(TObject*, TShiftState, int, int) {
    Label1->SetCaption("Select the COM port which is connected to the radio.");
}

void TfrmMain::btnWRITEMouseMove(TObject*, TShiftState, int, int) { Label1->SetCaption(kWriteHint); }

void TfrmMain::btnCloseMouseMove(TObject*, TShiftState, int, int) {
    Label1->SetCaption("Exit from the program.");
}

void TfrmMain::Panel1MouseMove(TObject*, TShiftState, int, int) { Label1->SetCaption(""); }

void TfrmMain::btnCloseClick(TObject*) { frmMain->Close(); }

void TfrmMain::TimerComTimer(TObject*) {
    TimerCom->SetEnabled(false);
    FTimedOut = true;
}

void TfrmMain::CreateParams(TCreateParams& Params) {
    TForm::CreateParams(Params);
    Params.ExStyle = (Params.ExStyle & ~WS_EX_TOOLWINDOW) | WS_EX_APPWINDOW;
}

// The main window carries the program's one taskbar entry; the application's window gives its up.
void TfrmMain::HideAppTaskbarButton() {
    HWND app = Application->Handle();
    ShowWindow(app, SW_HIDE);
    SetWindowLongA(app, GWL_EXSTYLE,
                   (GetWindowLongA(app, GWL_EXSTYLE) & ~WS_EX_APPWINDOW) | WS_EX_TOOLWINDOW);
    ShowWindow(app, SW_SHOW);
}

void TfrmMain::WndProc(TMessage& Message) {
    switch (Message.Msg) {
        case WM_ACTIVATE:
            WMActivate(Message);
            break;
        case WM_SYSCOMMAND:
            WMSysCommand(Message);
            break;
        default:
            TForm::WndProc(Message);
    }
}

void TfrmMain::WMSysCommand(TMessage& Message) {
    switch (Message.WParam & 0xFFF0) {
        case SC_MINIMIZE:
            ShowWindow(Handle(), SW_MINIMIZE);
            Message.Result = 0;
            break;
        case SC_RESTORE:
            ShowWindow(Handle(), SW_RESTORE);
            Message.Result = 0;
            break;
        default:
            TForm::WndProc(Message);
    }
}

// While a write runs or a box is up the main window is disabled; activating it then must not
// make it the active window.
void TfrmMain::WMActivate(TMessage& Message) {
    if (Message.WParamLo() == WA_ACTIVE && !IsWindowEnabled(Handle())) {
        SetActiveWindow(Application->Handle());
        Message.Result = 0;
        return;
    }
    TForm::WndProc(Message);
}
