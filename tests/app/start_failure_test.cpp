// A start whose top update file cannot be read still reads the port setting and finishes setting
// up the window; the read error is shown all the same.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "U_Global.h"
#include "fw.h"
#include "vcl/dialogs.h"

namespace {

namespace fs = std::filesystem;

std::vector<String> shown;

class UnreadableTopFileEnv : public ::testing::Environment {
public:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("krb264-startfail-" + std::to_string(getpid()));
        fs::create_directories(folder / "devices");
        // A folder whose name matches the pattern is listed and sorts on top; reading it fails.
        fs::create_directories(folder / "KM317_V9999.ZRB");
        std::ofstream(folder / "KRB264.ini") << "3";
        setenv("KRB264_DEVICES", (folder / "devices").c_str(), 1);
        fs::current_path(folder);
        vcl::SetModalObserver([](const vcl::ModalInfo& info) {
            shown.push_back(info.text);
            return vcl::ModalAnswer::Press(mrOk);
        });
        Application->Initialize();
        Application->SetTitle("KRB264 for ZQV4100 Series");
        Application->CreateForm(frmMain);
        vcl::SetModalObserver(nullptr);
    }
    void TearDown() override {
        fs::current_path(fs::temp_directory_path());
        fs::remove_all(folder);
    }
    fs::path folder;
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
