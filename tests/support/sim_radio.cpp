// The simulated radio's boot loader: reads what the program sends on the master side of a
// pseudo-terminal and answers as the radio would, at the rate the program has set on its side.
#include "sim_radio.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <stdexcept>
#include <system_error>

namespace krb::sim {
namespace {

constexpr std::uint8_t SyncByte = 0x00;
constexpr std::uint8_t Ack = 0x06;
constexpr std::uint8_t BootCheck = 0x55;
constexpr std::uint8_t ProgUnitInquiry = 0x27;
constexpr std::uint8_t SecondInquiry = 0x29;
constexpr std::uint8_t DeviceSelect = 0x10;
constexpr std::uint8_t ClockModeSelect = 0x11;
constexpr std::uint8_t BitRateSelect = 0x3F;
constexpr std::uint8_t ProgState = 0x40;
constexpr std::uint8_t StatusInquiry = 0x4F;
constexpr std::uint8_t BlankCheck = 0x4D;
constexpr std::uint8_t UserAreaSelect = 0x43;
constexpr std::uint8_t SumCheck = 0x4B;
constexpr std::uint8_t ProgramCmd = 0x50;
constexpr std::uint32_t EndAddress = 0xFFFFFFFF;

// Inquiry replies carry the command's layout (code, size, data, SUM); their code is the command
// byte + 0x10, so a reply in a log shows which command it answers.
constexpr std::uint8_t ReplyCodeOffset = 0x10;

// The rest of a command must follow its first byte within this time, else the radio drops it and
// waits for a new command (a program that gave up half-way must not leave the radio stuck).
constexpr std::chrono::milliseconds InterByteLimit{2000};
constexpr int BitsPerByte = 10;
constexpr std::size_t MaxLogLines = 200000;

int RateOf(speed_t s) {
    switch (s) {
        case B1200:
            return 1200;
        case B2400:
            return 2400;
        case B4800:
            return 4800;
        case B9600:
            return 9600;
        case B19200:
            return 19200;
        case B38400:
            return 38400;
        case B57600:
            return 57600;
        case B115200:
            return 115200;
        default:
            return 0;
    }
}

std::string Hex(std::uint32_t v, int digits = 2) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, v);
    return buf;
}

std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
    std::string s;
    for (auto b : bytes) {
        if (!s.empty()) s += ' ';
        s += Hex(b);
    }
    return s;
}

std::uint8_t Sum8(const std::vector<std::uint8_t>& bytes) {
    return static_cast<std::uint8_t>(std::accumulate(bytes.begin(), bytes.end(), 0u));
}

double RealMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Whether a read would find bytes. A poll that finds none first makes the kernel hand on what was
// written on the other side and is still on its way, so "no" means all of it has been read.
bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

// A reply in the command layout: code, size, data, and the SUM that makes it add up to 0.
std::vector<std::uint8_t> Framed(std::uint8_t code, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> out{code, static_cast<std::uint8_t>(data.size())};
    // Room for the whole reply before the data goes in: where the insert itself grows the vector,
    // GCC 12 at -O3 takes the copy of the first two bytes for a read past them (-Warray-bounds),
    // a false positive from inside std::vector.
    out.reserve(data.size() + 3);
    out.insert(out.end(), data.begin(), data.end());
    out.push_back(static_cast<std::uint8_t>(-Sum8(out)));
    return out;
}

}  // namespace

const char* PhaseName(Phase p) {
    switch (p) {
        case Phase::WaitSync:
            return "waiting for sync";
        case Phase::Synced:
            return "synchronised";
        case Phase::Booted:
            return "boot program confirmed";
        case Phase::Switched:
            return "new bit rate selected";
        case Phase::Confirmed:
            return "talking at the new bit rate";
        case Phase::Programming:
            return "programming state";
        case Phase::UserArea:
            return "user area selected";
        case Phase::Programmed:
            return "programmed";
        case Phase::Closed:
            return "line closed";
    }
    return "?";
}

SimRadio::SimRadio(SimRadioFaults faults)
    : faults_(std::move(faults)), flash_(FlashSize, 0xFF), clock_(RealMs) {
    char name[256] = {};
    if (openpty(&master_, &slaveHeld_, name, nullptr, nullptr) != 0)
        throw std::system_error(errno, std::generic_category(), "openpty");
    slavePath_ = name;
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slaveHeld_, F_SETFD, FD_CLOEXEC);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Raw from the start, so nothing the program sends is echoed back before it sets its own mode.
    termios t{};
    tcgetattr(slaveHeld_, &t);
    cfmakeraw(&t);
    tcsetattr(slaveHeld_, TCSANOW, &t);
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
}

SimRadio::~SimRadio() {
    Stop();
    for (int fd : {master_, slaveHeld_, wake_[0], wake_[1]})
        if (fd >= 0) close(fd);
}

bool SimRadio::LinkAs(const std::string& folder, const std::string& name) {
    std::error_code ec;
    // What is made here goes again at Stop: a device folder left behind would hide the machine's
    // own serial devices from the program.
    std::filesystem::path missing = std::filesystem::path(folder).lexically_normal();
    if (!missing.has_filename()) missing = missing.parent_path();  // a trailing separator
    for (; !missing.empty() && !std::filesystem::exists(std::filesystem::symlink_status(missing, ec));
         missing = missing.parent_path())
        createdFolders_.push_back(missing.string());
    std::filesystem::create_directories(folder, ec);
    std::string path = folder + "/" + name;
    // Replace only a link to a pseudo-terminal (left by an earlier run that was killed), never a
    // person's own entry for a real port.
    const auto target = std::filesystem::read_symlink(path, ec);
    if (!ec && target.string().rfind("/dev/pts/", 0) == 0) std::filesystem::remove(path, ec);
    if (symlink(slavePath_.c_str(), path.c_str()) != 0) return false;
    linkPath_ = path;
    return true;
}

void SimRadio::OnWriteComplete(std::function<void(std::uint32_t)> callback) {
    onWriteComplete_ = std::move(callback);
}

void SimRadio::OnLog(std::function<void(const std::string&)> callback) { onLog_ = std::move(callback); }

void SimRadio::UseClock(std::function<double()> nowMs) { clock_ = std::move(nowMs); }

double SimRadio::Settle(double now, double to) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!running_ || stop_ || master_ < 0) return to;
        if (dueAt_) {
            // Busy until then: what the program sends meanwhile waits on the line.
            if (*dueAt_ > now) return std::min(*dueAt_, to);
        } else if (idle_ && !Readable(master_)) {
            Readable(slaveHeld_);  // the replies reach the program's side before its clock moves on
            return to;
        }
        // Wakes the radio's thread when its time has come.
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::milliseconds(100));
    }
}

void SimRadio::Start() {
    if (running_) return;
    running_ = true;
    thread_ = std::thread([this] { Run(); });
}

void SimRadio::Stop() {
    if (running_) {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        [[maybe_unused]] auto n = write(wake_[1], "x", 1);
        thread_.join();
        running_ = false;
    }
    if (!linkPath_.empty()) {
        unlink(linkPath_.c_str());
        linkPath_.clear();
    }
    // Deepest first: a folder that keeps another entry keeps its parents too.
    for (const std::string& f : createdFolders_) {
        if (rmdir(f.c_str()) == 0)
            removedFolders_.push_back(f);
        else if (errno != ENOENT)
            break;
    }
    createdFolders_.clear();
}

void SimRadio::Restart() {
    std::lock_guard lock(mutex_);
    ResetLocked();
}

void SimRadio::ResetLocked() {
    if (report_.phase == Phase::Closed) return;
    report_.phase = Phase::WaitSync;
    report_.blocksProgrammed = 0;
    report_.endFrame = false;
    lineRate_ = 0;
    syncSeen_ = 0;
    lastError_ = 0;
    nextBlock_ = 0;
    closePending_ = false;
    Log("restart: waiting for sync");
}

SimRadioReport SimRadio::Report() const {
    std::lock_guard lock(mutex_);
    return report_;
}

std::vector<std::uint8_t> SimRadio::Flash() const {
    std::lock_guard lock(mutex_);
    return flash_;
}

std::uint32_t SimRadio::FlashSum() const {
    std::lock_guard lock(mutex_);
    return FlashSumLocked();
}

std::uint32_t SimRadio::FlashSumLocked() const {
    return std::accumulate(flash_.begin(), flash_.end(), std::uint32_t{0});
}

bool SimRadio::WaitForHandled(std::size_t count, std::chrono::milliseconds timeout) const {
    return WaitUntil([count](const SimRadioReport& r) { return r.bytesHandled >= count; }, timeout);
}

bool SimRadio::WaitUntil(const std::function<bool(const SimRadioReport&)>& pred,
                         std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return pred(report_); });
}

void SimRadio::Log(const std::string& line) {
    // A command serving write after write must not grow without bound: keep the recent half.
    if (report_.log.size() >= MaxLogLines)
        report_.log.erase(report_.log.begin(), report_.log.begin() + MaxLogLines / 2);
    report_.log.push_back(line);
    if (onLog_) onLog_(line);
}

void SimRadio::Problem(const std::string& line) {
    report_.problems.push_back(line);
    Log("PROBLEM: " + line);
}

int SimRadio::LineRate() const {
    termios t{};
    if (master_ < 0 || tcgetattr(master_, &t) != 0) return 0;
    return RateOf(cfgetospeed(&t));
}

bool SimRadio::SleepUntil(std::chrono::steady_clock::time_point until) {
    return !changed_.wait_until(lock_, until, [this] { return stop_; });
}

// Waits until the radio's clock reads `until`; false when the radio is stopped first. A clock that
// waits for the radio runs up to that time meanwhile, and stays there until the radio is done.
bool SimRadio::WaitForClock(double until) {
    dueAt_ = until;
    changed_.notify_all();
    for (double now; !stop_ && (now = clock_()) < until;) {
        const auto left = std::chrono::ceil<std::chrono::microseconds>(
            std::chrono::duration<double, std::milli>(until - now));
        changed_.wait_for(lock_, left, [&] { return stop_ || clock_() >= until; });
    }
    dueAt_.reset();
    return !stop_;
}

// Waits for the next byte from the line; false on stop, on a closed line, or when timeout (if
// given) passes first. Bytes come tagged with the rate that was set when they were read.
bool SimRadio::NextByte(Received& out, std::optional<std::chrono::milliseconds> timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::hours(24 * 365));
    while (pendingPos_ >= pending_.size()) {
        if (stop_ || master_ < 0) return false;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        int waitMs = static_cast<int>(std::min<long long>(
            1000, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1));
        pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        idle_ = true;
        changed_.notify_all();
        lock_.unlock();
        int n = poll(fds, 2, waitMs);
        lock_.lock();
        idle_ = false;
        // Read under the lock, so that Settle finds every byte either on the line or in pending_.
        std::uint8_t buf[4096];
        ssize_t got = 0;
        if (n > 0 && (fds[0].revents & POLLIN) && master_ >= 0) got = read(master_, buf, sizeof buf);
        if (n > 0 && !(fds[0].revents & POLLIN) && (fds[0].revents & (POLLHUP | POLLERR))) {
            // Only if the slave were closed everywhere; the held slave makes this rare, but never spin.
            SleepUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
        }
        if (got > 0) {
            int rate = LineRate();
            pending_.clear();
            pendingPos_ = 0;
            rxReadAt_ = clock_();
            for (ssize_t i = 0; i < got; ++i) pending_.push_back({buf[i], rate, rxReadAt_});
        }
    }
    out = pending_[pendingPos_++];
    ++consumed_;
    if (faults_.lineTime && out.rate > 0) {
        rxFreeAt_ = std::max(rxFreeAt_, rxReadAt_) + BitsPerByte * 1000.0 / out.rate;
        if (!WaitForClock(rxFreeAt_)) return false;
    }
    return true;
}

void SimRadio::Run() {
    lock_ = std::unique_lock(mutex_);
    Log("simulated radio on " + slavePath_);
    Received r{};
    for (;;) {
        report_.bytesHandled = consumed_;
        changed_.notify_all();
        if (!NextByte(r, std::nullopt)) break;
        Handle(r);
    }
    report_.bytesHandled = consumed_;
    changed_.notify_all();
    lock_.unlock();
}

bool SimRadio::SyncRate(int rate) const {
    return std::find(faults_.syncRates.begin(), faults_.syncRates.end(), rate) != faults_.syncRates.end();
}

void SimRadio::Handle(const Received& r) {
    const std::uint8_t b = r.byte;
    if (report_.phase == Phase::Closed) return;
    if (faults_.silent) {
        Log("ignored " + Hex(b) + " (silent radio)");
        return;
    }
    if (closePending_) {
        CloseLine();
        return;
    }
    if (report_.phase == Phase::WaitSync) {
        if (b != SyncByte) {
            Log("ignored " + Hex(b) + " while waiting for sync");
            return;
        }
        if (!SyncRate(r.rate)) {
            ++report_.garbledBytes;
            Log("sync byte at " + std::to_string(r.rate) + " baud garbled");
            return;
        }
        ++report_.syncBytes;
        if (++syncSeen_ <= faults_.syncAfter) {
            Log("sync byte " + std::to_string(syncSeen_) + " at " + std::to_string(r.rate) + " baud ignored");
            return;
        }
        lineRate_ = r.rate;
        if (faults_.syncAnswer != SyncByte) {
            // A radio that answers sync wrongly never locks onto a rate: it answers at every rate.
            Reply(SyncByte, {faults_.syncAnswer});
            return;
        }
        report_.rates.push_back(r.rate);
        report_.phase = Phase::Synced;
        Log("synchronised at " + std::to_string(r.rate) + " baud");
        Reply(SyncByte, {faults_.syncAnswer});
        return;
    }
    // A new attempt starts with sync bytes at 9600 baud, wherever the last one left the radio.
    if (faults_.restartOnResync && b == SyncByte && SyncRate(r.rate) &&
        (r.rate != lineRate_ || report_.phase != Phase::Synced)) {
        ResetLocked();
        Handle(r);
        return;
    }
    if (r.rate != lineRate_) {
        ++report_.garbledBytes;
        Log("byte " + Hex(b) + " at " + std::to_string(r.rate) + " baud garbled (radio at " +
            std::to_string(lineRate_) + ")");
        return;
    }
    const double sinceRateSelect = r.readAt - lastOfRateSelect_.readAt;
    if (report_.phase == Phase::Switched && sinceRateSelect * 1000 < faults_.rateSwitchTime.count()) {
        ++report_.garbledBytes;
        Problem("byte " + Hex(b) + " at " + std::to_string(r.rate) + " baud came " +
                std::to_string(std::llround(sinceRateSelect * 1000)) + " us after the last byte at " +
                std::to_string(lastOfRateSelect_.rate) + " baud, expected at least " +
                std::to_string(faults_.rateSwitchTime.count()) +
                " us: lost while the radio changes its rate");
        return;
    }
    if (report_.phase == Phase::Synced && b == SyncByte) {
        ++report_.syncBytes;
        Reply(SyncByte, {faults_.syncAnswer});
        return;
    }
    HandleCommand(b);
}

// The rest of a command after its first byte, at the radio's rate; false when it does not come.
bool SimRadio::ReadMore(std::vector<std::uint8_t>& into, std::size_t count) {
    const std::size_t want = into.size() + count;
    Received r{};
    while (into.size() < want) {
        if (!NextByte(r, InterByteLimit)) {
            if (!stop_ && report_.phase != Phase::Closed)
                Problem("command " + Hex(into[0]) + " incomplete: expected " + std::to_string(want) +
                        " bytes, received " + std::to_string(into.size()) + ": " + HexBytes(into));
            return false;
        }
        if (r.rate != lineRate_) {
            ++report_.garbledBytes;
            Log("byte " + Hex(r.byte) + " at " + std::to_string(r.rate) + " baud garbled inside a command");
            continue;
        }
        into.push_back(r.byte);
        lastRead_ = r;
    }
    return true;
}

void SimRadio::HandleCommand(std::uint8_t cmd) {
    report_.commands.push_back(cmd);
    const Phase phase = report_.phase;
    auto expectPhase = [&](std::initializer_list<Phase> allowed) {
        if (std::find(allowed.begin(), allowed.end(), phase) != allowed.end()) return true;
        Problem("command " + Hex(cmd) + " not expected while " + PhaseName(phase));
        Refuse(cmd, ErrSequence);
        return false;
    };
    // Multi-byte commands and frames are read whole before they are judged, so the radio stays in
    // step with the program even when it refuses them.
    std::vector<std::uint8_t> body{cmd};
    if (cmd == DeviceSelect || cmd == ClockModeSelect || cmd == BitRateSelect) {
        if (!ReadMore(body, 1) || !ReadMore(body, body[1] + 1u)) return;
        Log("command " + HexBytes(body));
    } else if (cmd == ProgramCmd) {
        if (!ReadMore(body, 4)) return;
        const std::uint32_t addr =
            (std::uint32_t{body[1]} << 24) | (body[2] << 16) | (body[3] << 8) | body[4];
        if (!ReadMore(body, addr == EndAddress ? 1 : FrameBlockSize + 1)) return;
        if (!expectPhase({Phase::UserArea})) return;
        HandleFrame(body, addr);
        return;
    } else {
        Log("command " + Hex(cmd));
    }
    if (body.size() > 1 && Sum8(body) != 0) {
        Problem("command " + HexBytes(body) + ": SUM " + Hex(body.back()) + ", expected " +
                Hex(static_cast<std::uint8_t>(body.back() - Sum8(body))));
        Refuse(cmd, ErrSum);
        return;
    }
    if (faults_.silentCommand == cmd) {
        Log("no answer to " + Hex(cmd) + " (fault)");
        return;
    }
    if (faults_.refuseCommand == cmd && cmd != StatusInquiry) {
        Log("refusing " + Hex(cmd) + " (fault)");
        Refuse(cmd, faults_.refuseCode);
        return;
    }
    switch (cmd) {
        case BootCheck:
            if (!expectPhase({Phase::Synced, Phase::Booted})) return;
            if (faults_.bootAnswer == 0xE6) report_.phase = Phase::Booted;
            Reply(cmd, {faults_.bootAnswer});
            return;
        case ProgUnitInquiry:
            if (!expectPhase({Phase::Booted})) return;
            // Data: the programming unit as a 16-bit size, most significant byte first.
            Reply(cmd, Framed(cmd + ReplyCodeOffset, {0x00, faults_.progUnitByte3}));
            return;
        case SecondInquiry:
            if (!expectPhase({Phase::Booted})) return;
            Reply(cmd, Framed(cmd + ReplyCodeOffset, {faults_.secondInquiryByte2}));
            return;
        case DeviceSelect: {
            if (!expectPhase({Phase::Booted})) return;
            const std::vector<std::uint8_t> device{'1', 'Z', '0', '1'};
            if (body[1] != device.size() || !std::equal(device.begin(), device.end(), body.begin() + 2)) {
                Problem("device selection " + HexBytes(body) + ", expected device code 31 5A 30 31");
                Refuse(cmd, ErrDeviceCode);
                return;
            }
            Reply(cmd, {Ack});
            return;
        }
        case ClockModeSelect:
            if (!expectPhase({Phase::Booted})) return;
            if (body[1] != 1 || body[2] != 0) {
                Problem("clock mode selection " + HexBytes(body) + ", expected mode 00");
                Refuse(cmd, ErrClockMode);
                return;
            }
            Reply(cmd, {Ack});
            return;
        case BitRateSelect: {
            if (!expectPhase({Phase::Booted})) return;
            const int rate = body[1] >= 2 ? ((body[2] << 8) | body[3]) * 100 : 0;
            if (RateOf(B38400) != rate && RateOf(B19200) != rate && RateOf(B9600) != rate) {
                Problem("bit rate selection " + HexBytes(body) + ": no such rate " + std::to_string(rate));
                Refuse(cmd, ErrBitRate);
                return;
            }
            Reply(cmd, {Ack});
            lastOfRateSelect_ = lastRead_;
            lineRate_ = rate;
            report_.rates.push_back(rate);
            report_.phase = Phase::Switched;
            Log("now at " + std::to_string(rate) + " baud");
            return;
        }
        case Ack:
            if (!expectPhase({Phase::Switched})) return;
            report_.phase = Phase::Confirmed;
            Reply(cmd, {Ack});
            return;
        case ProgState:
            if (!expectPhase({Phase::Confirmed})) return;
            // Entering the programming state erases the flash, which is what makes the blank check
            // pass and what the program's long waits for this answer allow time for.
            std::fill(flash_.begin(), flash_.end(), 0xFF);
            report_.phase = Phase::Programming;
            nextBlock_ = 0;
            if (faults_.progStateDelay.count() > 0 &&
                !WaitForClock(clock_() + static_cast<double>(faults_.progStateDelay.count())))
                return;
            Reply(cmd, {Ack});
            return;
        case StatusInquiry: {
            if (!expectPhase({Phase::Confirmed, Phase::Programming, Phase::UserArea, Phase::Programmed}))
                return;
            const std::uint8_t code =
                faults_.refuseCommand == StatusInquiry ? faults_.refuseCode : lastError_;
            // Byte 2 tells the state: 1 programming state, 2 user area selected, 3 programmed.
            const std::uint8_t state = phase == Phase::Programmed ? 3 : phase == Phase::UserArea ? 2 : 1;
            Reply(cmd, Framed(cmd + ReplyCodeOffset, {state, code}));
            return;
        }
        case BlankCheck: {
            if (!expectPhase({Phase::Programming})) return;
            auto used = std::find_if(flash_.begin(), flash_.end(), [](std::uint8_t v) { return v != 0xFF; });
            if (used != flash_.end()) {
                Problem("blank check: byte at " + Hex(static_cast<std::uint32_t>(used - flash_.begin()), 5) +
                        " is " + Hex(*used) + ", expected FF");
                Refuse(cmd, ErrNotBlank);
                return;
            }
            Reply(cmd, {Ack});
            return;
        }
        case UserAreaSelect:
            if (!expectPhase({Phase::Programming})) return;
            report_.phase = Phase::UserArea;
            nextBlock_ = 0;
            Reply(cmd, {Ack});
            return;
        case SumCheck: {
            if (!expectPhase({Phase::Programming, Phase::UserArea, Phase::Programmed})) return;
            const std::uint32_t sum = FlashSumLocked();
            ++report_.sumChecks;
            Reply(cmd, Framed(cmd + ReplyCodeOffset,
                              {static_cast<std::uint8_t>(sum >> 24), static_cast<std::uint8_t>(sum >> 16),
                               static_cast<std::uint8_t>(sum >> 8), static_cast<std::uint8_t>(sum)}));
            if (phase == Phase::Programmed) {
                ++report_.completedWrites;
                Log("write complete, sum " + Hex(sum, 8));
                if (onWriteComplete_) {
                    lock_.unlock();
                    onWriteComplete_(sum);
                    lock_.lock();
                }
            }
            return;
        }
        default:
            Problem("unknown command " + Hex(cmd) + " while " + PhaseName(phase));
            Refuse(cmd, ErrUnknownCommand);
            return;
    }
}

void SimRadio::HandleFrame(const std::vector<std::uint8_t>& frame, std::uint32_t addr) {
    report_.frameAddresses.push_back(addr);
    if (Sum8(frame) != 0) {
        Problem("frame at " + Hex(addr, 8) + ": SUM " + Hex(frame.back()) + ", expected " +
                Hex(static_cast<std::uint8_t>(frame.back() - Sum8(frame))));
        Refuse(ProgramCmd, ErrSum);
        return;
    }
    if (addr == EndAddress) {
        Log("end frame");
        if (faults_.silentEndFrame) {
            Log("no answer to the end frame (fault)");
            return;
        }
        if (faults_.refuseEndFrame) {
            Refuse(ProgramCmd, faults_.refuseCode);
            return;
        }
        report_.endFrame = true;
        report_.phase = Phase::Programmed;
        Reply(ProgramCmd, {Ack});
        return;
    }
    if (addr % FrameBlockSize != 0 || addr + FrameBlockSize > FlashSize) {
        Problem("frame address " + Hex(addr, 8) + " is not a block of the flash");
        Refuse(ProgramCmd, ErrAddress);
        return;
    }
    const int block = static_cast<int>(addr / FrameBlockSize);
    if (addr != nextBlock_ * FrameBlockSize) {
        Problem("frame for block " + std::to_string(block) + " (address " + Hex(addr, 8) +
                "), expected block " + std::to_string(nextBlock_) + " (address " +
                Hex(nextBlock_ * FrameBlockSize, 8) + ")");
        Refuse(ProgramCmd, ErrOrder);
        return;
    }
    if (block == faults_.silentBlock) {
        Log("no answer to block " + std::to_string(block) + " (fault)");
        return;
    }
    if (block == faults_.refuseBlock) {
        Log("refusing block " + std::to_string(block) + " (fault)");
        Refuse(ProgramCmd, faults_.refuseCode);
        return;
    }
    const auto data = frame.begin() + 5;
    for (std::size_t i = 0; i < FrameBlockSize; ++i) {
        // Flash only clears bits: a byte that needs a bit set cannot be programmed.
        if ((flash_[addr + i] & data[i]) != data[i]) {
            Problem("block " + std::to_string(block) + " offset " + std::to_string(i) + ": flash holds " +
                    Hex(flash_[addr + i]) + ", cannot program " + Hex(data[i]));
            Refuse(ProgramCmd, ErrProgramming);
            return;
        }
    }
    Log("frame for block " + std::to_string(block));
    std::copy(data, data + FrameBlockSize, flash_.begin() + addr);
    ++nextBlock_;
    ++report_.blocksProgrammed;
    Reply(ProgramCmd, {Ack});
    // A hang-up discards what the program has not read yet, so the line goes when the next frame
    // starts: the program has then surely received this block's acknowledgement.
    if (block == faults_.closeAfterBlock) closePending_ = true;
}

void SimRadio::Refuse(std::uint8_t forCommand, std::uint8_t code) {
    lastError_ = code;
    if (faults_.refuseWithoutCode) {
        Reply(forCommand, {static_cast<std::uint8_t>(forCommand | RefusalFlag)});
        return;
    }
    Reply(forCommand, {static_cast<std::uint8_t>(forCommand | RefusalFlag), code});
}

void SimRadio::Reply(std::uint8_t forCommand, std::vector<std::uint8_t> bytes) {
    if (faults_.strayBefore == forCommand) {
        bytes.insert(bytes.begin(), faults_.strayBytes.begin(), faults_.strayBytes.end());
    }
    if (faults_.lineTime && lineRate_ > 0) {
        const double lineTimeMs = BitsPerByte * 1000.0 * static_cast<double>(bytes.size()) / lineRate_;
        if (!WaitForClock(clock_() + lineTimeMs)) return;
    }
    Log("reply to " + Hex(forCommand) + ": " + HexBytes(bytes));
    std::size_t done = 0;
    while (done < bytes.size() && master_ >= 0) {
        ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            // The program is not reading; its input queue is full. Wait for room, which the program
            // makes only if its clock may move on meanwhile.
            pollfd fd{master_, POLLOUT, 0};
            idle_ = true;
            changed_.notify_all();
            lock_.unlock();
            poll(&fd, 1, 100);
            lock_.lock();
            idle_ = false;
            if (stop_) return;
        } else if (n < 0 && errno != EINTR) {
            Problem("reply to " + Hex(forCommand) + " could not be written: errno " + std::to_string(errno));
            return;
        }
    }
}

void SimRadio::CloseLine() {
    Log("closing the line (fault)");
    close(master_);
    master_ = -1;
    close(slaveHeld_);
    slaveHeld_ = -1;
    report_.phase = Phase::Closed;
}

}  // namespace krb::sim
