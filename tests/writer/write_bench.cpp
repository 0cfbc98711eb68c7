#include "write_bench.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QTimer>
#include <QWidget>
#include <fstream>
#include <random>
#include <stdexcept>

#include "U_Global.h"
#include "U_Radio.h"
#include "fw.h"
#include "scrambler.h"
#include "win32/kernel.h"

namespace krbtest {
namespace {

// What the radio needs to move to the new bit rate.
constexpr std::chrono::milliseconds RateSwitchTime{50};

// The main window lives for the whole test process, as in the program. It is created in the
// sandbox of the test main, so the first start's search of the ports finds none.
class MainWindowEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        Application->Initialize();
        Application->CreateForm(frmMain);
        // The window system places the new window; let it settle before anything is measured.
        for (int i = 0; i < 10; ++i) Application->ProcessMessages();
        // In the program TimerCom's first tick switches it off half a second after the start,
        // long before any write; a test starts at once, so the tick is given here.
        frmMain->TimerComTimer(frmMain->TimerCom);
    }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new MainWindowEnvironment);

int CountBoxes() {
    int n = 0;
    for (int i = 0; i < Application->ComponentCount(); ++i)
        if (dynamic_cast<TfrmMsg*>(Application->Components(i)) != nullptr) ++n;
    return n;
}

}  // namespace

WindowState SampleWindow() {
    WindowState s;
    s.at = win32::ScaledNowMs();
    s.red = frmMain->imgRed->Visible();
    s.green = frmMain->imgGreen->Visible();
    s.yellow = frmMain->imgYellow->Visible();
    s.enabled = frmMain->Enabled();
    s.boxes = CountBoxes();
    s.boxShown = frmMsg != nullptr && frmMsg->Visible();
    s.portOpen = RsDrv != nullptr;
    s.progressShown = frmMain->ProgressBar->Visible();
    s.label = frmMain->Label1->Caption();
    s.mainLeft = frmMain->Left();
    s.mainTop = frmMain->Top();
    if (frmMsg != nullptr) {
        s.boxCaption = frmMsg->Caption();
        // Where the window system put the box's frame.
        QRect frame = frmMsg->Widget()->frameGeometry();
        s.boxLeft = frame.x();
        s.boxTop = frame.y();
        s.boxOnTop = frmMsg->FormStyle() == fsStayOnTop;
    }
    return s;
}

namespace {

// A folder of the bench's own with an empty device folder in it, so that a port the test links
// nothing to is not looked for among the machine's devices.
std::filesystem::path MakeFolder() {
    char tmpl[] = "/tmp/krb264-write-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    std::filesystem::create_directory(std::filesystem::path(tmpl) / "devices");
    return tmpl;
}

}  // namespace

WriteBench::WriteBench() : folder_(MakeFolder()), devices_("KRB264_DEVICES", (folder_ / "devices").c_str()) {
    ComPortNo = 1;
    win32::SetClockGate(this);
    vcl::SetModalObserver([this](const vcl::ModalInfo& info) {
        boxes_.push_back({info, SampleWindow()});
        boxes_.back().state.answered = static_cast<int>(boxes_.size()) - 1;
        if (onBox) onBox(boxes_.back());
        vcl::ModalAnswer a = vcl::ModalAnswer::Press(mrCancel);
        if (!answers_.empty()) {
            a = answers_.front();
            answers_.pop_front();
        }
        return a;
    });
    // Runs at every pass of the message loop: each pump of a wait, and before each sync byte.
    watcher_ = new QTimer;
    watcher_->setInterval(0);
    QObject::connect(watcher_, &QTimer::timeout, [this] { Tick(); });
}

WriteBench::~WriteBench() {
    delete watcher_;
    vcl::SetModalObserver(nullptr);
    win32::SetClockGate(nullptr);
    if (radio_) radio_->Stop();
    radio_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

krb::sim::SimRadio& WriteBench::StartRadio(krb::sim::SimRadioFaults faults) {
    if (radio_) radio_->Stop();
    // The radio needs the 50 ms the program pauses for before it reopens the port at the new rate.
    if (faults.rateSwitchTime.count() == 0) faults.rateSwitchTime = RateSwitchTime;
    radio_ = std::make_unique<krb::sim::SimRadio>(faults);
    radio_->UseClock([] { return win32::ScaledNowMs(); });
    radio_->OnLog([this](const std::string& line) {
        std::lock_guard lock(logMutex_);
        log_.push_back({win32::ScaledNowMs(), line});
    });
    if (!radio_->LinkAs((folder_ / "devices").string(), "com1")) throw std::runtime_error("cannot link COM1");
    radio_->Start();
    return *radio_;
}

std::vector<WriteBench::LogLine> WriteBench::Log() const {
    std::lock_guard lock(logMutex_);
    return log_;
}

double WriteBench::Pass(double now, double to) { return radio_ ? radio_->Settle(now, to) : to; }

InFolder::InFolder(const std::filesystem::path& folder) {
    std::filesystem::current_path(folder);
    CurrentFolder = folder.string();
}

InFolder::~InFolder() {
    std::filesystem::current_path(previous_);
    CurrentFolder = previous_.string();
}

void WriteBench::SelectFile(const std::string& name, const std::string& content) {
    std::filesystem::path p = folder_ / name;
    std::ofstream(p, std::ios::binary) << content;
    SelectedFile = p.string();
}

std::string WriteBench::FullSizeUpdateFile() {
    constexpr std::uint32_t RecordBytes = 32;
    std::mt19937 random(264);
    std::vector<String> records{SRecord('0', 0, {'H', 'D', 'R'})};
    for (std::uint32_t address = 0; address < 0x60000; address += RecordBytes) {
        std::vector<std::uint8_t> data(RecordBytes);
        for (auto& b : data) b = static_cast<std::uint8_t>(random());
        records.push_back(SRecord('2', address, data));
    }
    records.push_back("S804000000FB");
    // Scrambled record by record; a record whose stored form would hold a line end gets new data.
    String text = "KM317 full-size test image\r\n";
    std::int32_t keyPos = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        for (;;) {
            std::int32_t before = keyPos;
            try {
                text += ScrambleLine(records[i], keyPos) + "\r\n";
                break;
            } catch (const std::invalid_argument&) {
                if (i == 0 || i == records.size() - 1) throw;  // the header or the end record
                keyPos = before;
                std::uint32_t address = static_cast<std::uint32_t>(i - 1) * RecordBytes;
                std::vector<std::uint8_t> data(RecordBytes);
                for (auto& b : data) b = static_cast<std::uint8_t>(random());
                records[i] = SRecord('2', address, data);
            }
        }
    }
    return text;
}

void WriteBench::ActWhen(std::function<bool(const krb::sim::SimRadioReport&)> pred,
                         std::function<void()> act) {
    when_ = std::move(pred);
    act_ = std::move(act);
}

void WriteBench::CancelWhen(std::function<bool(const krb::sim::SimRadioReport&)> pred) {
    ActWhen(std::move(pred), [] { frmMsg->btnWCancel->Click(); });
}

int WriteBench::MaxBoxes() const {
    int m = 0;
    for (const auto& s : samples_) m = std::max(m, s.boxes);
    for (const auto& b : boxes_) m = std::max(m, b.state.boxes);
    return m;
}

void WriteBench::Tick() {
    samples_.push_back(SampleWindow());
    samples_.back().answered = static_cast<int>(boxes_.size());
    if (when_ && !acted_ && frmMsg != nullptr && radio_ && when_(radio_->Report())) {
        acted_ = true;
        act_();
    }
}

void WriteBench::ClickWrite() {
    watcher_->start();
    frmMain->btnWRITE->OnClick(frmMain->btnWRITE);
    watcher_->stop();
}

}  // namespace krbtest
