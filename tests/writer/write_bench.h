// A bench for the write: the main window (created once per test process), a simulated radio on a
// pseudo-terminal linked as COM1 in a device folder of the test's own, an update file, the modal
// boxes seen and answered, and a watcher that looks at the window at every pass of the message loop
// while the write runs and can act (click Cancel, or anything else) when the radio has reached a
// given point.
// The program's clock is stepped and the radio times its delays on it: the clock moves on only
// once the radio has answered what the program sent, so no outcome depends on how fast either
// side runs.
#pragma once
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "env_var.h"
#include "sim_radio.h"
#include "vcl/dialogs.h"
#include "win32/kernel.h"

class QTimer;

namespace krbtest {

// What the window showed at one moment.
struct WindowState {
    double at = 0;  // the moment on the program's clock, in ms
    bool red = false, green = false, yellow = false;
    bool enabled = false;
    int boxes = 0;          // TfrmMsg objects in existence
    bool boxShown = false;  // the box exists and is visible
    bool portOpen = false;  // RsDrv holds a driver
    bool progressShown = false;
    std::string label;  // main window's Label1
    std::string boxCaption;
    int boxLeft = 0, boxTop = 0;
    int mainLeft = 0, mainTop = 0;
    bool boxOnTop = false;
    int answered = 0;  // modal boxes answered before this moment
};
WindowState SampleWindow();

// A modal box as it opened, with the window's state at that moment.
struct SeenBox {
    vcl::ModalInfo info;
    WindowState state;
};

// The folder is the current one, as after Browse, while this lives: the list shows it, and the
// selection and the write open its files by their names. The folder before comes back afterwards.
class InFolder {
public:
    explicit InFolder(const std::filesystem::path& folder);
    ~InFolder();
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    std::filesystem::path previous_ = std::filesystem::current_path();
};

class WriteBench : private win32::ClockGate {
public:
    WriteBench();
    ~WriteBench() override;

    // Starts a radio with these faults as COM1 (stopping the one before, if any).
    krb::sim::SimRadio& StartRadio(krb::sim::SimRadioFaults faults = {});
    krb::sim::SimRadio& Radio() { return *radio_; }
    // A line of a radio's log, with the moment on the program's clock when the radio wrote it:
    // what the program sent is handled before its clock moves on, so a command's line bears the
    // moment it was sent.
    struct LogLine {
        double at;
        std::string line;
    };
    // The lines of every radio this bench started, in order.
    std::vector<LogLine> Log() const;

    // Writes an update file into the bench's folder and selects it.
    void SelectFile(const std::string& name, const std::string& content);
    // A full-size scrambled update file: S2 records of 32 pseudo-random bytes over the whole image.
    static std::string FullSizeUpdateFile();

    // Answers for the modal boxes, in order; a box with no answer left is answered Cancel.
    void Answer(vcl::ModalAnswer a) { answers_.push_back(a); }
    // Runs before the box is answered (after it is recorded).
    std::function<void(const SeenBox&)> onBox;
    const std::vector<SeenBox>& Boxes() const { return boxes_; }

    // Runs act once, at the first pass of the message loop where the box is up and pred holds on
    // the radio's report.
    void ActWhen(std::function<bool(const krb::sim::SimRadioReport&)> pred, std::function<void()> act);
    // Clicks the box's Cancel once pred holds.
    void CancelWhen(std::function<bool(const krb::sim::SimRadioReport&)> pred);
    bool Acted() const { return acted_; }
    // The window's state at every pass of the message loop while the write ran.
    const std::vector<WindowState>& Samples() const { return samples_; }
    int MaxBoxes() const;

    // Runs the write through the WRITE button, as a click does.
    void ClickWrite();

    std::filesystem::path Folder() const { return folder_; }

private:
    double Pass(double now, double to) override;
    void Tick();
    std::filesystem::path folder_;
    EnvVar devices_;
    std::unique_ptr<krb::sim::SimRadio> radio_;
    mutable std::mutex logMutex_;  // the radio's thread logs while the test reads
    std::vector<LogLine> log_;
    std::deque<vcl::ModalAnswer> answers_;
    std::vector<SeenBox> boxes_;
    std::function<bool(const krb::sim::SimRadioReport&)> when_;
    std::function<void()> act_;
    bool acted_ = false;
    std::vector<WindowState> samples_;
    QTimer* watcher_ = nullptr;
};

// The frames' example: one record placing AA BB CC DD at 0x100.
constexpr const char* SmallUpdateFile =
    "KM317 test file\r\nS00600004844521B\r\nS1070100AABBCCDDE9\r\nS9030000FC\r\n";

}  // namespace krbtest
