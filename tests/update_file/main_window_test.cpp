// The update-file readings as the main window's selection and write call them: by SelectedFile
// in the current folder, into HeaderList, decoding with the main window's FKeyPos.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "U_Global.h"
#include "fw.h"
#include "scrambler.h"
#include "temp_dir.h"
#include "update_file/U_Decrypt.h"
#include "update_file/U_FileAccess.h"

namespace {

namespace fs = std::filesystem;

// Shares one main window across the suite, and runs each test with a fresh temporary folder as
// both the process's current directory and CurrentFolder, so the code under test opens files by
// their bare names.
class UpdateFileFromMainWindow : public testing::Test {
protected:
    static void SetUpTestSuite() {
        Application->Initialize();
        frmMain = new TfrmMain(nullptr);
    }
    static void TearDownTestSuite() { FreeAndNil(frmMain); }

    // The previous directory is saved so TearDown can go back to it before dir_ is destroyed with
    // the fixture.
    void SetUp() override {
        previous_ = fs::current_path();
        fs::current_path(dir_.Path());
        CurrentFolder = dir_.Path().string();
    }
    // HeaderList is freed and nulled so the next test starts without a list, and any list it sees
    // was made by its own reading.
    void TearDown() override {
        fs::current_path(previous_);
        FreeAndNil(HeaderList);
        SelectedFile.clear();
    }

    TempDir dir_;
    fs::path previous_;
};

// Copies the entries into a vector so gtest can compare whole lists and print them on a mismatch.
std::vector<String> Lines(const TStrings& list) {
    std::vector<String> v;
    for (int i = 0; i < list.Count(); ++i) v.push_back(list[i]);
    return v;
}

TEST_F(UpdateFileFromMainWindow, SelectionReadsDescriptionAndChecksumOfTheSelectedFile) {
    fs::copy_file(fs::path(KRB_UPDATE_FILE_FIXTURES) / "KM317_V0102.ZRB", dir_.Path() / "KM317_V0102.ZRB");
    SelectedFile = "KM317_V0102.ZRB";
    frmMain->FKeyPos = 0;
    ASSERT_TRUE(ReadFileHeader(SelectedFile));
    ASSERT_NE(HeaderList, nullptr);
    EXPECT_EQ(Lines(*HeaderList), (std::vector<String>{"KM317 firmware V1.02", "for ZQV4100 radios only"}));
    EXPECT_EQ(MakeChecksumText(), "     [CHECK SUM]    07F7FF12");
}

// A file without a header makes ReadFileHeader return false, yet the list still holds its lines; a
// missing file throws, but only after a new, empty list has replaced the old one.
TEST_F(UpdateFileFromMainWindow, EveryReadingMakesANewList) {
    dir_.Write("KM317_V0001.ZRB", "first\r\n");
    ASSERT_FALSE(ReadFileHeader("KM317_V0001.ZRB"));
    EXPECT_EQ(Lines(*HeaderList), std::vector<String>{"first"});
    EXPECT_THROW(ReadFileHeader("KM317_NONE.ZRB"), EInOutError);
    ASSERT_NE(HeaderList, nullptr);
    EXPECT_EQ(HeaderList->Count(), 0) << "the list is made before the open fails";
}

TEST_F(UpdateFileFromMainWindow, ChecksumLineOfAFileWithoutHeaderSaysSo) {
    dir_.Write("KM317_V0002.ZRB", "only notes\r\n");
    SelectedFile = "KM317_V0002.ZRB";
    EXPECT_EQ(MakeChecksumText(), NoHeaderChecksumText);
}

// Scrambling starts from the same position the decode starts from, so the round trip gives "S1"
// back; the position ending at 1 rather than above DecodeKeyMax shows that it wraps.
TEST_F(UpdateFileFromMainWindow, DecodeLineRunsOnTheMainWindowKeyPosition) {
    frmMain->FKeyPos = DecodeKeyMax;
    std::int32_t scramblePos = DecodeKeyMax;
    String decoded;
    DecodeLine(ScrambleLine("S1", scramblePos), decoded);
    EXPECT_EQ(decoded, "S1");
    EXPECT_EQ(frmMain->FKeyPos, 1);
}

}  // namespace
