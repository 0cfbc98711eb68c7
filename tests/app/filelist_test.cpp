// The main window's update-file list: the start in a folder with one update file, and reloads of
// prepared folders (search, two-key sort, preview, the WRITE rules, failures through the
// application's handler), the keys and the mouse as the user works the list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "U_Global.h"
#include "fw.h"
#include "scrambler.h"
#include "test_folder.h"
#include "update_file/U_FileAccess.h"
#include "vcl/datetime.h"
#include "vcl/dialogs.h"
#include "vcl/memo_view.h"

namespace {

namespace fs = std::filesystem;

// An update file: description lines, the header record, one data record, the end record.
std::string UpdateFile(const std::string& description) {
    // Every file built with this helper ends in the same three records. Files that differ only in
    // description therefore build the same image and show the same checksum line.
    return description + "S00600004844521B\r\nS1070100AABBCCDDE9\r\nS9030000FC\r\n";
}

// The checksum line the preview shows for a file, from an independent build of its image.
std::string ChecksumLineOf(const std::string& path) {
    auto image = std::make_unique<FirmwareImage>();
    std::int32_t lastBlock = 0, keyPos = 0;
    // lastBlock and keyPos are only outputs of the build and are not used.
    EXPECT_TRUE(BuildFirmwareImage(path, *image, lastBlock, keyPos));
    return ChecksumText(ImageChecksum(*image));
}

std::vector<std::string> MemoLines() {
    std::vector<std::string> out;
    TStrings* lines = frmMain->Memo1->Lines();
    for (int i = 0; i < lines->Count(); ++i) out.push_back(lines->Get(i));
    return out;
}

// What the window showed right after its creation.
struct StartState {
    // writeEnabled starts false and settingsWritten true, the opposite of what the start test
    // expects, so a SetUp that never filled them fails that test.
    int rowCount = 0, fixedRows = 0, row = 0;
    std::string firstName, selected, label3;
    std::vector<std::string> memo, expectedMemo;
    std::vector<std::string> boxes;
    bool writeEnabled = false, settingsWritten = true;
};

// One main window for the whole program, created as the program does in a folder holding one
// update file and no settings file, with a device folder holding no ports.
class MainWindowEnv : public testing::Environment {
public:
    void SetUp() override {
        // UTC makes LocalTime and the listed date texts independent of the machine's zone.
        setenv("TZ", "UTC", 1);
        tzset();
        // Device lookup is pointed at an empty folder, so no port is found.
        setenv("KRB264_DEVICES", devices.Str().c_str(), 1);
        std::string file =
            start.Write("KM317_V0102.ZRB", UpdateFile("KM317 firmware V1.02\r\nfor ZQV4100 radios only\r\n"));
        fs::current_path(start.Path());
        Application->Initialize();
        Application->SetTitle("KRB264 for ZQV4100 Series");
        // The start previews the file; a box it shows is answered and recorded, so that a failed
        // preview fails the start's test instead of waiting for a user who never comes.
        vcl::SetModalObserver([this](const vcl::ModalInfo& info) {
            state.boxes.push_back(info.text);
            return vcl::ModalAnswer::Press(mrOk);
        });
        Application->CreateForm(frmMain);
        // Removed once the window exists, so each fixture installs its own observer.
        vcl::SetModalObserver(nullptr);
        TStringGrid* g = frmMain->grdFileList;
        state.rowCount = g->RowCount();
        state.fixedRows = g->FixedRows();
        state.row = g->Row();
        state.firstName = g->Cell(0, 1);
        state.selected = SelectedFile;
        state.memo = MemoLines();
        state.expectedMemo = {"KM317 firmware V1.02", "for ZQV4100 radios only", ChecksumLineOf(file)};
        state.writeEnabled = frmMain->btnWRITE->Enabled();
        state.label3 = frmMain->Label3->Caption();
        // The start must not write a settings file, so its presence is recorded here.
        state.settingsWritten = fs::exists(start.Path() / "KRB264.ini");
    }
    // Leaves start's folder so it is not the current directory when it is removed.
    void TearDown() override { fs::current_path(fs::temp_directory_path()); }

    TestFolder start, devices;
    StartState state;
};

// gtest takes ownership of the environment. The kept pointer gives tests the folders and the
// recorded start state.
auto* const env = static_cast<MainWindowEnv*>(testing::AddGlobalTestEnvironment(new MainWindowEnv));

TEST(MainWindowStart, PreviewsTheOneUpdateFileAndEnablesWrite) {
    const StartState& s = env->state;
    EXPECT_EQ(s.rowCount, 2);
    EXPECT_EQ(s.fixedRows, 1);
    EXPECT_EQ(s.row, 1);
    EXPECT_EQ(s.firstName, "KM317_V0102.ZRB");
    EXPECT_EQ(s.selected, "KM317_V0102.ZRB");
    EXPECT_EQ(s.boxes, std::vector<std::string>{});
    EXPECT_EQ(s.memo, s.expectedMemo);
    EXPECT_TRUE(s.writeEnabled);
    // No port among COM1 to COM10 opens: port 0, and nothing saved.
    EXPECT_EQ(s.label3, "COM Port:COM0");
    EXPECT_FALSE(s.settingsWritten);
}

// Each test lists a folder of its own, entered as Browse enters it, with day-first dates and an
// hour of one or two digits, and records every box that opens.
class FileList : public testing::Test {
protected:
    // The date and time formats are global, so they are saved and restored. h:nn:ss gives the
    // one-digit hour that the sort tests depend on.
    void SetUp() override {
        savedDate_ = ShortDateFormat;
        savedTime_ = LongTimeFormat;
        ShortDateFormat = "dd/mm/yyyy";
        LongTimeFormat = "h:nn:ss";
        fs::current_path(dir.Path());
        CurrentFolder = dir.Str();
        vcl::SetModalObserver([this](const vcl::ModalInfo& info) {
            boxes.push_back(info.text);
            return vcl::ModalAnswer::Press(1);
        });
    }
    void TearDown() override {
        vcl::SetModalObserver(nullptr);
        ShortDateFormat = savedDate_;
        LongTimeFormat = savedTime_;
        // Tests return to the start folder, so no test's folder stays current after it is removed.
        fs::current_path(env->start.Path());
    }

    void Reload() { frmMain->btnReload->Click(); }
    std::vector<std::string> ListedNames() const {
        std::vector<std::string> names;
        TStringGrid* g = frmMain->grdFileList;
        for (int r = g->FixedRows(); r < g->RowCount(); ++r) names.push_back(g->Cell(0, r));
        return names;
    }
    std::vector<std::string> ListedDates() const {
        std::vector<std::string> dates;
        TStringGrid* g = frmMain->grdFileList;
        for (int r = g->FixedRows(); r < g->RowCount(); ++r) dates.push_back(g->Cell(1, r));
        return dates;
    }

    TestFolder dir;
    std::vector<std::string> boxes;
    String savedDate_, savedTime_;
};

// Nothing matches: V010 has one character too few, .old adds a suffix, and notes.txt is unrelated.
// Memo text and an enabled WRITE are set first to prove the reload clears both.
TEST_F(FileList, FolderWithoutMatchesLeavesTheHeaderAsOnlyRow) {
    dir.Write("KM317_V010.ZRB", UpdateFile(""));
    dir.Write("KM317_V0102.ZRB.old", UpdateFile(""));
    dir.Write("notes.txt", "");
    frmMain->Memo1->Lines()->Add("left over");
    frmMain->btnWRITE->SetEnabled(true);
    Reload();
    TStringGrid* g = frmMain->grdFileList;
    EXPECT_EQ(g->RowCount(), 1);
    EXPECT_EQ(g->FixedRows(), 0);
    EXPECT_EQ(g->Row(), 0);
    EXPECT_EQ(g->Cell(0, 0), "ZRB File");
    EXPECT_EQ(g->Cell(1, 0), "Date");
    // With only the header left, row 0 is the current row, so SelectedFile takes the header's
    // text.
    EXPECT_EQ(SelectedFile, "ZRB File");
    EXPECT_FALSE(frmMain->btnWRITE->Enabled());
    EXPECT_TRUE(MemoLines().empty());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(FileList, MissingFolderListsNothingWithoutAMessage) {
    CurrentFolder = dir.Str() + "/gone";
    Reload();
    EXPECT_EQ(frmMain->grdFileList->RowCount(), 1);
    EXPECT_FALSE(frmMain->btnWRITE->Enabled());
    EXPECT_TRUE(boxes.empty());
}

// Order is date text descending, then name descending, both compared as bytes. Lower-case "k"
// sorts above "K", so km317_v0150 leads. "9:30" beats "10:15" because '9' > '1'. "10/12/2012"
// (midnight, no time shown) is a prefix of the others and sorts below them. "09/01/2013" starts
// with '0', so the newest file comes last.
TEST_F(FileList, SortsByDateTextThenNameDescendingAsBytes) {
    std::string body = UpdateFile("");
    dir.Write("KM317_V0100.ZRB", body, LocalTime(2012, 12, 10, 9, 30, 0));
    dir.Write("KM317_V0101.ZRB", body, LocalTime(2012, 12, 10, 10, 15, 0));
    dir.Write("KM317_V0102.ZRB", body, LocalTime(2013, 1, 9, 9, 30, 0));
    dir.Write("KM317_V0103.ZRB", body, LocalTime(2012, 12, 10, 0, 0, 0));
    dir.Write("KM317_V0200.ZRB", body, LocalTime(2012, 12, 10, 9, 30, 0));
    dir.Write("KM317_V0201.ZRB", body, LocalTime(2012, 12, 10, 9, 30, 1));  // odd second: held as :00
    dir.Write("km317_v0150.zrb", body, LocalTime(2012, 12, 10, 9, 30, 0));
    Reload();
    EXPECT_EQ(ListedNames(), (std::vector<std::string>{
                                 "km317_v0150.zrb", "KM317_V0201.ZRB", "KM317_V0200.ZRB", "KM317_V0100.ZRB",
                                 "KM317_V0101.ZRB", "KM317_V0103.ZRB", "KM317_V0102.ZRB"}));
    EXPECT_EQ(ListedDates(),
              (std::vector<std::string>{"10/12/2012 9:30:00", "10/12/2012 9:30:00", "10/12/2012 9:30:00",
                                        "10/12/2012 9:30:00", "10/12/2012 10:15:00", "10/12/2012",
                                        "09/01/2013 9:30:00"}));
    EXPECT_EQ(frmMain->grdFileList->Row(), 1);
    EXPECT_EQ(SelectedFile, "km317_v0150.zrb");
    EXPECT_TRUE(frmMain->btnWRITE->Enabled());
}

TEST_F(FileList, AnyDeliveryOrderGivesTheSameCompleteOrder) {
    std::mt19937 random(264);
    std::vector<std::pair<std::string, std::string>> expected;  // date text, name
    // The seed is fixed, so each run makes the same files. A drawn name that already exists is
    // skipped, so fewer than 60 files may be written.
    for (int i = 0; i < 60; ++i) {
        std::string name = Format("KM317_V%04d.ZRB", static_cast<int>(random() % 10000));
        if (fs::exists(dir.Path() / name)) continue;
        // Few distinct times, so that many rows share a date text.
        std::time_t t = LocalTime(2011 + static_cast<int>(random() % 3), 1 + static_cast<int>(random() % 12),
                                  5, static_cast<int>(random() % 2) * 12, 0, 0);
        dir.Write(name, "", t);
        // Each time is round-tripped through the packed file date so the expected text matches
        // what the listing shows, whole seconds and all.
        expected.push_back({DateTimeToStr(FileDateToDateTime(DateTimeToFileDate(t))), name});
    }
    // The same two-key byte comparison as the listing: a positive CompareStr means descending.
    std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
        int c = CompareStr(a.first, b.first);
        return c != 0 ? c > 0 : CompareStr(a.second, b.second) > 0;
    });
    Reload();
    std::vector<std::string> names;
    for (const auto& e : expected) names.push_back(e.second);
    EXPECT_EQ(ListedNames(), names);
}

// A mixed-case name is found and selected, yet no preview is shown, while WRITE is still enabled.
TEST_F(FileList, NameInOtherLetterCaseIsListedButNotPreviewed) {
    dir.Write("Km317_V0102.ZRB", UpdateFile("described\r\n"));
    Reload();
    EXPECT_EQ(ListedNames(), (std::vector<std::string>{"Km317_V0102.ZRB"}));
    EXPECT_EQ(SelectedFile, "Km317_V0102.ZRB");
    EXPECT_TRUE(MemoLines().empty());
    EXPECT_TRUE(frmMain->btnWRITE->Enabled());
}

TEST_F(FileList, NameInLowerCaseIsPreviewed) {
    std::string file = dir.Write("km317_v0102.zrb", UpdateFile("lower-case name\r\n"));
    Reload();
    EXPECT_EQ(SelectedFile, "km317_v0102.zrb");
    EXPECT_EQ(MemoLines(), (std::vector<std::string>{"lower-case name", ChecksumLineOf(file)}));
    EXPECT_TRUE(frmMain->btnWRITE->Enabled());
    EXPECT_TRUE(boxes.empty());
}

// WRITE is offered for the selected file only when its preview was built.
TEST_F(FileList, FileWithoutHeaderRecordDisablesWriteUntilAReadableFileIsPreviewed) {
    dir.Write("KM317_V0200.ZRB", "only a description\r\nS1070100AABBCCDDE9\r\n",
              LocalTime(2014, 5, 6, 7, 8, 10));
    std::string sound =
        dir.Write("KM317_V0100.ZRB", UpdateFile("sound\r\n"), LocalTime(2013, 5, 6, 7, 8, 10));
    Reload();
    EXPECT_EQ(SelectedFile, "KM317_V0200.ZRB");
    EXPECT_FALSE(frmMain->btnWRITE->Enabled());
    EXPECT_TRUE(MemoLines().empty());

    // Clicking row 2 previews the sound file and turns WRITE on. Moving back up turns it off
    // again.
    frmMain->grdFileList->UserClickRow(2);
    EXPECT_EQ(SelectedFile, "KM317_V0100.ZRB");
    EXPECT_EQ(MemoLines(), (std::vector<std::string>{"sound", ChecksumLineOf(sound)}));
    EXPECT_TRUE(frmMain->btnWRITE->Enabled());

    frmMain->grdFileList->UserMoveRow(-1);
    EXPECT_FALSE(frmMain->btnWRITE->Enabled());
    Reload();
    EXPECT_FALSE(frmMain->btnWRITE->Enabled()) << "the top file still has no header record";
    // Once the headerless file is gone, the sound file is the top row and a reload enables WRITE.
    fs::remove(dir.Path() / "KM317_V0200.ZRB");
    Reload();
    EXPECT_TRUE(frmMain->btnWRITE->Enabled());
    EXPECT_TRUE(boxes.empty());
}

// A file whose preview fails: its error is shown, the memo keeps what was read, and WRITE is off
// until a readable file is previewed, by a selection or by a reload.
struct FailingFile {
    // name labels the parameter, make builds the failing entry, error is the expected box text,
    // and memo is what the memo keeps of lines read before the failure.
    const char* name;
    std::function<void(const TestFolder&, const std::string& fileName)> make;
    std::string error;
    std::vector<std::string> memo;
};

// Lets gtest print a parameter by its name instead of its bytes.
void PrintTo(const FailingFile& f, std::ostream* os) { *os << f.name; }

class FailedPreview : public FileList, public testing::WithParamInterface<FailingFile> {};

TEST_P(FailedPreview, ShowsItsErrorAndDisablesWriteUntilAReadableFileIsPreviewed) {
    const std::string failing = "KM317_V0300.ZRB";
    GetParam().make(dir, failing);
    // The failing entry is made newer than the sound file, so a reload puts it on the top row.
    dir.SetTime(failing, LocalTime(2015, 1, 1, 12, 0, 0));
    dir.Write("KM317_V0100.ZRB", UpdateFile("sound\r\n"), LocalTime(2013, 1, 1, 12, 0, 0));
    Reload();
    EXPECT_EQ(ListedNames(), (std::vector<std::string>{failing, "KM317_V0100.ZRB"}));
    EXPECT_EQ(boxes, std::vector<std::string>{GetParam().error});
    EXPECT_EQ(SelectedFile, failing);
    EXPECT_EQ(MemoLines(), GetParam().memo);
    EXPECT_FALSE(frmMain->btnWRITE->Enabled()) << "a reload whose top file fails offers nothing";
    EXPECT_EQ(HeaderList, nullptr) << "the failed selection leaves no list behind";

    // Moving to the readable file previews it and enables WRITE. Moving back reads the failing
    // entry again and raises a second box.
    frmMain->grdFileList->UserMoveRow(1);
    EXPECT_THAT(MemoLines(), testing::ElementsAre("sound", testing::_));
    EXPECT_TRUE(frmMain->btnWRITE->Enabled());

    frmMain->grdFileList->UserMoveRow(-1);
    EXPECT_EQ(boxes.size(), 2u) << "chosen again, the file fails again";
    EXPECT_FALSE(frmMain->btnWRITE->Enabled());
}

INSTANTIATE_TEST_SUITE_P(
    Files, FailedPreview,
    testing::Values(
        FailingFile{"Folder",
                    [](const TestFolder& d, const std::string& n) { d.MakeFolder(n); },
                    "Is a directory.",
                    {}},
        FailingFile{"Pipe",
                    [](const TestFolder& d, const std::string& n) { d.MakePipe(n); },
                    "Not a regular file.",
                    {}},
        FailingFile{"Socket",
                    [](const TestFolder& d, const std::string& n) { d.MakeSocket(n); },
                    "Not a regular file.",
                    {}},
        FailingFile{"BadHexadecimal",
                    [](const TestFolder& d, const std::string& n) {
                        d.Write(n, "first line\r\nsecond line\r\nS00600004844521B\r\nS1ZZ0100AABBCCDDE9\r\n");
                    },
                    "'$ZZ' is not a valid integer value.",
                    {"first line", "second line"}},
        FailingFile{
            "ChangedDigit",
            [](const TestFolder& d, const std::string& n) {
                d.Write(n, "notes\r\nS00600004844521B\r\nS1070100AABBCDDDE9\r\nS9030000FC\r\n");
            },
            "KM317_V0300.ZRB is damaged at line 3: the record's checksum is $E9 where its bytes give $E8.",
            {"notes"}},
        FailingFile{
            "TooLarge",
            [](const TestFolder& d, const std::string& n) {
                std::string path = d.Write(n, UpdateFile("notes\r\n"));
                // The file is grown to one byte past the 33554432-byte limit named in the message.
                ASSERT_EQ(truncate(path.c_str(), 33554433), 0);
            },
            "KM317_V0300.ZRB is 33554433 bytes, more than an update file can be (33554432 bytes at most)",
            {}},
        FailingFile{"ScrambledWithAnotherKey",
                    [](const TestFolder& d, const std::string& n) {
                        // To the program's key, a file scrambled from another key position is one
                        // scrambled with another key: none of its lines decodes to a record.
                        std::int32_t keyPos = 5;
                        String text = "notes\r\n";
                        for (const char* line : {"S00600004844521B", "S1070100AABBCCDDE9", "S9030000FC"})
                            text += ScrambleLine(line, keyPos) + "\r\n";
                        d.Write(n, text);
                    },
                    "KM317_V0300.ZRB holds no data record; it may be scrambled with another key than the "
                    "program's decode key.",
                    {"notes"}},
        FailingFile{"CutBetweenTwoRecords",
                    [](const TestFolder& d, const std::string& n) {
                        d.Write(n, "notes\r\nS00600004844521B\r\nS1070100AABBCCDDE9\r\n");
                    },
                    "KM317_V0300.ZRB is cut short after line 3: its last data record is followed by no count "
                    "or termination record.",
                    {"notes"}},
        FailingFile{"RecordOutsideTheImage",
                    [](const TestFolder& d, const std::string& n) {
                        d.Write(n, "notes\r\nS00600004844521B\r\nS20806000001020304E7\r\nS9030000FC\r\n");
                    },
                    "The record at address $60000 does not fit in the firmware image ($0 to $5FFFF)",
                    {"notes"}}),
    [](const testing::TestParamInfo<FailingFile>& info) { return std::string(info.param.name); });

TEST_F(FileList, MovingThroughTheListPreviewsEachRowAndAClickReadsAgain) {
    dir.Write("KM317_V0200.ZRB", UpdateFile("newer\r\n"), LocalTime(2014, 1, 1, 12, 0, 0));
    std::string older =
        dir.Write("KM317_V0100.ZRB", UpdateFile("older\r\n"), LocalTime(2013, 1, 1, 12, 0, 0));
    Reload();
    EXPECT_THAT(MemoLines(), testing::ElementsAre("newer", testing::_));
    frmMain->grdFileList->UserMoveRow(1);
    EXPECT_EQ(SelectedFile, "KM317_V0100.ZRB");
    EXPECT_THAT(MemoLines(), testing::ElementsAre("older", testing::_));
    // The rewrite keeps the same records and only changes the description. A click on the same row
    // reads the file again and shows the new lines with the unchanged checksum.
    dir.Write("KM317_V0100.ZRB", UpdateFile("changed\r\nmeanwhile\r\n"));
    frmMain->grdFileList->UserClickRow(2);
    EXPECT_EQ(MemoLines(), (std::vector<std::string>{"changed", "meanwhile", ChecksumLineOf(older)}));
}

// The memo is disabled, so the user cannot scroll it: of a long description the preview must still
// show the checksum line, the one line the user compares.
TEST_F(FileList, LongDescriptionIsWrappedAndTheChecksumLineIsTheBottomRow) {
    auto shortLine = [](int n) { return Format("Line %d of the release notes", n); };
    std::string longLine;
    // Fifty words: "wd000" has 5 characters and each " wdNNN" adds 6, giving 5+49*6 = 299, and "!"
    // makes 300.
    for (int i = 0; i < 50; ++i) longLine += Format(i == 0 ? "wd%03d" : " wd%03d", i);
    longLine += "!";
    ASSERT_EQ(longLine.size(), 300u);
    std::string description;
    for (int n = 1; n <= 40; ++n) description += (n == 39 ? longLine : shortLine(n)) + "\r\n";
    std::string file = dir.Write("KM317_V0200.ZRB", UpdateFile(description), LocalTime(2014, 1, 1, 12, 0, 0));
    dir.Write("KM317_V0100.ZRB", UpdateFile("KM317 firmware V1.02\r\nfor ZQV4100 radios only\r\n"),
              LocalTime(2013, 1, 1, 12, 0, 0));
    Reload();
    ASSERT_EQ(SelectedFile, "KM317_V0200.ZRB");

    auto* view = static_cast<vcl::MemoView*>(frmMain->Memo1->Widget());
    const QFontMetrics fm(view->font());
    const int margins = 8;  // the view's, above and below the text and at its sides
    std::vector<QString> rows = view->Rows();
    ASSERT_GE(rows.size(), 4u);
    // Together, the two checks require that the rows fill the view exactly, with no room left for
    // one more row.
    EXPECT_LE(margins + static_cast<int>(rows.size()) * fm.lineSpacing(), view->viewport()->height())
        << "every row lies inside the view";
    EXPECT_GT(margins + static_cast<int>(rows.size() + 1) * fm.lineSpacing(), view->viewport()->height())
        << "and fills it";
    // Top to bottom: short lines up to line 38, line 39 in rows, line 40, the checksum line.
    EXPECT_EQ(rows.back().toStdString(), ChecksumLineOf(file));
    EXPECT_EQ(rows[rows.size() - 2].toStdString(), shortLine(40));
    const auto pieces = static_cast<size_t>(
        std::count_if(rows.begin(), rows.end(), [](const QString& r) { return r.startsWith("wd"); }));
    ASSERT_GE(pieces, 2u) << "the long line takes several rows";
    ASSERT_GE(rows.size(), pieces + 2);
    const size_t before = rows.size() - pieces - 2;
    QStringList longRows;
    for (size_t i = before; i < before + pieces; ++i) {
        longRows << rows[i];
        EXPECT_LE(fm.horizontalAdvance(rows[i]), view->viewport()->width() - margins) << i;
    }
    // Joining the pieces with single spaces gives back the original line, so wrapping breaks only
    // at spaces and drops just the space at each break.
    EXPECT_EQ(longRows.join(' ').toStdString(), longLine);
    for (size_t i = 0; i < before; ++i)
        EXPECT_EQ(rows[i].toStdString(), shortLine(static_cast<int>(39 - before + i)));

    frmMain->grdFileList->UserMoveRow(1);
    ASSERT_EQ(SelectedFile, "KM317_V0100.ZRB");
    std::vector<std::string> shown;
    for (const QString& r : view->Rows()) shown.push_back(r.toStdString());
    EXPECT_EQ(shown, (std::vector<std::string>{"KM317 firmware V1.02", "for ZQV4100 radios only",
                                               ChecksumLineOf((dir.Path() / "KM317_V0100.ZRB").string())}))
        << "a text that fits shows from its first line";
}

TEST_F(FileList, ScrambledFileSelectedTwiceShowsTheSameChecksum) {
    std::string file = dir.Write(
        "KM317_V0100.ZRB",
        UpdateFileText(
            {"scrambled"},
            {SRecord('0', 0, {'H', 'D', 'R'}), SRecord('1', 0x0100, {0xAA, 0xBB, 0xCC, 0xDD}),
             SRecord('2', 0x012345, {1, 2, 3, 4, 5, 6, 7}), SRecord('1', 0x2000, {0x5A}), "S9030000FC"},
            true));
    // A leftover key position is set first. Two readings of the same scrambled file must still
    // agree, and match an independent build.
    frmMain->FKeyPos = 17;  // where a previous decoding may have left it
    Reload();
    std::vector<std::string> first = MemoLines();
    frmMain->grdFileList->UserClickRow(1);
    EXPECT_EQ(MemoLines(), first);
    EXPECT_EQ(first, (std::vector<std::string>{"scrambled", ChecksumLineOf(file)}));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(FileList, ReloadKeepsNothingOfThePreviousListing) {
    dir.Write("KM317_V0200.ZRB", UpdateFile("a\r\n"), LocalTime(2014, 1, 1, 12, 0, 0));
    dir.Write("KM317_V0100.ZRB", UpdateFile("b\r\n"), LocalTime(2013, 1, 1, 12, 0, 0));
    Reload();
    frmMain->grdFileList->UserMoveRow(1);
    fs::remove(dir.Path() / "KM317_V0200.ZRB");
    Reload();
    EXPECT_EQ(ListedNames(), (std::vector<std::string>{"KM317_V0100.ZRB"}));
    EXPECT_EQ(frmMain->grdFileList->RowCount(), 2);
    EXPECT_EQ(frmMain->grdFileList->Row(), 1);
    // After the reload, only the remaining file is listed and it is row 1, whatever row was
    // current before.
    EXPECT_EQ(SelectedFile, "KM317_V0100.ZRB");
}

// The user works the list with the keys. Ten files, V0101 to V0110, newest last: row r lists
// V(0111 - r). The list shows seven rows at once (161 px at 18 px a row, less the header).
struct KeyStep {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    std::function<TWinControl*()> focused;
    int row;
};

class ListKeys : public FileList {
protected:
    // File i is dated 1 January plus i days, so V0110 is newest and takes row 1, and row r lists
    // V(0111-r). All files share their records, so one checksum line serves every row.
    void SetUp() override {
        FileList::SetUp();
        for (int i = 1; i <= 10; ++i) {
            std::string name = Format("KM317_V%04d.ZRB", 100 + i);
            dir.Write(name, UpdateFile("file " + name.substr(0, 11) + "\r\n"),
                      LocalTime(2013, 1, i, 12, 0, 0));
        }
        checksum = ChecksumLineOf((dir.Path() / "KM317_V0101.ZRB").string());
        Reload();
    }
    static std::string NameOfRow(int row) { return Format("KM317_V%04d.ZRB", 111 - row); }
    // A key pressed as the user does: at the window's focused control.
    static void Press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        // The key goes to the focused widget, or to the window itself when no widget has focus.
        QWidget* target = frmMain->Widget()->focusWidget();
        QTest::keyClick(target != nullptr ? target : frmMain->Widget(), key, mods);
    }
    static QTableWidget* Table() { return static_cast<QTableWidget*>(frmMain->grdFileList->Widget()); }
    static int HighlightedRow() {
        QList<QTableWidgetItem*> items = Table()->selectedItems();
        return items.isEmpty() ? -1 : items.front()->row();
    }
    // The list, the selection and the preview all name the file of this row, and the list shows it
    // whole below its header, which stays at the top.
    void ExpectShowing(int row) const {
        EXPECT_EQ(frmMain->grdFileList->Row(), row);
        EXPECT_EQ(HighlightedRow(), row);
        // Pending events are processed so the scroll caused by the move has happened before the
        // row's rectangle is read.
        QCoreApplication::processEvents();
        QRect shown = Table()->visualRect(Table()->model()->index(row, 0));
        // Row 0, the header, must stay at the top, and the current row must lie wholly below it
        // and inside the viewport.
        EXPECT_EQ(Table()->rowAt(0), 0);
        EXPECT_GE(shown.top(), Table()->rowHeight(0));
        EXPECT_LE(shown.bottom(), Table()->viewport()->height() - 1);
        EXPECT_EQ(SelectedFile, NameOfRow(row));
        EXPECT_EQ(MemoLines(), (std::vector<std::string>{"file " + NameOfRow(row).substr(0, 11), checksum}));
    }

    std::string checksum;
};

TEST_F(ListKeys, EveryMoveOfTheHighlightSelectsThatFileAndTabLeavesTheList) {
    auto grid = [] { return static_cast<TWinControl*>(frmMain->grdFileList); };
    auto write = [] { return static_cast<TWinControl*>(frmMain->btnWRITE); };
    auto close = [] { return static_cast<TWinControl*>(frmMain->btnClose); };
    auto reload = [] { return static_cast<TWinControl*>(frmMain->btnReload); };
    // Worked moves with seven rows in view: End goes to 10, PageUp from 10 goes to 3, and PageDown
    // from 1 goes to 8.
    const std::vector<KeyStep> steps = {
        {Qt::Key_Down, Qt::NoModifier, grid, 2},
        {Qt::Key_End, Qt::NoModifier, grid, 10},
        {Qt::Key_PageUp, Qt::NoModifier, grid, 3},
        {Qt::Key_Home, Qt::ControlModifier, grid, 1},
        {Qt::Key_PageDown, Qt::NoModifier, grid, 8},
        {Qt::Key_End, Qt::ControlModifier, grid, 10},
        {Qt::Key_Home, Qt::NoModifier, grid, 1},
        // Every name begins with K: each K goes on to the next row.
        {Qt::Key_K, Qt::NoModifier, grid, 2},
        {Qt::Key_K, Qt::ShiftModifier, grid, 3},
        {Qt::Key_X, Qt::NoModifier, grid, 3},
        {Qt::Key_Up, Qt::NoModifier, grid, 2},
        {Qt::Key_Tab, Qt::NoModifier, write, 2},
        {Qt::Key_Tab, Qt::NoModifier, close, 2},
        {Qt::Key_Tab, Qt::ShiftModifier, write, 2},
        {Qt::Key_Backtab, Qt::ShiftModifier, grid, 2},
        {Qt::Key_Down, Qt::NoModifier, grid, 3},
        {Qt::Key_Tab, Qt::NoModifier, write, 3},
        {Qt::Key_Tab, Qt::NoModifier, close, 3},
        {Qt::Key_Tab, Qt::NoModifier, reload, 3},
        // Enter presses the focused button: the reload selects the top file again.
        {Qt::Key_Return, Qt::NoModifier, reload, 1},
    };
    // A click on row 1 gives the grid focus, so the keys that follow reach it.
    QPoint top = Table()->visualRect(Table()->model()->index(1, 0)).center();
    QTest::mouseClick(Table()->viewport(), Qt::LeftButton, Qt::NoModifier, top);
    EXPECT_TRUE(frmMain->grdFileList->Focused());
    ExpectShowing(1);
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i + 1));
        Press(steps[i].key, steps[i].mods);
        EXPECT_TRUE(steps[i].focused()->Focused());
        ExpectShowing(steps[i].row);
    }
    EXPECT_TRUE(boxes.empty());
}

// The border between the header cells moves as the user drags it; the list rows below do not.
TEST_F(FileList, DraggingTheHeaderBorderWidensTheNameColumn) {
    dir.Write("KM317_V0100.ZRB", UpdateFile("sound\r\n"));
    Reload();
    TStringGrid* g = frmMain->grdFileList;
    auto* t = static_cast<QTableWidget*>(g->Widget());
    // The name column starts 133 pixels wide. The drag below adds 40, giving 173, and the date
    // column is 132 afterwards.
    ASSERT_EQ(g->ColWidth(0), 133);
    // The press lands one pixel inside the name column's right edge, 9 pixels into the header row,
    // on the border between the header cells.
    QPoint border(t->columnWidth(0) - 1, t->rowViewportPosition(0) + 9);
    QTest::mousePress(t->viewport(), Qt::LeftButton, Qt::NoModifier, border);
    QTest::mouseMove(t->viewport(), border + QPoint(40, 0));
    QTest::mouseRelease(t->viewport(), Qt::LeftButton, Qt::NoModifier, border + QPoint(40, 0));
    EXPECT_EQ(g->ColWidth(0), 173);
    EXPECT_EQ(g->ColWidth(1), 132);
    // The width is restored, since the window is shared with later tests.
    g->SetColWidth(0, 133);
}

}  // namespace
