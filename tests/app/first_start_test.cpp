// The first-start search and the port label: the main window's start over prepared folders and
// device folders, with and without a settings file.
#include "U_Message.h"
#include "settings_fixture.h"

namespace {

namespace fs = std::filesystem;

// The port comes from the settings file in the start folder, here 5.
TEST(SettingsStart, FileOfTheStartFolderGivesThePort) { EXPECT_EQ(env->startPort, 5); }

TEST_F(Settings, ReadFailureAtStartIsShownAndTheSetUpStillFinishes) {
    // Reading /proc/self/mem from its start fails with an I/O error, so the file exists but cannot
    // be read.
    fs::create_symlink("/proc/self/mem", Ini());
    PseudoPort com1(devices, "com1");
    frmMain->Label3->SetCaption("unchanged");
    frmMain->TimerCom->SetInterval(1000);
    SetLamp(LampBusy);
    // 99 set beforehand shows whether a search overwrote the port after the failed read.
    ComPortNo = 99;
    TControl::Guard([] { frmMain->FormCreate(frmMain); });
    EXPECT_EQ(boxes, (std::vector<std::string>{"Input/output error."}));
    EXPECT_EQ(ComPortNo, 99) << "no search after a failed read";
    EXPECT_EQ(frmMain->Label3->Caption(), "COM Port:COM99");
    // The timer going from 1000 to 500 and the green lamp show that the rest of the set-up ran
    // after the error box.
    EXPECT_EQ(frmMain->TimerCom->Interval(), 500u);
    EXPECT_TRUE(frmMain->imgGreen->Visible());
    EXPECT_TRUE(fs::is_symlink(Ini())) << "a file that cannot be read is not rewritten";
}

TEST_F(Settings, PortLabelShowsZeroAndNegativeNumbersAsTheyAre) {
    // No range check: -2 and 0 are kept and shown as COM-2 and COM0.
    dir.Write("KRB264.ini", "-2");
    Start();
    EXPECT_EQ(ComPortNo, -2);
    EXPECT_EQ(frmMain->Label3->Caption(), "COM Port:COM-2");
    dir.Write("KRB264.ini", "0");
    Start();
    EXPECT_EQ(frmMain->Label3->Caption(), "COM Port:COM0");
}

TEST_F(Settings, FirstStartTakesTheFirstPortThatOpensAndSavesIt) {
    PseudoPort com2(devices, "com2");
    PseudoPort com5(devices, "com5");
    // com2 comes before com5 in the search, so 2 is taken and saved.
    Start();
    EXPECT_EQ(ComPortNo, 2);
    EXPECT_EQ(Content(Ini()), "2");
    EXPECT_EQ(frmMain->Label3->Caption(), "COM Port:COM2");
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Settings, FirstStartPassesOverPortsHeldByAnotherProgram) {
    PseudoPort com1(devices, "com1");
    PseudoPort com2(devices, "com2");
    PseudoPort com3(devices, "com3");
    com1.Hold();
    com2.HoldExclusively();
    // com1 and com2 are both passed over however they are held, so the first free port, 3, is
    // chosen.
    Start();
    EXPECT_EQ(ComPortNo, 3);
    EXPECT_EQ(Content(Ini()), "3");
}

TEST_F(Settings, FirstStartProbesOnlyTheDeviceFolderEntriesThatAreComInLowerCase) {
    PseudoPort upper(devices, "COM1");
    PseudoPort mixed(devices, "Com2");
    PseudoPort com4(devices, "com4");
    // COM1 and Com2 open but are not tried; only the lower-case name com4 counts.
    Start();
    EXPECT_EQ(ComPortNo, 4);
    EXPECT_EQ(Content(Ini()), "4");
}

TEST_F(Settings, FirstStartFindsNoPortWhenTheNamedDeviceFolderIsNotThere) {
    PseudoPort com1(devices, "com1");
    // The device folder named by the environment does not exist, so no port is found and nothing
    // is saved.
    setenv("KRB264_DEVICES", (devices.Str() + "-typo").c_str(), 1);
    Start();
    EXPECT_EQ(ComPortNo, 0);
    EXPECT_FALSE(fs::exists(Ini()));
}

TEST_F(Settings, NoPortAmongTheTenLeavesZeroAndNoFileSoTheNextStartSearchesAgain) {
    // com11 lies past the searched numbers, so the port stays 0 and no file is written.
    PseudoPort com11(devices, "com11");
    Start();
    EXPECT_EQ(ComPortNo, 0);
    EXPECT_FALSE(fs::exists(Ini()));
    EXPECT_EQ(frmMain->Label3->Caption(), "COM Port:COM0");

    // Since no file was written, this start searches again and takes com10.
    PseudoPort com10(devices, "com10");
    Start();
    EXPECT_EQ(ComPortNo, 10);
    EXPECT_EQ(Content(Ini()), "10");
}

TEST_F(Settings, UnopenableFileStartsTheSearchWhoseSaveFailsSilently) {
    // A folder where the file should be cannot be opened: the search runs, and its save fails with
    // no box.
    fs::create_directory(Ini());
    PseudoPort com4(devices, "com4");
    Start();
    EXPECT_EQ(ComPortNo, 4);
    EXPECT_EQ(frmMain->Label3->Caption(), "COM Port:COM4");
    EXPECT_TRUE(fs::is_directory(Ini()));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Settings, FileOfAnotherFolderIsNotRead) {
    // The file is read from the current directory only.
    fs::create_directory(dir.Path() / "sub");
    // Only the file in the start folder counts, so this 8 is ignored and the search gives 6.
    dir.Write("sub/KRB264.ini", "8");
    PseudoPort com6(devices, "com6");
    Start();
    EXPECT_EQ(ComPortNo, 6);
}

}  // namespace
