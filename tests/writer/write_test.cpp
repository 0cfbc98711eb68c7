// The write procedure against the simulated radio over a pseudo-terminal, through the real driver:
// what the radio receives, what the window shows, which boxes open, and where each attempt ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>

#include "U_Const.h"
#include "U_Global.h"
#include "U_Radio.h"
#include "fw.h"
#include "scrambler.h"
#include "update_file/U_FileAccess.h"
#include "win32/kernel.h"
#include "write_bench.h"

namespace krbtest {
namespace {

using krb::sim::SimRadioFaults;
using krb::sim::SimRadioReport;

const std::string FailedText =
    "No acknowledgement from the radio.  Please do the following procedure again.\r\n"
    "1. Disconnect the DC cable.\r\n"
    "2. Connect a D-sub 9 pin straight cable.\r\n"
    "3. Connect the DC cable while pressing [UP] and [DOWN] button.\r\n"
    "4. Click on the OK button on the screen.";
const std::string CompletedText =
    "\r\nThe writing procedure is completed.  To terminate the writing procedure, follow the steps below.\r\n"
    "1. Disconnect the DC cable.\r\n"
    "2. Disconnect a D-sub 9 pin straight cable from the radio.\r\n"
    "3. Click on the OK button on the screen.";

FirmwareImage ImageOf(const std::string& path) {
    FirmwareImage image;
    std::int32_t lastBlock = 0, keyPos = 0;
    EXPECT_TRUE(BuildFirmwareImage(path, image, lastBlock, keyPos));
    return image;
}

// Eight blocks of data, scrambled, so a retry shows whether the key position started afresh.
std::string EightBlockFile(bool scrambled) {
    std::vector<String> records{SRecord('0', 0, {'H', 'D', 'R'})};
    for (std::uint32_t address = 0; address < 8 * 128; address += 16) {
        std::vector<std::uint8_t> data(16);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<std::uint8_t>(address / 3 + i * 7);
        records.push_back(SRecord('1', address, data));
    }
    records.push_back("S9030000FC");
    return UpdateFileText({"KM317 eight blocks"}, records, scrambled);
}

bool FlashHolds(const std::vector<std::uint8_t>& flash, const FirmwareImage& image) {
    return flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin());
}

void ExpectIdleAfterWrite() {
    EXPECT_TRUE(frmMain->Enabled());
    EXPECT_TRUE(frmMain->imgGreen->Visible());
    EXPECT_FALSE(frmMain->imgRed->Visible());
    EXPECT_FALSE(frmMain->imgYellow->Visible());
    EXPECT_EQ(frmMsg, nullptr);
    EXPECT_EQ(SampleWindow().boxes, 0);
    EXPECT_EQ(RsDrv, nullptr);
    EXPECT_TRUE(frmMain->FStop);
    EXPECT_FALSE(frmMain->ProgressBar->Visible());
}

// The failure box of an attempt, as the window stood when it opened: the port closed, the yellow
// lamp, the box and the progress bar hidden, the reconnection text.
void ExpectProblemBox(const SeenBox& box) {
    EXPECT_EQ(box.info.text, "Problem on COM port");
    EXPECT_EQ(box.info.type, mtError);
    EXPECT_EQ(box.info.buttons, unsigned(mbOK | mbCancel));
    EXPECT_FALSE(box.state.portOpen);
    EXPECT_TRUE(box.state.yellow);
    EXPECT_FALSE(box.state.red);
    EXPECT_FALSE(box.state.boxShown);
    EXPECT_FALSE(box.state.progressShown);
    EXPECT_EQ(box.state.label, FailedText);
}

std::string PcLine(std::uint32_t sum) { return Format("CHECKSUM\r\n        %8.8X (PC)", sum); }
std::string CpuLine(std::uint32_t sum) { return Format("\r\n        %8.8X (CPU)", sum); }

// Every command a whole write sends after the sync byte, in order, with `frames` block frames.
std::vector<std::uint8_t> WholeWriteCommands(std::size_t frames) {
    std::vector<std::uint8_t> c{
        0x55,                    // boot check
        0x27, 0x29,              // programming unit and second inquiry
        0x10, 0x11, 0x3F,        // device, clock mode, new bit rate
        0x06,                    // ACK at 38400
        0x40, 0x4F, 0x4D, 0x43,  // programming state, status, blank check, user area
    };
    // Room for every command before the frames go in: where the insert itself grows the vector,
    // GCC 12 at -O3 takes the move of the first eleven bytes for a read past them (-Warray-bounds),
    // a false positive from inside std::vector.
    c.reserve(c.size() + frames + 1 + 2);
    c.insert(c.end(), frames + 1, 0x50);  // the block frames and the end frame
    c.insert(c.end(), {0x4F, 0x4B});      // status, sum check
    return c;
}

// The radio received exactly the exchange of one whole write: one sync byte at 9600, every command
// once and in order, the ACK and everything after it at 38400, nothing garbled.
void ExpectOneWholeWrite(const SimRadioReport& report, std::size_t frames) {
    EXPECT_EQ(report.syncBytes, 1);
    EXPECT_EQ(report.commands, WholeWriteCommands(frames));
    EXPECT_EQ(report.rates, (std::vector<int>{9600, 38400}));
    EXPECT_EQ(report.garbledBytes, 0);
    EXPECT_TRUE(report.problems.empty()) << report.problems.front();
}

TEST(Write, CompleteWriteOfAFullSizeScrambledFileProgramsTheImageAndShowsBothSums) {
    WriteBench bench;
    bench.SelectFile("KM317_V0200.ZRB", WriteBench::FullSizeUpdateFile());
    auto& radio = bench.StartRadio();
    bench.Answer(vcl::ModalAnswer::Press(mrOk));
    bench.ClickWrite();

    FirmwareImage image = ImageOf(SelectedFile);
    std::uint32_t sum = ImageChecksum(image);
    EXPECT_TRUE(FlashHolds(radio.Flash(), image));
    EXPECT_EQ(radio.FlashSum(), sum);
    EXPECT_EQ(radio.Report().blocksProgrammed, 3072);
    ExpectOneWholeWrite(radio.Report(), 3072);
    EXPECT_EQ(frmMain->Label1->Caption(), PcLine(sum) + CpuLine(sum) + CompletedText);

    ASSERT_EQ(bench.Boxes().size(), 1u);
    const SeenBox& ok = bench.Boxes()[0];
    EXPECT_EQ(ok.info.text, "Ok ?");
    EXPECT_EQ(ok.info.type, mtConfirmation);
    EXPECT_EQ(ok.info.buttons, unsigned(mbOK));
    EXPECT_EQ(ok.info.left, frmMain->Left() + 250);
    EXPECT_EQ(ok.info.top, frmMain->Top() + 150);
    // While the user disconnects the cables the port is still open, the box hidden, the lamp green.
    EXPECT_TRUE(ok.state.portOpen);
    EXPECT_FALSE(ok.state.boxShown);
    EXPECT_TRUE(ok.state.green);
    EXPECT_FALSE(ok.state.enabled);
    ExpectIdleAfterWrite();
    EXPECT_LE(bench.MaxBoxes(), 1);
}

TEST(Write, TheExampleFileGoesOutAsThreeFramesAndTheEndFrame) {
    WriteBench bench;
    bench.SelectFile("KM317_V0102.ZRB", SmallUpdateFile);
    auto& radio = bench.StartRadio();
    bench.Answer(vcl::ModalAnswer::CloseByFrame());  // closed by its frame: completed all the same
    bench.ClickWrite();

    SimRadioReport report = radio.Report();
    EXPECT_EQ(report.frameAddresses, (std::vector<std::uint32_t>{0x000, 0x080, 0x100, 0xFFFFFFFF}));
    ExpectOneWholeWrite(report, 3);
    std::vector<std::uint8_t> flash = radio.Flash();
    EXPECT_EQ(std::vector<std::uint8_t>(flash.begin() + 0x100, flash.begin() + 0x104),
              (std::vector<std::uint8_t>{0xAA, 0xBB, 0xCC, 0xDD}));
    EXPECT_EQ(frmMain->ProgressBar->Max(), 2);
    EXPECT_EQ(frmMain->ProgressBar->Min(), 0);
    EXPECT_EQ(frmMain->ProgressBar->Position(), 2);  // the last block sent
    EXPECT_FALSE(frmMain->ProgressBar->Smooth());
    EXPECT_EQ(frmMain->ProgressBar->BarColor(), 0x002EC26B);
    EXPECT_EQ(frmMain->Label1->Caption(), PcLine(0x07F7FF12) + CpuLine(0x07F7FF12) + CompletedText);
    ExpectIdleAfterWrite();
}

// Records may come in any order: the write reaches the block of the highest byte, wherever its
// record stands, and the radio's sum agrees.
TEST(Write, RecordsOutOfOrderAreAllWritten) {
    WriteBench bench;
    std::vector<String> records{SRecord('0', 0, {'H', 'D', 'R'}), SRecord('1', 0x3FE, {0x12, 0x34, 0x56}),
                                SRecord('1', 0x100, {0xAA, 0xBB}), "S9030000FC"};
    bench.SelectFile("KM317_V0700.ZRB", UpdateFileText({"KM317 out of order"}, records, false));
    auto& radio = bench.StartRadio();
    bench.Answer(vcl::ModalAnswer::Press(mrOk));
    bench.ClickWrite();

    SimRadioReport report = radio.Report();
    EXPECT_EQ(report.frameAddresses, (std::vector<std::uint32_t>{0x000, 0x080, 0x100, 0x180, 0x200, 0x280,
                                                                 0x300, 0x380, 0x400, 0xFFFFFFFF}));
    FirmwareImage image = ImageOf(SelectedFile);
    EXPECT_TRUE(FlashHolds(radio.Flash(), image));
    EXPECT_EQ(radio.FlashSum(), ImageChecksum(image));
    EXPECT_EQ(frmMain->ProgressBar->Max(), 8);
}

// Two update files listed in the bench's folder, made current as after Browse, till the end of the
// test: row 1 KM317_V0200.ZRB, whose first data byte is 0xAA, row 2 the older KM317_V0100.ZRB, 0x11.
class ListedFiles {
public:
    explicit ListedFiles(const std::filesystem::path& folder) : inFolder_(folder) {
        namespace fs = std::filesystem;
        auto fileWith = [](std::uint8_t first) {
            std::vector<String> records{SRecord('0', 0, {'H', 'D', 'R'}),
                                        SRecord('1', 0x100, {first, 0x22, 0x33, 0x44}), "S9030000FC"};
            return UpdateFileText({"KM317 test file"}, records, false);
        };
        for (auto [name, first, date] : {std::tuple{"KM317_V0200.ZRB", 0xAA, 1400000000},
                                         std::tuple{"KM317_V0100.ZRB", 0x11, 1300000000}}) {
            std::ofstream(folder / name, std::ios::binary) << fileWith(static_cast<std::uint8_t>(first));
            fs::last_write_time(folder / name, fs::file_time_type::clock::from_sys(
                                                   std::chrono::system_clock::from_time_t(date)));
        }
        frmMain->btnReload->Click();
    }

private:
    InFolder inFolder_;
};

QTableWidget* FileTable() { return static_cast<QTableWidget*>(frmMain->grdFileList->Widget()); }

// A click of the mouse as the window system delivers it: to the window at that point, which hands
// it to the widget there.
void ClickThroughWindow(QWidget* widget, QPoint at) {
    QWidget* top = widget->window();
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, widget->mapTo(top, at));
}
void ClickThroughWindow(TControl* control) {
    ClickThroughWindow(control->Widget(), control->Widget()->rect().center());
}
void ClickRowThroughWindow(int row) {
    QTableWidget* table = FileTable();
    ClickThroughWindow(table->viewport(), table->visualRect(table->model()->index(row, 0)).center());
}

// The user picks a file of the list with the mouse and the keys and writes it with Enter: the
// file the list highlights is the one the radio receives.
TEST(Write, EnterOnWriteAfterMovingDownTheListWritesTheSecondFile) {
    WriteBench bench;
    ListedFiles listed(bench.Folder());
    auto& radio = bench.StartRadio();
    bench.Answer(vcl::ModalAnswer::Press(mrOk));

    auto pressAtFocus = [](Qt::Key key) { QTest::keyClick(frmMain->Widget()->focusWidget(), key); };
    ClickRowThroughWindow(1);
    ASSERT_EQ(SelectedFile, "KM317_V0200.ZRB");
    ASSERT_TRUE(frmMain->grdFileList->Focused());
    pressAtFocus(Qt::Key_Down);
    EXPECT_EQ(SelectedFile, "KM317_V0100.ZRB");
    pressAtFocus(Qt::Key_Tab);
    ASSERT_TRUE(frmMain->btnWRITE->Focused());
    pressAtFocus(Qt::Key_Return);

    ASSERT_EQ(bench.Boxes().size(), 1u);
    EXPECT_EQ(bench.Boxes()[0].info.text, "Ok ?");
    std::vector<std::uint8_t> flash = radio.Flash();
    EXPECT_EQ(std::vector<std::uint8_t>(flash.begin() + 0x100, flash.begin() + 0x104),
              (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(frmMain->grdFileList->Row(), 2);
    ExpectIdleAfterWrite();
}

// The list offers WRITE for a file it never previews (its name is neither KM317... nor km317...):
// the write checks it all the same before the port opens.
TEST(Write, ListedFileThatWasNeverPreviewedIsCheckedBeforeThePortOpens) {
    WriteBench bench;
    std::ofstream(bench.Folder() / "Km317_V0300.ZRB", std::ios::binary)
        << "notes\r\nS00600004844521B\r\nS1070100AABBCCDDE9\r\n";
    InFolder inFolder(bench.Folder());
    frmMain->btnReload->Click();
    ASSERT_EQ(SelectedFile, "Km317_V0300.ZRB");
    ASSERT_TRUE(frmMain->btnWRITE->Enabled());
    auto& radio = bench.StartRadio();
    bench.ClickWrite();

    ASSERT_EQ(bench.Boxes().size(), 1u);
    EXPECT_EQ(bench.Boxes()[0].info.text,
              "Km317_V0300.ZRB is cut short after line 3: its last data record is followed by no count or "
              "termination record.");
    EXPECT_EQ(radio.Report().syncBytes + radio.Report().garbledBytes, 0);
    ExpectIdleAfterWrite();
}

// One row of the exchange: a radio fault and where the attempt ends.
struct StepCase {
    const char* name;
    SimRadioFaults faults;
    bool completes;
    int lastCommand;  // the last command byte the radio saw, -1 when none is checked
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

SimRadioFaults Fault(std::function<void(SimRadioFaults&)> set) {
    SimRadioFaults f;
    set(f);
    return f;
}

class StepOutcome : public ::testing::TestWithParam<StepCase> {};

TEST_P(StepOutcome, AttemptEndsAsTheExchangeSays) {
    const StepCase& c = GetParam();
    WriteBench bench;
    bench.SelectFile("KM317_V0300.ZRB", EightBlockFile(false));
    auto& radio = bench.StartRadio(c.faults);
    bench.Answer(vcl::ModalAnswer::Press(c.completes ? mrOk : mrCancel));
    bench.ClickWrite();

    ASSERT_EQ(bench.Boxes().size(), 1u);
    SimRadioReport report = radio.Report();
    if (c.completes) {
        EXPECT_EQ(bench.Boxes()[0].info.text, "Ok ?");
        EXPECT_TRUE(FlashHolds(radio.Flash(), ImageOf(SelectedFile)));
        EXPECT_TRUE(report.endFrame);
    } else {
        ExpectProblemBox(bench.Boxes()[0]);
        EXPECT_EQ(frmMain->Label1->Caption(), FailedText);
        EXPECT_EQ(report.completedWrites, 0);
    }
    if (c.lastCommand >= 0) {
        ASSERT_FALSE(report.commands.empty());
        EXPECT_EQ(report.commands.back(), c.lastCommand);
    }
    ExpectIdleAfterWrite();
}

INSTANTIATE_TEST_SUITE_P(
    Exchange, StepOutcome,
    ::testing::Values(
        StepCase{"RadioWritesAsIs", {}, true, SumCheckCmd[0]},
        StepCase{"BootAnswer00Fails", Fault([](auto& f) { f.bootAnswer = 0x00; }), false, BootCheckCmd[0]},
        StepCase{"SyncAnswered55NeverSynchronises", Fault([](auto& f) { f.syncAnswer = 0x55; }), false, -1},
        StepCase{"ProgUnitOf40Fails", Fault([](auto& f) { f.progUnitByte3 = 0x40; }), false,
                 ProgUnitInquiryCmd[0]},
        StepCase{"SecondInquiryByte2NonZeroFails", Fault([](auto& f) { f.secondInquiryByte2 = 0x01; }), false,
                 SecondInquiryCmd[0]},
        StepCase{"DeviceRefusedWithCode11Fails", Fault([](auto& f) { f.refuseCommand = 0x10; }), false, 0x10},
        StepCase{"DeviceRefusedWithCode00GoesOn", Fault([](auto& f) {
                     f.refuseCommand = 0x10;
                     f.refuseCode = 0x00;
                 }),
                 true, SumCheckCmd[0]},
        StepCase{"DeviceRefusalWithoutCodeFails", Fault([](auto& f) {
                     f.refuseCommand = 0x10;
                     f.refuseWithoutCode = true;
                 }),
                 false, 0x10},
        StepCase{"DeviceUnansweredGoesOn", Fault([](auto& f) { f.silentCommand = 0x10; }), true,
                 SumCheckCmd[0]},
        StepCase{"ClockModeRefusedFails", Fault([](auto& f) { f.refuseCommand = 0x11; }), false, 0x11},
        StepCase{"BitRateRefusedFails", Fault([](auto& f) { f.refuseCommand = 0x3F; }), false, 0x3F},
        StepCase{"ProgrammingStateRefusedFails", Fault([](auto& f) { f.refuseCommand = 0x40; }), false, 0x40},
        StepCase{"StatusWithErrorCodeFails", Fault([](auto& f) { f.refuseCommand = 0x4F; }), false, 0x4F},
        StepCase{"BlankCheckRefusedFails", Fault([](auto& f) { f.refuseCommand = 0x4D; }), false, 0x4D},
        StepCase{"UserAreaRefusedFails", Fault([](auto& f) { f.refuseCommand = 0x43; }), false, 0x43},
        StepCase{"UnansweredBlockFails", Fault([](auto& f) { f.silentBlock = 3; }), false, ProgramCmd},
        StepCase{"EndFrameRefusedFails", Fault([](auto& f) { f.refuseEndFrame = true; }), false, ProgramCmd},
        StepCase{"EndFrameUnansweredFails", Fault([](auto& f) { f.silentEndFrame = true; }), false,
                 ProgramCmd},
        StepCase{"SumCheckUnansweredCompletes", Fault([](auto& f) { f.silentCommand = 0x4B; }), true, 0x4B}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Write, RefusedBlock5EndsTheProgrammingWithoutEndFrame) {
    WriteBench bench;
    bench.SelectFile("KM317_V0300.ZRB", EightBlockFile(false));
    auto& radio = bench.StartRadio(Fault([](auto& f) { f.refuseBlock = 5; }));
    bench.ClickWrite();
    SimRadioReport report = radio.Report();
    EXPECT_EQ(report.frameAddresses, (std::vector<std::uint32_t>{0, 128, 256, 384, 512, 640}));
    EXPECT_FALSE(report.endFrame);
    ASSERT_EQ(bench.Boxes().size(), 1u);
    EXPECT_EQ(bench.Boxes()[0].info.text, "Problem on COM port");
    ExpectIdleAfterWrite();
}

TEST(Write, LineLostAfterAFewFramesFailsWithThePortClosedThenOkRetriesAndCancelGivesUp) {
    WriteBench bench;
    bench.SelectFile("KM317_V0300.ZRB", EightBlockFile(false));
    krb::sim::SimRadio& pulled = bench.StartRadio(Fault([](auto& f) { f.closeAfterBlock = 2; }));
    SimRadioReport lost;
    bench.onBox = [&](const SeenBox&) {
        if (bench.Boxes().size() > 1) return;
        lost = pulled.Report();
        // The adapter is plugged in again before OK, to a radio that fails the boot check.
        bench.StartRadio(Fault([](auto& f) { f.bootAnswer = 0x00; }));
    };
    bench.Answer(vcl::ModalAnswer::Press(mrOk));
    bench.Answer(vcl::ModalAnswer::Press(mrCancel));
    bench.ClickWrite();

    EXPECT_EQ(lost.phase, krb::sim::Phase::Closed);
    EXPECT_EQ(lost.frameAddresses, (std::vector<std::uint32_t>{0, 128, 256}));
    ASSERT_EQ(bench.Boxes().size(), 2u);
    for (const SeenBox& box : bench.Boxes()) ExpectProblemBox(box);
    // OK retried on the line plugged in again.
    EXPECT_EQ(bench.Radio().Report().commands, std::vector<std::uint8_t>{BootCheckCmd[0]});
    EXPECT_EQ(frmMain->Label1->Caption(), FailedText);
    ExpectIdleAfterWrite();
    EXPECT_LE(bench.MaxBoxes(), 1);
}

TEST(Write, SumCheckUnansweredLeavesNoCpuLineNotTheEarlierSum) {
    WriteBench bench;
    bench.SelectFile("KM317_V0102.ZRB", SmallUpdateFile);
    RadioSumText = CpuLine(0x12345678);  // as an earlier write left it
    bench.StartRadio(Fault([](auto& f) { f.silentCommand = 0x4B; }));
    bench.Answer(vcl::ModalAnswer::Press(mrOk));
    bench.ClickWrite();
    EXPECT_EQ(RadioSumText, "");
    EXPECT_EQ(frmMain->Label1->Caption(), PcLine(0x07F7FF12) + CompletedText);
}

TEST(Write, SyncInPass2RunsTheExchangeAt4800ThenAt38400) {
    WriteBench bench;
    bench.SelectFile("KM317_V0102.ZRB", SmallUpdateFile);
    auto& radio = bench.StartRadio(Fault([](auto& f) {
        f.syncRates = {4800};
        f.syncAfter = 4;
    }));
    bench.Answer(vcl::ModalAnswer::Press(mrOk));
    bench.ClickWrite();
    SimRadioReport report = radio.Report();
    EXPECT_EQ(report.rates, (std::vector<int>{4800, 38400}));
    EXPECT_EQ(report.syncBytes, 5);
    EXPECT_EQ(report.garbledBytes, 20);  // the whole first pass at 9600
    EXPECT_EQ(report.completedWrites, 1);
    EXPECT_TRUE(report.problems.empty()) << report.problems.front();
}

// A radio that is not in update mode: no sync byte ever gets through.
SimRadioFaults NotInUpdateMode() {
    return Fault([](auto& f) { f.syncRates = {}; });
}

TEST(Write, SilentRadioFailsAfter60SyncBytesOf510MsThenOkRetriesAndCancelGivesUp) {
    WriteBench bench;
    bench.SelectFile("KM317_V0102.ZRB", SmallUpdateFile);
    // TimerCom as a write that reached the programming leaves it: every attempt starts on the
    // connection's idle time-out all the same.
    frmMain->TimerCom->SetInterval(5000);
    bench.StartRadio(NotInUpdateMode());
    bench.onBox = [&](const SeenBox& box) {
        if (box.state.answered > 0) return;
        // Before OK the radio is put in update mode, but it fails fast: the second attempt is short.
        bench.StartRadio(Fault([](auto& f) { f.bootAnswer = 0x00; }));
    };
    bench.Answer(vcl::ModalAnswer::Press(mrOk));
    bench.Answer(vcl::ModalAnswer::Press(mrCancel));
    const double start = win32::ScaledNowMs();
    bench.ClickWrite();

    ASSERT_EQ(bench.Boxes().size(), 2u);
    for (const SeenBox& box : bench.Boxes()) {
        EXPECT_EQ(box.info.text, "Problem on COM port");
        EXPECT_EQ(box.info.left, frmMain->Left() + 150);
        EXPECT_EQ(box.info.top, frmMain->Top() + 150);
        EXPECT_TRUE(box.state.yellow);
        EXPECT_FALSE(box.state.portOpen);
    }
    // 20 sync bytes at each rate, each after a pause of 10 ms and followed by an idle time-out of
    // 500 ms: one every 510 ms, and the failure 60 x 510 ms = 30600 ms after the click.
    std::map<int, int> syncBytesAt;
    std::vector<double> syncAt;
    for (const WriteBench::LogLine& l : bench.Log())
        for (int rate : {9600, 4800, 2400})
            if (l.line == "sync byte at " + std::to_string(rate) + " baud garbled") {
                ++syncBytesAt[rate];
                syncAt.push_back(l.at - start);
            }
    EXPECT_EQ(syncBytesAt, (std::map<int, int>{{2400, 20}, {4800, 20}, {9600, 20}}));
    std::vector<double> every510Ms;
    for (int i = 0; i < 60; ++i) every510Ms.push_back(10 + 510 * i);
    EXPECT_EQ(syncAt, every510Ms);
    EXPECT_EQ(bench.Boxes()[0].state.at - start, 30600);
    // OK started a second attempt: the radio saw its sync byte and its boot check.
    SimRadioReport retry = bench.Radio().Report();
    EXPECT_EQ(retry.syncBytes, 1);
    EXPECT_EQ(retry.commands, std::vector<std::uint8_t>{BootCheckCmd[0]});
    // At its first message pump (before its first sync byte at the latest) the window showed the red
    // lamp, "Now writing..." and the box again.
    auto retried = std::find_if(bench.Samples().begin(), bench.Samples().end(),
                                [](const WindowState& s) { return s.answered == 1 && s.boxShown; });
    ASSERT_NE(retried, bench.Samples().end());
    EXPECT_TRUE(retried->red);
    EXPECT_FALSE(retried->yellow);
    EXPECT_EQ(retried->label, "Now writing...");
    EXPECT_FALSE(retried->enabled);
    EXPECT_EQ(frmMain->Label1->Caption(), FailedText);
    ExpectIdleAfterWrite();
    EXPECT_LE(bench.MaxBoxes(), 1);
}

TEST(Write, RetryAfterAFailureDuringProgrammingBuildsTheSameImageOfAScrambledFile) {
    WriteBench bench;
    bench.SelectFile("KM317_V0400.ZRB", EightBlockFile(true));
    bench.StartRadio(Fault([](auto& f) { f.refuseBlock = 2; }));
    // The user restarts the radio in update mode before pressing OK.
    bench.onBox = [&](const SeenBox& box) {
        if (box.info.text == "Problem on COM port") bench.StartRadio();
    };
    bench.Answer(vcl::ModalAnswer::Press(mrOk));
    bench.Answer(vcl::ModalAnswer::Press(mrOk));
    bench.ClickWrite();

    ASSERT_EQ(bench.Boxes().size(), 2u);
    EXPECT_EQ(bench.Boxes()[0].info.text, "Problem on COM port");
    EXPECT_EQ(bench.Boxes()[1].info.text, "Ok ?");
    EXPECT_EQ(bench.Boxes()[0].state.boxes, 1);  // hidden, not yet freed
    FirmwareImage image = ImageOf(SelectedFile);
    EXPECT_TRUE(FlashHolds(bench.Radio().Flash(), image));
    EXPECT_EQ(frmMain->Label1->Caption(),
              PcLine(ImageChecksum(image)) + CpuLine(ImageChecksum(image)) + CompletedText);
    ExpectIdleAfterWrite();
    EXPECT_LE(bench.MaxBoxes(), 1);
}

TEST(Write, AckInTheThirdWaitOfTheProgrammingStatePasses) {
    WriteBench bench;
    // The radio erases for 11.2 s: its ACK comes during the third pause, and the third wait takes
    // it at its first read, behind three pauses of 500 ms and two idle time-outs of 5000 ms.
    bench.StartRadio(Fault([](auto& f) { f.progStateDelay = std::chrono::milliseconds(11200); }));
    frmMain->FStop = false;
    frmMain->TimerCom->SetInterval(ConnectTimeOut);
    ASSERT_TRUE(ConnectRadio());
    for (auto step : {InquireProgUnit, SelectDevice, SelectClockMode, SelectBitRate, ConfirmBitRate})
        ASSERT_EQ(step(), 0);
    frmMain->TimerCom->SetInterval(ProgramTimeOut);
    const double start = win32::ScaledNowMs();
    EXPECT_EQ(EnterProgramming(), 0);
    EXPECT_EQ(win32::ScaledNowMs() - start, 3 * 500 + 2 * 5000);
    ClosePort();
}

// A command, frame or end frame that the radio leaves unanswered, in a whole write: the step
// waits out the idle time-out of its phase, 500 ms up to the ACK at the new rate and 5000 ms from
// the programming state on, and then the write goes on with the next command or ends with a box.
struct SilenceCase {
    const char* name;
    SimRadioFaults faults;
    const char* unanswered;  // the radio's log line for it
    double untilNext;        // ms until the radio's next line, or the next box should that be first
};
void PrintTo(const SilenceCase& c, std::ostream* os) { *os << c.name; }

class UnansweredInTheWrite : public ::testing::TestWithParam<SilenceCase> {};

TEST_P(UnansweredInTheWrite, TheWriteWaitsTheTimeOfItsPhase) {
    const SilenceCase& c = GetParam();
    WriteBench bench;
    bench.SelectFile("KM317_V0300.ZRB", EightBlockFile(false));
    bench.StartRadio(c.faults);
    bench.ClickWrite();

    const std::vector<WriteBench::LogLine> log = bench.Log();
    auto unanswered =
        std::find_if(log.begin(), log.end(), [&](const auto& l) { return l.line == c.unanswered; });
    ASSERT_NE(unanswered, log.end());
    ASSERT_FALSE(bench.Boxes().empty());
    double next = bench.Boxes()[0].state.at;
    if (unanswered + 1 != log.end()) next = std::min(next, (unanswered + 1)->at);
    EXPECT_EQ(next - unanswered->at, c.untilNext)
        << "next: " << (unanswered + 1 != log.end() ? (unanswered + 1)->line : "the box");
}

INSTANTIATE_TEST_SUITE_P(
    Write, UnansweredInTheWrite,
    ::testing::Values(SilenceCase{"DeviceSelection", Fault([](auto& f) { f.silentCommand = 0x10; }),
                                  "no answer to 10 (fault)", 500},
                      SilenceCase{"ClockModeSelection", Fault([](auto& f) { f.silentCommand = 0x11; }),
                                  "no answer to 11 (fault)", 500},
                      // Then the 50 ms pause before the port reopens at 38400 baud.
                      SilenceCase{"BitRateSelection", Fault([](auto& f) { f.silentCommand = 0x3F; }),
                                  "no answer to 3F (fault)", 500 + 50},
                      SilenceCase{"AckAtTheNewRate", Fault([](auto& f) { f.silentCommand = 0x06; }),
                                  "no answer to 06 (fault)", 500},
                      SilenceCase{"StatusInquiry", Fault([](auto& f) { f.silentCommand = 0x4F; }),
                                  "no answer to 4F (fault)", 5000},
                      SilenceCase{"BlankCheck", Fault([](auto& f) { f.silentCommand = 0x4D; }),
                                  "no answer to 4D (fault)", 5000},
                      SilenceCase{"UserAreaSelection", Fault([](auto& f) { f.silentCommand = 0x43; }),
                                  "no answer to 43 (fault)", 5000},
                      SilenceCase{"Block3", Fault([](auto& f) { f.silentBlock = 3; }),
                                  "no answer to block 3 (fault)", 5000},
                      SilenceCase{"EndFrame", Fault([](auto& f) { f.silentEndFrame = true; }),
                                  "no answer to the end frame (fault)", 5000},
                      SilenceCase{"SumCheck", Fault([](auto& f) { f.silentCommand = 0x4B; }),
                                  "no answer to 4B (fault)", 5000},
                      // Ten waits, each behind a pause of 500 ms, then the attempt fails.
                      SilenceCase{"ProgrammingState", Fault([](auto& f) { f.silentCommand = 0x40; }),
                                  "no answer to 40 (fault)", 10 * (500 + 5000)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Write, ThreeFailuresThenCancelNeverHoldMoreThanOneBox) {
    WriteBench bench;
    bench.SelectFile("KM317_V0102.ZRB", SmallUpdateFile);
    bench.StartRadio(Fault([](auto& f) { f.bootAnswer = 0x00; }));
    bench.Answer(vcl::ModalAnswer::Press(mrOk));
    bench.Answer(vcl::ModalAnswer::Press(mrOk));
    bench.Answer(vcl::ModalAnswer::Press(mrCancel));
    bench.ClickWrite();
    EXPECT_EQ(bench.Boxes().size(), 3u);
    EXPECT_LE(bench.MaxBoxes(), 1);
    ExpectIdleAfterWrite();
}

// An update file that the preview would refuse, selected for the write all the same (changed after
// its preview, say): the write ends before the port is opened, with the preview's message, the
// window usable and the lamp green.
struct RefusedFileCase {
    const char* name;
    const char* content;  // nullptr: the file is gone
    std::string message;  // behind the file's name, where it names the file
    off_t size = 0;       // above 0: the file is made this long, the rest of it zero bytes
};
void PrintTo(const RefusedFileCase& c, std::ostream* os) { *os << c.name; }

class RefusedUpdateFile : public ::testing::TestWithParam<RefusedFileCase> {};

TEST_P(RefusedUpdateFile, EndsTheWriteWithThePreviewsMessageBeforeThePortOpens) {
    const RefusedFileCase& c = GetParam();
    WriteBench bench;
    if (c.content != nullptr) {
        bench.SelectFile("KM317_V0500.ZRB", c.content);
        if (c.size > 0) {
            ASSERT_EQ(truncate(SelectedFile.c_str(), c.size), 0);
        }
    } else {
        SelectedFile = (bench.Folder() / "KM317_V0600.ZRB").string();
    }
    auto& radio = bench.StartRadio();
    ComPortName = "";
    bench.ClickWrite();

    ASSERT_EQ(bench.Boxes().size(), 1u);
    const SeenBox& box = bench.Boxes()[0];
    EXPECT_EQ(box.info.text, c.message[0] == ' ' ? SelectedFile + c.message : c.message);
    EXPECT_EQ(box.info.type, mtError);
    EXPECT_EQ(box.info.buttons, unsigned(mbOK));
    EXPECT_TRUE(box.state.green);
    EXPECT_FALSE(box.state.red);
    EXPECT_EQ(box.state.boxes, 0);
    EXPECT_EQ(ComPortName, "") << "the port was opened";
    SimRadioReport report = radio.Report();
    EXPECT_EQ(report.syncBytes + report.garbledBytes, 0);
    EXPECT_TRUE(report.commands.empty());
    ExpectIdleAfterWrite();
}

INSTANTIATE_TEST_SUITE_P(
    Write, RefusedUpdateFile,
    ::testing::Values(
        RefusedFileCase{"Vanished", nullptr, "No such file or directory."},
        RefusedFileCase{"BadRecord", "KM317\r\nS00600004844521B\r\nS1070100AAZZCCDDE9\r\nS9030000FC\r\n",
                        "'$ZZ' is not a valid integer value."},
        RefusedFileCase{"OutsideTheImage",
                        "KM317\r\nS00600004844521B\r\nS207060000010203EC\r\nS9030000FC\r\n",
                        "The record at address $60000 does not fit in the firmware image ($0 to $5FFFF)"},
        RefusedFileCase{"ChangedDigit", "KM317\r\nS00600004844521B\r\nS1070100AABBCDDDE9\r\nS9030000FC\r\n",
                        " is damaged at line 3: the record's checksum is $E9 where its bytes give $E8."},
        RefusedFileCase{"CutInsideARecord", "KM317\r\nS00600004844521B\r\nS1070100AABB",
                        " is damaged at line 3: the record holds fewer digits than its count $07 calls for."},
        RefusedFileCase{"CutBetweenTwoRecords", "KM317\r\nS00600004844521B\r\nS1070100AABBCCDDE9\r\n",
                        " is cut short after line 3: its last data record is followed by no count or "
                        "termination record."},
        RefusedFileCase{"NoDataRecord", "KM317\r\nS00600004844521B\r\nS9030000FC\r\n",
                        " holds no data record."},
        RefusedFileCase{"TooLarge", SmallUpdateFile,
                        " is 33554433 bytes, more than an update file can be (33554432 bytes at most)",
                        33554433},
        RefusedFileCase{"NoHeaderRecord", "KM317 description only\r\n", " holds no header record."}),
    [](const auto& info) { return std::string(info.param.name); });

// A file changed after the first attempt's check is refused at the next attempt's, before its
// port opens.
TEST(Write, EveryAttemptChecksTheFileBeforeThePortOpens) {
    WriteBench bench;
    bench.SelectFile("KM317_V0102.ZRB", SmallUpdateFile);
    bench.StartRadio(Fault([](auto& f) { f.bootAnswer = 0x00; }));
    bench.onBox = [&](const SeenBox& box) {
        if (box.info.text != "Problem on COM port") return;
        std::ofstream(SelectedFile, std::ios::binary)
            << "KM317\r\nS00600004844521B\r\nS1070100AABBCCDDE9\r\n";
        bench.StartRadio();
    };
    bench.Answer(vcl::ModalAnswer::Press(mrOk));
    bench.ClickWrite();

    ASSERT_EQ(bench.Boxes().size(), 2u);
    EXPECT_EQ(bench.Boxes()[1].info.text,
              SelectedFile +
                  " is cut short after line 3: its last data record is followed by no count or "
                  "termination record.");
    SimRadioReport report = bench.Radio().Report();
    EXPECT_EQ(report.syncBytes + report.garbledBytes, 0);
    EXPECT_EQ(frmMain->Label1->Caption(), FailedText) << "as the failed attempt left it";
    ExpectIdleAfterWrite();
}

// A file that changes once the attempt has begun is found in the programming, which fails the
// attempt like any other failure, before any frame goes out.
TEST(Write, FileChangedDuringTheAttemptFailsItBeforeAnyFrame) {
    WriteBench bench;
    bench.SelectFile("KM317_V0102.ZRB", SmallUpdateFile);
    auto& radio = bench.StartRadio();
    bench.ActWhen([](const SimRadioReport& r) { return r.syncBytes > 0; },
                  [] {
                      std::ofstream(SelectedFile, std::ios::binary)
                          << "KM317\r\nS00600004844521B\r\nS1070100AABBCDDDE9\r\nS9030000FC\r\n";
                  });
    bench.ClickWrite();

    ASSERT_TRUE(bench.Acted());
    ASSERT_EQ(bench.Boxes().size(), 1u);
    ExpectProblemBox(bench.Boxes()[0]);
    SimRadioReport report = radio.Report();
    EXPECT_EQ(report.commands.back(), UserAreaSelectCmd[0]);
    EXPECT_TRUE(report.frameAddresses.empty());
    ExpectIdleAfterWrite();
}

TEST(Write, PortThatDoesNotOpenFailsLikeASilentRadio) {
    WriteBench bench;
    bench.SelectFile("KM317_V0102.ZRB", SmallUpdateFile);
    ComPortNo = 7;  // nothing linked as COM7
    bench.ClickWrite();
    ComPortNo = 1;
    ASSERT_EQ(bench.Boxes().size(), 1u);
    EXPECT_EQ(bench.Boxes()[0].info.text, "Problem on COM port");
    EXPECT_EQ(ComPortName, "COM7");
    ExpectIdleAfterWrite();
}

// Cancel in the box at one point of the write.
struct CancelCase {
    const char* name;
    SimRadioFaults faults;
    std::function<bool(const SimRadioReport&)> when;
    std::function<void(const SimRadioReport&)> check;
};

void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class CancelInTheBox : public ::testing::TestWithParam<CancelCase> {};

TEST_P(CancelInTheBox, EndsQuietlyWithTheGreenLampAndThePortClosed) {
    const CancelCase& c = GetParam();
    WriteBench bench;
    bench.SelectFile("KM317_V0300.ZRB", EightBlockFile(false));
    auto& radio = bench.StartRadio(c.faults);
    bench.CancelWhen(c.when);
    bench.ClickWrite();
    EXPECT_TRUE(bench.Acted());
    EXPECT_TRUE(bench.Boxes().empty());
    // The box was up, on top, captioned with the product name, 150 pixels right of and below the
    // main window's corner.
    auto shown = std::find_if(bench.Samples().begin(), bench.Samples().end(),
                              [](const WindowState& s) { return s.boxShown; });
    ASSERT_NE(shown, bench.Samples().end());
    EXPECT_EQ(shown->boxCaption, "KRB264");
    EXPECT_EQ(shown->boxLeft, shown->mainLeft + 150);
    EXPECT_EQ(shown->boxTop, shown->mainTop + 150);
    EXPECT_TRUE(shown->boxOnTop);
    EXPECT_TRUE(shown->red);
    EXPECT_FALSE(shown->enabled);
    EXPECT_EQ(frmMain->Label1->Caption(), "Now writing...");
    ExpectIdleAfterWrite();
    c.check(radio.Report());
}

INSTANTIATE_TEST_SUITE_P(
    Write, CancelInTheBox,
    ::testing::Values(CancelCase{"DuringSync", NotInUpdateMode(),
                                 [](const SimRadioReport& r) { return r.garbledBytes >= 3; },
                                 [](const SimRadioReport& r) { EXPECT_LT(r.garbledBytes, 20); }},
                      CancelCase{"WhileSelectClockModeWaits", Fault([](auto& f) { f.silentCommand = 0x11; }),
                                 [](const SimRadioReport& r) {
                                     return std::count(r.commands.begin(), r.commands.end(), 0x11) > 0;
                                 },
                                 [](const SimRadioReport& r) { EXPECT_EQ(r.commands.back(), 0x11); }},
                      CancelCase{"WhileTheReplyToABlockIsAwaited", Fault([](auto& f) { f.silentBlock = 4; }),
                                 [](const SimRadioReport& r) { return r.frameAddresses.size() >= 5; },
                                 [](const SimRadioReport& r) {
                                     EXPECT_EQ(r.frameAddresses.size(), 5u);
                                     EXPECT_FALSE(r.endFrame);
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// While a write runs the main window takes no input: a click on its Close button or on another row,
// or keys that would move along the list or the focus or press Close, neither close, nor select,
// nor take the keyboard focus, so once the write ends the keys go where they went before it (Enter
// does not press Close). Before the write the focus is on WRITE, as the user pressed it, and the top
// row is selected.
void TryTheMainWindow() {
    ClickRowThroughWindow(2);
    ClickThroughWindow(frmMain->btnClose);
    QWindow* window = frmMain->Widget()->windowHandle();
    QTest::keyClick(window, Qt::Key_Tab);
    QTest::keyClick(window, Qt::Key_Down);
    QTest::keyClick(window, Qt::Key_O, Qt::AltModifier);  // Cl&ose
}

void ExpectFocusAndRowAsBeforeTheWrite() {
    EXPECT_TRUE(frmMain->Visible());
    EXPECT_FALSE(Application->Terminated());
    EXPECT_TRUE(frmMain->btnWRITE->Focused());
    EXPECT_EQ(frmMain->grdFileList->Row(), 1);
    EXPECT_EQ(SelectedFile, "KM317_V0200.ZRB");
}

TEST(Write, ClicksOnTheMainWindowWhileTheBoxIsUpMoveNeitherTheFocusNorTheRow) {
    WriteBench bench;
    ListedFiles listed(bench.Folder());
    frmMain->btnWRITE->SetFocus();
    bench.StartRadio(NotInUpdateMode());
    bench.ActWhen([](const SimRadioReport& r) { return r.garbledBytes >= 3; },
                  [] {
                      TryTheMainWindow();
                      ClickThroughWindow(frmMsg->btnWCancel);  // the box takes its click
                  });
    bench.ClickWrite();

    ASSERT_TRUE(bench.Acted());
    EXPECT_EQ(frmMain->Label1->Caption(), "Now writing...") << "cancelled in the box";
    ExpectIdleAfterWrite();
    ExpectFocusAndRowAsBeforeTheWrite();
}

TEST(Write, ClicksOnTheMainWindowUnderTheFailureMessageMoveNeitherTheFocusNorTheRow) {
    WriteBench bench;
    ListedFiles listed(bench.Folder());
    frmMain->btnWRITE->SetFocus();
    bench.StartRadio(Fault([](auto& f) { f.bootAnswer = 0x00; }));
    bench.onBox = [](const SeenBox&) { TryTheMainWindow(); };
    bench.Answer(vcl::ModalAnswer::Press(mrCancel));
    bench.ClickWrite();

    ASSERT_EQ(bench.Boxes().size(), 1u);
    EXPECT_EQ(frmMain->Label1->Caption(), FailedText);
    ExpectIdleAfterWrite();
    ExpectFocusAndRowAsBeforeTheWrite();
}

}  // namespace
}  // namespace krbtest
