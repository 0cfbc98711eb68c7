/*
 * Stands up a pseudo-terminal as port COM1 for the link tests and plays the radio's side of it.
 * SetUp opens the pair, links the program's side into a temporary devices folder named by
 * KRB264_DEVICES, and makes the fixture the program's clock gate. Every wait of the program then
 * goes through Pass, which delivers bytes queued by ArriveLater and performs a HangUpLater once
 * the program's clock reaches their time. Sent collects what the program wrote, and TearDown
 * closes the port before the terminal and folder go away.
 */
#include "pty_port.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <QTimer>
#include <algorithm>
#include <utility>

#include "U_Global.h"
#include "U_Radio.h"
#include "fw.h"
#include "win32/kernel.h"

namespace {

// Ten times the longest that the steps tested here wait: ten programming-state waits of 5.5 s.
constexpr double BoundMs = 10 * 10 * (500 + 5000);

}  // namespace

void PtyPortTest::SetUp() {
    // mkdtemp fills in the XXXXXX in place, so tmpl then holds the created folder's name.
    char tmpl[] = "/tmp/krb264-link-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    folder_ = tmpl;
    std::filesystem::create_directory(folder_ / "devices");
    // The variable stays set while devices_ holds it; TearDown resets it only after the port is
    // closed.
    devices_.emplace("KRB264_DEVICES", (folder_ / "devices").c_str());
    char name[256];
    ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    termios t{};
    tcgetattr(slave_, &t);
    // Raw mode lets the program's bytes through unchanged, with no line editing or CR translation.
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
    // With a non-blocking master, Sent's read loop ends as soon as nothing more is waiting.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    std::filesystem::create_symlink(name, folder_ / "devices" / "com1");
    ComPortNo = 1;
    frmMain->FStop = false;
    frmMain->TimerCom->SetInterval(ConnectTimeOut);
    win32::SetClockGate(this);
    // This is the start of the test on the program's clock, and Pass measures BoundMs from it.
    startMs_ = win32::ScaledNowMs();
}

void PtyPortTest::TearDown() {
    ClosePort();
    frmMain->FStop = false;
    win32::SetClockGate(nullptr);
    // After a hang-up master_ is -1, so the descriptor is not closed twice.
    if (master_ >= 0) close(master_);
    close(slave_);
    devices_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

void PtyPortTest::Arrive(const std::vector<std::uint8_t>& bytes) {
    // An empty vector returns early, because nothing would arrive for poll to see and it would
    // fail after 5 s.
    if (bytes.empty()) return;
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // The kernel hands the bytes to the program's side a little later; a step that runs on a fast
    // clock must find them there.
    pollfd p{slave_, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
}

void PtyPortTest::ArriveLater(int programMs, std::vector<std::uint8_t> bytes) {
    // The time is counted on the program's scaled clock; Pass delivers the bytes once a wait
    // reaches it.
    arrivals_.emplace(win32::ScaledNowMs() + programMs, std::move(bytes));
}

void PtyPortTest::HangUpLater(int programMs) { hangUpAt_ = win32::ScaledNowMs() + programMs; }

void PtyPortTest::ArriveAtNextPump(std::vector<std::uint8_t> bytes) {
    QTimer::singleShot(0, [this, bytes] { Arrive(bytes); });
}

// Called for a wait from now until to. It delivers what is due, then returns the earliest of to,
// the next arrival and the hang-up time, so the wait stops there: with now 0, to 500 and an
// arrival at 300, it returns 300.
double PtyPortTest::Pass(double now, double to) {
    // Sets FStop only once, so the program's wait can end instead of the test hanging.
    if (now - startMs_ > BoundMs && !frmMain->FStop) {
        ADD_FAILURE() << "still waiting " << BoundMs / 1000
                      << " s into the test on the program's clock; stopped";
        frmMain->FStop = true;
    }
    while (!arrivals_.empty() && arrivals_.begin()->first <= now) {
        Arrive(arrivals_.begin()->second);
        arrivals_.erase(arrivals_.begin());
    }
    if (hangUpAt_ && *hangUpAt_ <= now) {
        // What the program wrote is read out before the close, because the master can no longer be
        // read afterwards.
        sentBeforeHangUp_ = Sent();
        close(master_);
        master_ = -1;
        hangUpAt_.reset();
    }
    if (hangUpAt_) to = std::min(*hangUpAt_, to);
    return arrivals_.empty() ? to : std::min(arrivals_.begin()->first, to);
}

std::vector<std::uint8_t> PtyPortTest::Sent() {
    // Output saved at hang-up comes first and is cleared, so no byte is returned twice.
    std::vector<std::uint8_t> out = std::exchange(sentBeforeHangUp_, {});
    std::uint8_t buf[512];
    ssize_t n;
    while ((n = read(master_, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
    return out;
}

termios PtyPortTest::LineSettings() {
    termios t{};
    // The master side reports the line settings that the program's open set on the terminal.
    EXPECT_EQ(tcgetattr(master_, &t), 0);
    return t;
}
