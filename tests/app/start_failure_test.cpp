// A start whose top update file cannot be read still reads the port setting and finishes setting
// up the window; the read error is shown all the same.
#include <gtest/gtest.h>

#include <fstream>

#include "U_Global.h"
#include "fw.h"
#include "main_window_env.h"
#include "vcl/dialogs.h"

namespace {

std::vector<String> shown;

class UnreadableTopFileEnv : public MainWindowEnv {
public:
    UnreadableTopFileEnv() : MainWindowEnv("krb264-startfail-") {}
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
        std::ofstream(folder / "KRB264.ini") << "3";
    }
};

::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new UnreadableTopFileEnv);

TEST(StartWithUnreadableTopFile, ReadsThePortAndShowsTheErrorOnce) {
    EXPECT_EQ(frmMain->grdFileList->Cell(0, 1), "KM317_V9999.ZRB");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("directory"), String::npos) << shown[0];
    EXPECT_EQ(ComPortNo, 3);
    EXPECT_EQ(frmMain->Label3->Caption(), "COM Port:COM3");
    EXPECT_EQ(frmMain->TimerCom->Interval(), 500u);
    EXPECT_TRUE(frmMain->imgGreen->Visible());
    EXPECT_FALSE(static_cast<vcl::WindowRecord*>(Application->Handle())->HasTaskbarEntry());
    EXPECT_TRUE(frmMain->Visible());
}

}  // namespace
