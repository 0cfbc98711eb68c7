// A start at which steps of the set-up fail still finishes setting up the window: the port label
// names the port in use, the timer, the lamp and the taskbar are set, and every failure is shown,
// one box each, in the order of the steps. Built twice: with the program's version resource, and
// (KRB_NO_TRANSLATION) with one whose version read fails as well.
#include <gtest/gtest.h>

#include "U_About.h"
#include "U_Global.h"
#include "fw.h"
#include "main_window_env.h"
#include "vcl/dialogs.h"

namespace {

// The two builds name their test apart, so that ctest lists each under a name of its own.
#ifdef KRB_NO_TRANSLATION
const char* const kSettingsFile = ".ini";  // the product name could not be read
#define START_SUITE StartWithFailingStepsAndUnreadableVersion
#else
const char* const kSettingsFile = "KRB264.ini";
#define START_SUITE StartWithFailingSteps
#endif

std::vector<String> shown;

class FailingStartEnv : public MainWindowEnv {
public:
    FailingStartEnv() : MainWindowEnv("krb264-startfail-") {}
    void SetUp() override {
        vcl::SetModalObserver([](const vcl::ModalInfo& info) {
            shown.push_back(info.text);
            return vcl::ModalAnswer::Press(mrOk);
        });
        MainWindowEnv::SetUp();
        vcl::SetModalObserver(nullptr);
    }

protected:
    void Prepare() override {
        // A folder whose name matches the pattern is listed and sorts on top; reading it fails.
        std::filesystem::create_directories(folder / "KM317_V9999.ZRB");
        // A settings file that opens as a regular file but whose read fails (EIO): the process's
        // own memory file, read at address 0.
        std::filesystem::create_symlink("/proc/self/mem", folder / kSettingsFile);
    }
};

::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new FailingStartEnv);

TEST(START_SUITE, FinishesTheWindowAndShowsEachFailureInStepOrder) {
    std::vector<String> expected;
#ifdef KRB_NO_TRANSLATION
    try {
        String s;
        GetVersionString(9, s);
        ADD_FAILURE() << "the version read was to fail";
    } catch (const Exception& e) {
        expected.push_back(String(e.what()) + ".");
    }
#endif
    expected.push_back("Is a directory.");
    expected.push_back("Input/output error.");
    EXPECT_EQ(shown, expected);

    EXPECT_EQ(frmMain->grdFileList->Cell(0, 1), "KM317_V9999.ZRB");
    EXPECT_EQ(ComPortNo, 0);
    EXPECT_EQ(frmMain->Label3->Caption(), "COM Port:COM0");
    EXPECT_EQ(frmMain->TimerCom->Interval(), 500u);
    EXPECT_TRUE(frmMain->imgGreen->Visible());
    EXPECT_FALSE(static_cast<vcl::WindowRecord*>(Application->Handle())->HasTaskbarEntry());
    EXPECT_TRUE(frmMain->Visible());
    EXPECT_TRUE(std::filesystem::is_symlink(static_cast<MainWindowEnv*>(env)->folder / kSettingsFile))
        << "a settings file that cannot be read is not rewritten";
}

}  // namespace
