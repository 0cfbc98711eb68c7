// The Configuration dialog as a user meets it through the main window's Configure button.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "CommX.h"
#include "U_Config.h"
#include "U_Global.h"
#include "fw.h"
#include "registry_overlay.h"
#include "run_to_end.h"
#include "vcl/dialogs.h"

namespace {

namespace fs = std::filesystem;

// One main window for the whole test program, created as the program does, in an empty folder
// and with a device folder holding no ports.
class MainWindowEnv : public ::testing::Environment {
public:
    // KRB264_DEVICES points at an empty device folder, and the folder is made current, before the
    // main form is created. So what the form reads at creation sees no ports, and a bare
    // FIniFileName lands in this folder.
    void SetUp() override {
        fs::create_directories(folder_.Path() / "devices");
        setenv("KRB264_DEVICES", (folder_.Path() / "devices").c_str(), 1);
        fs::current_path(folder_.Path());
        Application->Initialize();
        Application->SetTitle("KRB264 for ZQV4100 Series");
        Application->CreateForm(frmMain);
    }
    // Moves out of the temporary folder before folder_ goes away with the environment.
    void TearDown() override { fs::current_path(fs::temp_directory_path()); }

private:
    TempDir folder_;
};

// Registered during static initialisation, so it runs before any test. gtest owns the environment
// and deletes it.
[[maybe_unused]] auto* const env = ::testing::AddGlobalTestEnvironment(new MainWindowEnv);

using Map = std::vector<std::pair<std::string, std::string>>;

// A key pressed as the user does: at the dialog's focused control.
void PressKey(TfrmConfig* form, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    // keyClick needs a widget, so the dialog itself takes the key when none of its controls has
    // focus.
    QWidget* target = form->Widget()->focusWidget();
    QTest::keyClick(target != nullptr ? target : form->Widget(), key, mods);
}

// Given out of order: the dialog lists them as COM1, COM3, COM5, which puts the configured COM3 at
// index 1.
const Map kThreePorts = {
    {"\\Device\\Serial1", "COM5"}, {"\\Device\\Serial0", "COM1"}, {"\\Device\\Serial2", "COM3"}};

class ConfigDialog : public RegistryOverlay {
protected:
    void SetUp() override {
        RegistryOverlay::SetUp();
        // Removes a settings file left by an earlier test, so SettingsFile starts at "(none)",
        // which ExpectNothingChanged relies on.
        fs::remove(frmMain->FIniFileName);
        SetConfigured(3);
    }
    void TearDown() override {
        // Cleared before the base teardown, so no later modal is answered by a lambda that
        // captures this finished test.
        vcl::SetModalObserver(nullptr);
        RegistryOverlay::TearDown();
    }
    static void SetConfigured(std::int32_t port) {
        // The global and the label are set together, as ExpectNothingChanged checks both.
        ComPortNo = port;
        frmMain->Label3->SetCaption("COM Port:COM" + IntToStr(port));
    }
    // Presses Configure; `user` is what the user does in the open dialog. Message boxes are
    // answered with OK and recorded.
    void Configure(const std::function<void(TfrmConfig*)>& user) {
        vcl::SetModalObserver([&](const vcl::ModalInfo& info) {
            // Anything that is not a form is a message box. It is answered OK and kept in boxes
            // for later checks.
            if (!info.isForm) {
                boxes.push_back(info);
                return vcl::ModalAnswer::Press(mrOk);
            }
            dialog = info;
            // Read while the dialog is open, to show that the main window is disabled behind it.
            mainEnabledMeanwhile = frmMain->Enabled();
            auto* form = dynamic_cast<TfrmConfig*>(info.form);
            EXPECT_EQ(form, frmConfig);
            user(form);
            // A ModalResult the user left at mrNone becomes mrCancel, so a user action that does
            // nothing cancels the dialog.
            return vcl::ModalAnswer::Press(form->ModalResult == mrNone ? mrCancel : form->ModalResult);
        });
        frmMain->btnConfig->Click();
        // After the click returns, the dialog must be freed and the global cleared, and the main
        // window enabled again.
        EXPECT_EQ(frmConfig, nullptr);
        EXPECT_TRUE(frmMain->Enabled());
    }
    // What the settings file holds, or "(none)".
    static std::string SettingsFile() {
        // Read in binary, so the file is compared byte for byte, with no newline added.
        std::ifstream in(frmMain->FIniFileName, std::ios::binary);
        if (!in) return "(none)";
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void ExpectNothingChanged() {
        EXPECT_EQ(ComPortNo, 3);
        EXPECT_EQ(SettingsFile(), "(none)");
        EXPECT_EQ(frmMain->Label3->Caption(), "COM Port:COM3");
    }

    vcl::ModalInfo dialog;
    std::vector<vcl::ModalInfo> boxes;
    bool mainEnabledMeanwhile = true;
};

struct Preselect {
    const char* what;
    std::int32_t configured;
    Map map;
    int itemIndex;
};

void PrintTo(const Preselect& c, std::ostream* os) { *os << c.what; }

class Preselection : public ConfigDialog, public ::testing::WithParamInterface<Preselect> {};

// Creates the dialog without showing it, so only the preselection done at creation is checked.
TEST_P(Preselection, SelectsTheConfiguredPortOrElseTheFirst) {
    const Preselect& c = GetParam();
    SerialMap(c.map);
    SetConfigured(c.configured);
    Application->CreateForm(frmConfig);
    EXPECT_EQ(frmConfig->cmbCom->ItemIndex(), c.itemIndex);
    // The dialog carries one threaded serial component that nothing opens.
    ASSERT_NE(frmConfig->CommX, nullptr);
    // INVALID_HANDLE_VALUE shows that creating the dialog opened no port.
    EXPECT_EQ(frmConfig->CommX->Handle(), INVALID_HANDLE_VALUE);
    FreeAndNil(frmConfig);
}

// In ConfiguredPortMissing, COM1 is absent from COM3, COM10, COM11, so index 0 is taken. In
// FirstOfTwoEntriesOfThePort, COM3 appears twice after COM1, and index 1 is the first of them. An
// empty list gives -1.
INSTANTIATE_TEST_SUITE_P(
    Lists, Preselection,
    ::testing::Values(
        Preselect{"ConfiguredPortInTheList", 3, kThreePorts, 1},
        Preselect{"NoPortFoundAtFirstStart", 0, kThreePorts, 0},
        Preselect{
            "ConfiguredPortMissing",
            1,
            {{"\\Device\\Serial0", "COM11"}, {"\\Device\\Serial1", "COM3"}, {"\\Device\\Serial2", "COM10"}},
            0},
        Preselect{
            "FirstOfTwoEntriesOfThePort",
            3,
            {{"\\Device\\USBSER000", "COM3"}, {"\\Device\\Serial0", "COM3"}, {"\\Device\\Serial1", "COM1"}},
            1},
        Preselect{"LabelledEntry", 12, {{"\\Device\\Serial0", "COM1"}, {"\\Device\\VCP0", "COM12"}}, 1},
        Preselect{"EmptyList", 3, {}, -1}),
    [](const ::testing::TestParamInfo<Preselect>& info) { return std::string(info.param.what); });

// The centre is checked within 1 pixel because halving whole pixels truncates: a main frame 800
// wide and a dialog 311 wide give (800 - 311) / 2 = 244.
TEST_F(ConfigDialog, OpensCentredOverTheMainWindowWhichTakesNoInputMeanwhile) {
    SerialMap(kThreePorts);
    Configure([](TfrmConfig* form) {
        EXPECT_EQ(form->Caption(), "Configuration");
        EXPECT_EQ(form->ClientWidth(), 311);
        EXPECT_EQ(form->ClientHeight(), 139);
        EXPECT_EQ(form->cmbCom->Style(), csDropDownList);
        EXPECT_EQ(form->Panel2->Caption(), " Com &Port");
        EXPECT_EQ(form->Panel2->Alignment(), taLeftJustify);
        EXPECT_TRUE(form->btnOk->Focused());
        EXPECT_EQ(form->FPortNo, 3);
        std::vector<String> items;
        for (int i = 0; i < form->cmbCom->Items()->Count(); ++i)
            items.push_back(form->cmbCom->Items()->Get(i));
        EXPECT_EQ(items, (std::vector<String>{"COM1", "COM3", "COM5"}));
        form->btnCancel->Click();
    });
    EXPECT_FALSE(mainEnabledMeanwhile);
    QRect main = frmMain->Widget()->frameGeometry();
    EXPECT_NEAR(dialog.left, main.x() + (main.width() - dialog.width) / 2, 1);
    EXPECT_NEAR(dialog.top, main.y() + (main.height() - dialog.height) / 2, 1);
}

// Pressing OK on the port already in use writes no settings file and leaves the label as it was.
TEST_F(ConfigDialog, OkOnTheConfiguredPortChangesNothing) {
    SerialMap(kThreePorts);
    Configure([](TfrmConfig* form) {
        EXPECT_EQ(form->cmbCom->Text(), "COM3");
        form->btnOk->Click();
        EXPECT_EQ(form->FPortNo, 3);
    });
    ExpectNothingChanged();
}

struct Pick {
    const char* what;
    int item;
    std::int32_t port;
};

void PrintTo(const Pick& c, std::ostream* os) { *os << c.what; }

class PickAndOk : public ConfigDialog, public ::testing::WithParamInterface<Pick> {};

TEST_P(PickAndOk, ChosenPortIsConfiguredSavedAndShown) {
    // Listed by port number as COM0, COM1, COM3, COM5, COM12. That is why item 3 is COM5, item 4
    // is COM12 and item 0 is COM0.
    SerialMap({{"\\Device\\Serial0", "COM1"},
               {"\\Device\\Serial1", "COM3"},
               {"\\Device\\Serial2", "COM5"},
               {"\\Device\\VCP0", "COM12"},
               {"\\Device\\Serial3", "COM0"}});
    Configure([](TfrmConfig* form) {
        form->cmbCom->SetItemIndex(GetParam().item);
        form->btnOk->Click();
    });
    EXPECT_EQ(ComPortNo, GetParam().port);
    // The settings file holds only the decimal port number.
    EXPECT_EQ(SettingsFile(), IntToStr(GetParam().port));
    EXPECT_EQ(frmMain->Label3->Caption(), "COM Port:COM" + IntToStr(GetParam().port));
}

INSTANTIATE_TEST_SUITE_P(Ports, PickAndOk,
                         ::testing::Values(Pick{"COM5", 3, 5}, Pick{"Qix32Com12", 4, 12}, Pick{"COM0", 0, 0}),
                         [](const ::testing::TestParamInfo<Pick>& info) {
                             return std::string(info.param.what);
                         });

TEST_F(ConfigDialog, PickingWithKeysAndConfirmingWithEnterWorks) {
    SerialMap(kThreePorts);
    Configure([](TfrmConfig* form) {
        // Alt+P is the accelerator of Panel2's caption " Com &Port" and moves focus to the list.
        PressKey(form, Qt::Key_P, Qt::AltModifier);
        ASSERT_TRUE(form->cmbCom->Focused());
        // Down moves from the preselected COM3 to the next item, COM5.
        PressKey(form, Qt::Key_Down);
        EXPECT_EQ(form->cmbCom->Text(), "COM5");
        PressKey(form, Qt::Key_Tab);
        ASSERT_TRUE(form->btnOk->Focused());
        PressKey(form, Qt::Key_Return);
        EXPECT_EQ(form->ModalResult, mrOk);
    });
    EXPECT_EQ(ComPortNo, 5);
    EXPECT_EQ(SettingsFile(), "5");
}

// A button's accelerator presses it as a click of the pointer does: down now, up a moment later.
// The dialog's own modal loop runs meanwhile, and the release closes it.
TEST_F(ConfigDialog, AltOConfirmsThroughTheButtonAccelerator) {
    SerialMap(kThreePorts);
    vcl::SetModalObserver([&](const vcl::ModalInfo& info) {
        auto* form = static_cast<TfrmConfig*>(info.form);
        // Item 2 of COM1, COM3, COM5 is COM5, which the checks after the click expect.
        form->cmbCom->SetItemIndex(2);
        // Accelerators act in the active window; the offscreen platform activates none by itself.
        form->Widget()->activateWindow();
        QApplication::processEvents();
        PressKey(form, Qt::Key_O, Qt::AltModifier);
        // A key that never reaches the button (a window system that did not activate the dialog)
        // would leave it open for good: after a bound the test fails and the dialog closes.
        QTimer::singleShot(std::chrono::seconds(10), form->Widget(), [form] {
            ADD_FAILURE() << "Alt+O left the dialog open";
            form->ModalResult = mrCancel;
        });
        // mrNone leaves the dialog to its own modal loop, where the accelerator's delayed release
        // closes it.
        return vcl::ModalAnswer::Press(mrNone);
    });
    frmMain->btnConfig->Click();
    EXPECT_EQ(ComPortNo, 5);
    EXPECT_EQ(SettingsFile(), "5");
}

// Run by hand where no platform is named, the dialog's windows are drawn offscreen as under ctest,
// so the accelerator test ends and passes with no display at all; a platform that is named is the
// one used, installed or not.
TEST(RunByHand, TestsDrawOffscreenUnlessAPlatformIsNamed) {
    // This test program, started again as a person starts it, outside ctest and without a display.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::vector<std::string> filter{
        "--gtest_filter=ConfigDialog.AltOConfirmsThroughTheButtonAccelerator"};
    const krbtest::EnvChanges noDisplay{
        {"QT_QPA_PLATFORM", nullptr}, {"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}};
    // With no platform and no display named, the child is expected to draw offscreen and pass.
    krbtest::ProgramEnd byHand = krbtest::RunToEnd(self, filter, noDisplay);
    EXPECT_EQ(byHand.status, 0) << byHand.output;
    krbtest::EnvChanges named = noDisplay;
    // A platform name that does not exist must be tried as given: the child ends with status 1 and
    // names it in its output.
    named.emplace_back("QT_QPA_PLATFORM", "krb264-no-such-platform");
    byHand = krbtest::RunToEnd(self, filter, named);
    EXPECT_EQ(byHand.status, 1) << byHand.output;
    EXPECT_NE(byHand.output.find("krb264-no-such-platform"), std::string::npos) << byHand.output;
}

TEST_F(ConfigDialog, TheSaveLandsInTheCurrentFolderAndAFailedOneIsSilent) {
    SerialMap(kThreePorts);
    fs::path start = fs::current_path();
    fs::path browsed = dir_.Path() / "browsed";
    fs::create_directories(browsed);
    // The current folder is changed before Configure, so the save follows the folder current at
    // that moment, not the one the test started in.
    fs::current_path(browsed);
    Configure([](TfrmConfig* form) {
        form->cmbCom->SetItemIndex(2);
        form->btnOk->Click();
    });
    fs::current_path(start);
    EXPECT_EQ(SettingsFile(), "(none)");
    EXPECT_EQ(std::ifstream(browsed / frmMain->FIniFileName).get(), '5');

    // A folder in the file's place: the save fails, the new port is in use all the same.
    fs::create_directories(frmMain->FIniFileName);
    Configure([](TfrmConfig* form) {
        form->cmbCom->SetItemIndex(0);
        form->btnOk->Click();
    });
    // Removed before the checks so a failing check does not leave the folder for the next test.
    fs::remove(frmMain->FIniFileName);
    EXPECT_EQ(ComPortNo, 1);
    EXPECT_EQ(frmMain->Label3->Caption(), "COM Port:COM1");
    EXPECT_TRUE(boxes.empty());
}

// A settings file on a full disk: the create works, the write raises. The error box comes as
// before, and the label names the port that is now in use.
TEST_F(ConfigDialog, ASaveThatRaisesStillShowsThePortInUse) {
    SerialMap(kThreePorts);
    // /dev/full accepts the open, and every write to it fails with "No space left on device".
    fs::create_symlink("/dev/full", frmMain->FIniFileName);
    Configure([](TfrmConfig* form) {
        form->cmbCom->SetItemIndex(2);
        form->btnOk->Click();
    });
    fs::remove(frmMain->FIniFileName);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "No space left on device.");
    EXPECT_EQ(ComPortNo, 5);
    EXPECT_EQ(frmMain->Label3->Caption(), "COM Port:COM5");
}

// act is what the user does after picking item 2. closeByFrame makes the dialog close through its
// title bar instead of being answered with OK.
struct Leave {
    const char* what;
    std::function<void(TfrmConfig*)> act;
    bool closeByFrame;
};

void PrintTo(const Leave& c, std::ostream* os) { *os << c.what; }

class LeaveWithoutOk : public ConfigDialog, public ::testing::WithParamInterface<Leave> {};

TEST_P(LeaveWithoutOk, AnotherPickChangesNothing) {
    SerialMap(kThreePorts);
    // Clears the observer that ConfigDialog may have left before installing this test's own.
    vcl::SetModalObserver(nullptr);
    bool frame = GetParam().closeByFrame;
    vcl::SetModalObserver([&](const vcl::ModalInfo& info) {
        auto* form = static_cast<TfrmConfig*>(info.form);
        form->cmbCom->SetItemIndex(2);
        GetParam().act(form);
        // The answer comes only after act has run, and the test expects no change either way.
        return frame ? vcl::ModalAnswer::CloseByFrame() : vcl::ModalAnswer::Press(mrOk);
    });
    frmMain->btnConfig->Click();
    EXPECT_EQ(frmConfig, nullptr);
    ExpectNothingChanged();
}

INSTANTIATE_TEST_SUITE_P(
    Ways, LeaveWithoutOk,
    ::testing::Values(Leave{"CancelButton", [](TfrmConfig* f) { f->btnCancel->Click(); }, false},
                      Leave{"EscOnTheButton", [](TfrmConfig* f) { PressKey(f, Qt::Key_Escape); }, false},
                      Leave{"EscOnTheList",
                            [](TfrmConfig* f) {
                                f->cmbCom->SetFocus();
                                PressKey(f, Qt::Key_Escape);
                            },
                            false},
                      Leave{"EnterOnTheFocusedCancelButton",
                            [](TfrmConfig* f) {
                                f->btnCancel->SetFocus();
                                PressKey(f, Qt::Key_Return);
                            },
                            false},
                      Leave{"TitleBarClose", [](TfrmConfig*) {}, true}),
    [](const ::testing::TestParamInfo<Leave>& info) { return std::string(info.param.what); });

// With nothing listed, OK still sets mrOk but keeps FPortNo at 3. Only a single OK-only error box
// appears.
TEST_F(ConfigDialog, OkWithAnEmptyListShowsTheErrorAndChangesNothing) {
    SerialMap({});
    Configure([](TfrmConfig* form) {
        EXPECT_EQ(form->cmbCom->ItemIndex(), -1);
        form->btnOk->Click();
        EXPECT_EQ(form->ModalResult, mrOk);
        EXPECT_EQ(form->FPortNo, 3);
    });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "COM port Setting Error");
    EXPECT_EQ(boxes[0].type, mtError);
    EXPECT_EQ(boxes[0].buttons, static_cast<unsigned>(mbOK));
    ExpectNothingChanged();
}

TEST_F(ConfigDialog, AltPReachesTheListOnlyWhileItIsEnabledAndOtherKeysPassOn) {
    SerialMap(kThreePorts);
    Configure([](TfrmConfig* form) {
        // With the list disabled, Alt+P must leave focus on OK.
        form->cmbCom->SetEnabled(false);
        PressKey(form, Qt::Key_P, Qt::AltModifier);
        EXPECT_TRUE(form->btnOk->Focused());
        form->cmbCom->SetEnabled(true);
        // Escape with Shift and Ctrl still cancels, while Alt+Escape and a plain X must not end
        // the dialog.
        PressKey(form, Qt::Key_Escape, Qt::ShiftModifier | Qt::ControlModifier);
        EXPECT_EQ(form->ModalResult, mrCancel);
        form->ModalResult = mrNone;
        PressKey(form, Qt::Key_Escape, Qt::AltModifier);
        PressKey(form, Qt::Key_X);
        EXPECT_EQ(form->ModalResult, mrNone);
        form->btnCancel->Click();
    });
    ExpectNothingChanged();
}

// After the single insert and deletes, the items are COM1, COM5. So "com5" matches without regard
// to case at index 1, and index 7 is out of range and clears the selection.
TEST(ComboBox, SelectionFollowsTheItemsAsInTheVcl) {
    TComboBox box(nullptr);
    box.SetStyle(csDropDownList);
    int changes = 0;
    box.OnChange = [&](TObject*) { ++changes; };
    for (const char* s : {"COM1", "COM3", "COM5"}) box.Items()->Add(s);
    EXPECT_EQ(box.ItemIndex(), -1) << "filling selects nothing";
    EXPECT_EQ(box.Text(), "");
    box.SetItemIndex(1);
    EXPECT_EQ(box.Text(), "COM3");
    // Inserting before the selection keeps COM3 selected, as the index moves with its item.
    box.Items()->Insert(0, "COM0");
    EXPECT_EQ(box.Text(), "COM3");
    box.Items()->Delete(0);
    EXPECT_EQ(box.Text(), "COM3");
    box.Items()->Delete(1);
    EXPECT_EQ(box.ItemIndex(), -1) << "deleting the selected item clears the selection";
    box.SetText("com5");
    EXPECT_EQ(box.ItemIndex(), 1);
    box.SetItemIndex(7);
    EXPECT_EQ(box.ItemIndex(), -1);
    EXPECT_EQ(changes, 0) << "only a user's pick is a change";
    box.SetItemIndex(0);
    // Only this key press, a user's pick, fires OnChange. The programmatic SetItemIndex, SetText
    // and list edits before it do not.
    QTest::keyClick(box.Widget(), Qt::Key_Down);
    EXPECT_EQ(box.Text(), "COM5");
    EXPECT_EQ(changes, 1);
    box.Items()->Clear();
    EXPECT_EQ(box.ItemIndex(), -1);
}

}  // namespace
