// The program's main window as a user meets it: texts, hints, lamp, timer, taskbar, boxes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include "U_Global.h"
#include "U_Message.h"
#include "U_Radio.h"
#include "fw.h"
#include "main_window_env.h"
#include "vcl/dialogs.h"
#include "win32/kernel.h"

namespace {

auto* const env = MainWindowEnv::Register("krb264-shell-");

void MoveMouseOver(TControl* c) {
    QWidget* w = c->Widget();
    QPointF p(3, 3);
    QMouseEvent e(QEvent::MouseMove, p, w->mapToGlobal(p), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

TEST(MainWindow, ShowsProductNameAndVersionFromTheResource) {
    EXPECT_EQ(frmMain->Caption(), "KRB264 for ZQV4100 Series");
    EXPECT_EQ(frmMain->Label2->Caption(), "KRB264 Ver.1.01");
    EXPECT_EQ(frmMain->FIniFileName, "KRB264.ini");
    EXPECT_EQ(frmMain->FProductName, "KRB264");
    EXPECT_EQ(frmMain->Label3->Caption(), "COM Port:COM" + IntToStr(ComPortNo));
    EXPECT_EQ(frmMain->grdFileList->Cell(0, 0), "ZRB File");
    EXPECT_EQ(frmMain->grdFileList->Cell(1, 0), "Date");
    EXPECT_EQ(frmMain->StatusBar1->Panel(0).Text, env->folder.string());
    EXPECT_EQ(CurrentFolder, env->folder.string());
    EXPECT_TRUE(frmMain->Visible());
    EXPECT_EQ(frmMain->ClientWidth(), 617);
    EXPECT_EQ(frmMain->ClientHeight(), 397);
}

TEST(MainWindow, GreenLampAloneAfterStart) {
    EXPECT_TRUE(frmMain->imgGreen->Visible());
    EXPECT_FALSE(frmMain->imgRed->Visible());
    EXPECT_FALSE(frmMain->imgYellow->Visible());
    EXPECT_EQ(frmMain->imgGreen->Picture().Width, 16);
    EXPECT_EQ(frmMain->Image1->Picture().Width, 141);
    EXPECT_EQ(frmMain->Image1->Picture().Height, 24);
}

TEST(MainWindow, TimerSwitchesItselfOffAndSetsTimedOut) {
    // The first tick comes half a second after start; wait for it without guessing its time.
    QElapsedTimer t;
    t.start();
    while (!frmMain->FTimedOut && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_TRUE(frmMain->FTimedOut);
    EXPECT_FALSE(frmMain->TimerCom->Enabled());
    EXPECT_EQ(frmMain->TimerCom->Interval(), 500u);
}

// The clock that tests step: it moves only in Sleep, halting where the gate asks, and a timer
// ticks at the first pass of the message loop once its interval has passed on it.
class SteppedClock : public ::testing::Test, protected win32::ClockGate {
protected:
    void SetUp() override {
        win32::SetClockGate(this);
        start_ = GetTickCount();
    }
    void TearDown() override { win32::SetClockGate(nullptr); }
    double Pass(double now, double to) override {
        asked_.push_back({now - start_, to - start_});
        return halt_ > now ? std::min(halt_, to) : to;
    }
    DWORD start_ = 0;
    double halt_ = 0;                               // where the gate stops the clock, once
    std::vector<std::pair<double, double>> asked_;  // the gate's calls, from the start
};

TEST_F(SteppedClock, SleepMovesItByExactlyItsTimeThroughEveryHaltOfTheGate) {
    halt_ = start_ + 300;
    Application->ProcessMessages();
    EXPECT_EQ(GetTickCount(), start_);
    Sleep(490);
    EXPECT_EQ(GetTickCount() - start_, 490u);
    // The gate is asked again at the halt, and at the end before the sleep returns.
    EXPECT_EQ(asked_, (std::vector<std::pair<double, double>>{{0, 490}, {300, 490}, {490, 490}}));
    win32::SetClockGate(nullptr);
    EXPECT_GE(GetTickCount() - start_, 490u);  // real time goes on from there
}

TEST_F(SteppedClock, TimerTicksAtTheFirstPassOnceItsIntervalHasPassed) {
    TTimer timer(nullptr);
    int ticks = 0;
    timer.OnTimer = [&](TObject*) { ++ticks; };
    timer.SetInterval(500);
    Sleep(490);
    Application->ProcessMessages();
    EXPECT_EQ(ticks, 0);
    Sleep(10);
    Application->ProcessMessages();
    EXPECT_EQ(ticks, 1);
    Application->ProcessMessages();
    EXPECT_EQ(ticks, 1);  // the next interval starts with the tick
    Sleep(500);
    Application->ProcessMessages();
    EXPECT_EQ(ticks, 2);
}

TEST(MainWindow, PointerOverControlsShowsTheirHints) {
    struct Case {
        TControl* control;
        String text;
    };
    const String writeHint =
        "When you click on this button, the firmware writing process begins.\r\n"
        "Before clicking on the button, follow the steps below.\r\n"
        "1. Disconnect the DC cable.\r\n"
        "2. Connect a D-sub 9 pin straight cable.\r\n"
        "3. Connect the DC cable while pressing [UP] and [DOWN] button.";
    // WRITE is disabled in an empty folder and a disabled control gets no pointer moves; the
    // hint belongs to the button all the same.
    frmMain->btnWRITE->SetEnabled(true);
    const Case cases[] = {
        {frmMain->grdFileList, "Choose the file which should written."},
        {frmMain->btnConfig, "Select the COM port which is connected to the radio."},
        {frmMain->btnWRITE, writeHint},
        {frmMain->btnClose, "Exit from the program."},
        {frmMain->Panel1, ""},
    };
    for (const Case& c : cases) {
        frmMain->Label1->SetCaption("before");
        MoveMouseOver(c.control);
        EXPECT_EQ(frmMain->Label1->Caption(), c.text) << c.control->Name();
    }
    frmMain->btnWRITE->SetEnabled(false);
    // Reload, Browse and the labels have no hint: the text stays.
    for (TControl* c :
         {static_cast<TControl*>(frmMain->btnReload), static_cast<TControl*>(frmMain->btnBrowse),
          static_cast<TControl*>(frmMain->Label1)}) {
        frmMain->Label1->SetCaption("stays");
        MoveMouseOver(c);
        EXPECT_EQ(frmMain->Label1->Caption(), "stays") << c->Name();
    }
}

TEST(Lamp, ExactlyOneLampForEachStateAndNoneChangedOtherwise) {
    struct Step {
        int state;
        bool red, green, yellow;
    };
    const Step steps[] = {
        {LampBusy, true, false, false}, {3, true, false, false},         {LampError, false, false, true},
        {0, false, false, true},        {LampReady, false, true, false}, {LampReady, false, true, false},
    };
    for (const Step& s : steps) {
        SetLamp(s.state);
        EXPECT_EQ(frmMain->imgRed->Visible(), s.red) << s.state;
        EXPECT_EQ(frmMain->imgGreen->Visible(), s.green) << s.state;
        EXPECT_EQ(frmMain->imgYellow->Visible(), s.yellow) << s.state;
    }
}

// The windows that a window manager lists in its taskbar: shown top-level windows of the normal
// type (dialogs, tool windows and pop-ups are left out).
std::vector<QWindow*> TaskbarEntries() {
    std::vector<QWindow*> entries;
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (w->isVisible() && w->type() == Qt::Window) entries.push_back(w);
    return entries;
}

TEST(Taskbar, OnlyTheMainWindowHasATaskbarEntry) {
    const std::vector<QWindow*> mainOnly = {frmMain->Widget()->windowHandle()};
    EXPECT_EQ(TaskbarEntries(), mainOnly);
    // Nor does a box or a dialog the program opens get one.
    std::vector<std::vector<QWindow*>> seen;
    vcl::SetModalObserver([&](const vcl::ModalInfo&) {
        seen.push_back(TaskbarEntries());
        return vcl::ModalAnswer::Press(mrCancel);
    });
    ShowMsgAt("Problem on COM port", mtError, mbOK | mbCancel, 10, 10);
    frmMain->btnConfig->Click();
    vcl::SetModalObserver(nullptr);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], mainOnly) << "message box";
    EXPECT_EQ(seen[1], mainOnly) << "Configuration dialog";
    EXPECT_TRUE(GetWindowLongA(frmMain->Handle(), GWL_EXSTYLE) & WS_EX_APPWINDOW);
}

TEST(Taskbar, MinimiseAndRestoreActOnTheMainWindow) {
    frmMain->Perform(WM_SYSCOMMAND, SC_MINIMIZE | 0x0002, 0);
    EXPECT_TRUE(frmMain->Minimized());
    frmMain->Perform(WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_FALSE(frmMain->Minimized());
    EXPECT_TRUE(frmMain->Visible());
}

TEST(Taskbar, ActivatingTheDisabledMainWindowActivatesTheApplicationWindow) {
    frmMain->SetEnabled(false);
    EXPECT_EQ(frmMain->Perform(WM_ACTIVATE, WA_ACTIVE, 0), 0);
    EXPECT_EQ(vcl::ActiveWindowHandle(), Application->Handle());
    EXPECT_FALSE(frmMain->Active());
    SetActiveWindow(nullptr);
    frmMain->SetEnabled(true);
    frmMain->Perform(WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_EQ(vcl::ActiveWindowHandle(), nullptr);
}

class MessageBoxes : public ::testing::Test {
protected:
    void TearDown() override { vcl::SetModalObserver(nullptr); }
    vcl::ModalInfo seen;
    bool mainEnabledMeanwhile = true;
    void Answer(vcl::ModalAnswer a) {
        vcl::SetModalObserver([this, a](const vcl::ModalInfo& info) {
            seen = info;
            mainEnabledMeanwhile = frmMain->Enabled();
            return a;
        });
    }
};

TEST_F(MessageBoxes, PlacedAtThePointOrCentredAlongANegativeAxis) {
    QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    Answer(vcl::ModalAnswer::Press(mrOk));
    EXPECT_EQ(ShowMsgAt("Ok ?", mtConfirmation, mbOK, 100, -1), 1);
    EXPECT_EQ(seen.left, 100);
    EXPECT_NEAR(seen.top, area.y() + (area.height() - seen.height) / 2, 1);
    EXPECT_EQ(seen.text, "Ok ?");
    EXPECT_EQ(seen.caption, "Confirm");
    EXPECT_EQ(seen.buttons, static_cast<unsigned>(mbOK));
    EXPECT_FALSE(mainEnabledMeanwhile);
    EXPECT_TRUE(frmMain->Enabled());

    EXPECT_EQ(ShowMsgAt("Problem on COM port", mtError, mbOK | mbCancel, 250, 180), 1);
    EXPECT_EQ(seen.left, 250);
    EXPECT_EQ(seen.top, 180);
    EXPECT_EQ(seen.caption, "Error");

    EXPECT_EQ(ShowMsg("COM port Setting Error", mtError, mbOK), 1);
    EXPECT_NEAR(seen.left, area.x() + (area.width() - seen.width) / 2, 1);
}

TEST_F(MessageBoxes, ResultIsTwoForCancelAndForAFrameClose) {
    Answer(vcl::ModalAnswer::Press(mrCancel));
    EXPECT_EQ(ShowMsgAt("Problem on COM port", mtError, mbOK | mbCancel, 10, 10), 2);
    Answer(vcl::ModalAnswer::CloseByFrame());
    EXPECT_EQ(ShowMsgAt("Ok ?", mtConfirmation, mbOK, 10, 10), 2);
    EXPECT_EQ(ShowMsgAt("Problem on COM port", mtError, mbOK | mbCancel, 10, 10), 2);
}

TEST_F(MessageBoxes, EscapedExceptionIsShownAndTheProgramGoesOn) {
    Answer(vcl::ModalAnswer::Press(mrOk));
    TControl::Guard([] { throw EConvertError("'$G1' is not a valid integer value"); });
    EXPECT_EQ(seen.text, "'$G1' is not a valid integer value.");
    EXPECT_EQ(seen.caption, "KRB264 for ZQV4100 Series");
    EXPECT_TRUE(frmMain->Visible());
}

}  // namespace

namespace {
TEST(MainWindow, TabOrderPassesOverTheMemo) {
    std::vector<QWidget*> expected = {frmMain->grdFileList->Widget(), frmMain->btnWRITE->Widget(),
                                      frmMain->btnClose->Widget(),    frmMain->btnReload->Widget(),
                                      frmMain->btnBrowse->Widget(),   frmMain->btnConfig->Widget()};
    std::vector<QWidget*> seen;
    QWidget* w = frmMain->grdFileList->Widget();
    for (int i = 0; i < 40 && seen.size() < expected.size(); ++i, w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::TabFocus &&
            std::find(expected.begin(), expected.end(), w) != expected.end() &&
            std::find(seen.begin(), seen.end(), w) == seen.end())
            seen.push_back(w);
    EXPECT_EQ(seen, expected);
}
}  // namespace

namespace {
TEST(MainWindow, DisabledWindowTakesNoInputButKeepsItsLook) {
    frmMain->SetEnabled(false);
    frmMain->Label1->SetCaption("during a write");
    MoveMouseOver(frmMain->grdFileList);
    EXPECT_EQ(frmMain->Label1->Caption(), "during a write");
    // Its controls are not greyed: the lamp keeps its colour while a write runs.
    EXPECT_TRUE(frmMain->imgGreen->Widget()->isEnabled());
    EXPECT_TRUE(frmMain->btnClose->Widget()->isEnabled());
    frmMain->Widget()->close();
    QCoreApplication::processEvents();
    EXPECT_TRUE(frmMain->Visible());
    frmMain->SetEnabled(true);
    MoveMouseOver(frmMain->grdFileList);
    EXPECT_EQ(frmMain->Label1->Caption(), "Choose the file which should written.");
}
}  // namespace

namespace {
// The "Now writing..." box has no system menu: closing it from the frame would take Cancel away
// while the write goes on.
TEST(NowWritingBox, IsNotClosedFromItsFrame) {
    Application->CreateForm(frmMsg);
    frmMsg->Show();
    frmMsg->Widget()->close();
    QCoreApplication::processEvents();
    EXPECT_TRUE(frmMsg->Visible());
    FreeAndNil(frmMsg);
}
}  // namespace

namespace {
// Some window managers draw a minimise button on every window, whatever the window asks for. A
// window minimised there, as the window manager asks it of the window system, is shown again at
// once when it has no minimise button of its own or is disabled: a box minimised would leave the
// disabled main window with nothing that brings it back, and Cancel out of reach during a write.
bool StaysShownWhenMinimised(QWidget* w) {
    w->windowHandle()->showMinimized();
    QCoreApplication::processEvents();
    return w->isVisible() && !w->isMinimized();
}

TEST(BoxesStayUp, NowWritingBoxIsShownAgainWhenMinimised) {
    Application->CreateForm(frmMsg);
    frmMsg->Show();
    EXPECT_TRUE(StaysShownWhenMinimised(frmMsg->Widget()));
    EXPECT_TRUE(frmMsg->Visible());
    FreeAndNil(frmMsg);
}

TEST(BoxesStayUp, MessageBoxesDialogsAndTheDisabledMainWindowBelowAreShownAgainWhenMinimised) {
    struct Seen {
        bool box = false, main = false;
    };
    std::vector<Seen> seen;
    vcl::SetModalObserver([&](const vcl::ModalInfo& info) {
        QWidget* box = info.form != nullptr ? info.form->Widget() : QApplication::activeModalWidget();
        Seen s;
        s.main = StaysShownWhenMinimised(frmMain->Widget());
        s.box = box != nullptr && StaysShownWhenMinimised(box);
        seen.push_back(s);
        return vcl::ModalAnswer::Press(mrCancel);
    });
    ShowMsgAt("Problem on COM port", mtError, mbOK | mbCancel, 10, 10);
    ShowMsg("COM port Setting Error", mtError, mbOK);
    frmMain->btnConfig->Click();
    frmMain->btnBrowse->Click();
    vcl::SetModalObserver(nullptr);
    const char* const what[] = {"message box at a point", "centred message box", "Configuration dialog",
                                "folder dialog"};
    ASSERT_EQ(seen.size(), std::size(what));
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_TRUE(seen[i].box) << what[i];
        EXPECT_TRUE(seen[i].main) << what[i] << ": the disabled main window";
    }
    EXPECT_FALSE(frmMain->Minimized());
}

// The enabled main window has its minimise button: the window manager's minimise acts on it.
TEST(BoxesStayUp, EnabledMainWindowIsMinimisedByTheWindowManager) {
    ASSERT_TRUE(frmMain->Enabled());
    EXPECT_FALSE(StaysShownWhenMinimised(frmMain->Widget()));
    EXPECT_TRUE(frmMain->Minimized());
    frmMain->Perform(WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_FALSE(frmMain->Minimized());
}
}  // namespace
