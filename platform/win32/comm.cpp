#include "win32/comm.h"

#include <asm/ioctls.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "win32/devices.h"
#include "win32/threads.h"

namespace win32 {

DWORD DcbFlags(const DCB& dcb) {
    DWORD flags;
    std::memcpy(&flags, reinterpret_cast<const char*>(&dcb) + 2 * sizeof(DWORD), sizeof flags);
    return flags;
}

void SetDcbFlags(DCB& dcb, DWORD flags) {
    std::memcpy(reinterpret_cast<char*>(&dcb) + 2 * sizeof(DWORD), &flags, sizeof flags);
}

DWORD CommErrorsBetween(const LineErrorCounts& before, const LineErrorCounts& now) {
    DWORD errors = 0;
    if (now.frame != before.frame) errors |= CE_FRAME;
    if (now.overrun != before.overrun) errors |= CE_OVERRUN;
    if (now.parity != before.parity) errors |= CE_RXPARITY;
    if (now.brk != before.brk) errors |= CE_BREAK;
    if (now.bufferOverrun != before.bufferOverrun) errors |= CE_RXOVER;
    return errors;
}

DWORD CommEventsBetween(const LineErrorCounts& before, const LineErrorCounts& now, bool newChars) {
    DWORD events = newChars ? EV_RXCHAR : 0;
    if (now.brk != before.brk) events |= EV_BREAK;
    if (now.frame != before.frame || now.overrun != before.overrun || now.parity != before.parity)
        events |= EV_ERR;
    return events;
}

void StartOverlapped(OVERLAPPED* ov) {
    std::atomic_ref<std::uintptr_t>(ov->InternalHigh).store(0);
    std::atomic_ref<std::uintptr_t>(ov->Internal).store(STATUS_PENDING);
    if (ov->hEvent) ResetEvent(ov->hEvent);
}

void EndOverlapped(OVERLAPPED* ov, DWORD error, DWORD transferred) {
    HANDLE event = ov->hEvent;
    std::atomic_ref<std::uintptr_t>(ov->InternalHigh).store(transferred);
    std::atomic_ref<std::uintptr_t>(ov->Internal).store(error);
    if (event) SetEvent(event);
}

BOOL CommBackend::SetCommMask(HANDLE, DWORD) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}

BOOL CommBackend::WaitCommEvent(HANDLE, LPDWORD, OVERLAPPED*) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}

namespace {

using Clock = std::chrono::steady_clock;

// What the kernel cannot keep in termios but a DCB carries, kept per open port so that
// GetCommState gives back what SetCommState was handed.
struct KeptDcbFields {
    bool dsrSensitivity = false;
    bool txContinueOnXoff = false;
    bool errorChar = false;
    bool null = false;
    bool abortOnError = false;
    WORD xonLim = 2048;
    WORD xoffLim = 512;
    char errorCharValue = 0;
    char eofChar = 0;
    char evtChar = 0;
};

// The kinds of overlapped operation; a port runs at most one of each at a time.
enum OpKind { kReadOp, kWriteOp, kWaitOp, kOpKinds };

// An overlapped operation that could not end at once runs on a thread of its own, which polls the
// device together with an eventfd that aborts it.
struct PendingOp {
    std::thread worker;
    int abortFd = -1;
    std::atomic<bool> ended{false};
};

class SerialPort : public KernelObject {
public:
    SerialPort(int fd, bool overlapped) : overlapped(overlapped), fd_(fd) {}
    ~SerialPort() override {
        // No operation may outlive the descriptor or write into a record after CloseHandle.
        for (int kind = 0; kind < kOpKinds; ++kind) Abort(static_cast<OpKind>(kind));
        // The kernel keeps TIOCEXCL on a terminal that stays open elsewhere (a pty's master).
        ioctl(fd_, TIOCNXCL);
        close(fd_);  // also drops the flock
    }
    int fd() const { return fd_; }

    // Runs `body` (given the abort descriptor; it returns the error code and the bytes moved) on a
    // thread of its own, and ends the record with its result. False when one of the kind still
    // runs or no thread can be had.
    bool Start(OpKind kind, OVERLAPPED* ov, std::function<std::pair<DWORD, DWORD>(int abortFd)> body) {
        std::lock_guard lock(opsLock_);
        if (BusyLocked(kind)) return false;
        auto op = std::make_unique<PendingOp>();
        op->abortFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (op->abortFd < 0) return false;
        PendingOp* raw = op.get();
        try {
            op->worker = std::thread([raw, ov, body = std::move(body)] {
                auto [error, moved] = body(raw->abortFd);
                raw->ended = true;
                EndOverlapped(ov, error, moved);
            });
        } catch (const std::system_error&) {
            close(op->abortFd);
            return false;
        }
        ops_[kind] = std::move(op);
        return true;
    }
    // Whether an operation of that kind still runs; one that has ended is let go of here, so that
    // no thread of it is left behind when the next one starts.
    bool Busy(OpKind kind) {
        std::lock_guard lock(opsLock_);
        return BusyLocked(kind);
    }
    // Ends the operation of that kind, if one runs, and returns once its record holds the result.
    void Abort(OpKind kind) {
        std::unique_ptr<PendingOp> op;
        {
            std::lock_guard lock(opsLock_);
            op = std::move(ops_[kind]);
        }
        if (!op) return;
        std::uint64_t one = 1;
        if (write(op->abortFd, &one, sizeof one) < 0) {
            // An eventfd write fails only when its counter is full, which one abort cannot make it.
        }
        Retire(std::move(op));
    }

    const bool overlapped;
    COMMTIMEOUTS timeouts{};
    KeptDcbFields kept;
    // What the lines were last set to, for a device that cannot report them; the send thread
    // switches RTS while the GUI thread may set the state.
    std::atomic<bool> dtr{true};
    std::atomic<bool> rts{true};
    // Guards what ClearCommError and the comm-event wait count from, which several threads read.
    std::mutex countLock;
    LineErrorCounts counted;
    LineErrorCounts eventCounted;
    DWORD commMask = 0;
    // Bytes of the receive queue already announced by EV_RXCHAR (and not read since): a character
    // event means that the queue grew beyond them, as Windows signals an arrival, not a level.
    long announced = 0;

    void Taken(DWORD n) {
        std::lock_guard lock(countLock);
        announced = std::max(0L, announced - static_cast<long>(n));
    }

private:
    bool BusyLocked(OpKind kind) {
        std::unique_ptr<PendingOp>& slot = ops_[kind];
        if (slot && slot->ended) Retire(std::move(slot));
        return slot != nullptr;
    }
    static void Retire(std::unique_ptr<PendingOp> op) {
        op->worker.join();
        close(op->abortFd);
    }

    int fd_;
    std::mutex opsLock_;
    std::unique_ptr<PendingOp> ops_[kOpKinds];
};

SerialPort* Port(HANDLE h) {
    SerialPort* port = HandleObject<SerialPort>(h);
    if (port == nullptr) SetLastError(ERROR_INVALID_HANDLE);
    return port;
}

BOOL Fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

// A pseudo-terminal has no modem lines and refuses the modem ioctls with ENOTTY (EINVAL on older
// kernels); for it, setting a line is a no-op rather than an error.
bool NoModemLines(int err) { return err == ENOTTY || err == EINVAL; }

bool SetModemLine(int fd, int line, bool on) {
    if (ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0) return true;
    return NoModemLines(errno);
}

struct Rate {
    DWORD bps;
    speed_t speed;
};
constexpr Rate kRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

std::optional<speed_t> SpeedFor(DWORD bps) {
    for (const Rate& r : kRates)
        if (r.bps == bps) return r.speed;
    return std::nullopt;
}

DWORD BpsFor(speed_t speed) {
    for (const Rate& r : kRates)
        if (r.speed == speed) return r.bps;
    return 0;
}

LineErrorCounts ReadCounters(int fd) {
    serial_icounter_struct ic{};
    if (ioctl(fd, TIOCGICOUNT, &ic) != 0) return {};  // a device without counters reports no errors
    LineErrorCounts c;
    c.frame = static_cast<std::uint32_t>(ic.frame);
    c.overrun = static_cast<std::uint32_t>(ic.overrun);
    c.parity = static_cast<std::uint32_t>(ic.parity);
    c.brk = static_cast<std::uint32_t>(ic.brk);
    c.bufferOverrun = static_cast<std::uint32_t>(ic.buf_overrun);
    return c;
}

// Time left until `deadline` as a poll time-out; -1 (wait without end) when there is none.
int PollTimeout(const std::optional<Clock::time_point>& deadline) {
    if (!deadline) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

// A time-out given in the stand-in's scaled milliseconds, as a deadline in real time.
Clock::time_point DeadlineAfter(std::uint64_t scaledMs) {
    return Clock::now() +
           std::chrono::duration_cast<Clock::duration>(
               std::chrono::duration<double, std::milli>(RealMsFor(static_cast<double>(scaledMs))));
}

enum class Ready { Yes, TimedOut, Gone, Aborted };

// Waits until the descriptor is ready for `events`, the deadline passes or `abortFd` (when not -1)
// is signalled. A terminal that hung up or failed reports other events only: Gone, so that no
// transfer waits on a vanished far end.
Ready WaitReady(int fd, short events, const std::optional<Clock::time_point>& deadline, int abortFd = -1) {
    int wait = PollTimeout(deadline);
    if (deadline && wait == 0) return Ready::TimedOut;
    pollfd p[2] = {{fd, events, 0}, {abortFd, POLLIN, 0}};
    int r = poll(p, abortFd < 0 ? 1 : 2, wait);
    if (r < 0) return errno == EINTR ? Ready::Yes : Ready::Gone;
    if (r == 0) return Ready::TimedOut;
    if (abortFd >= 0 && p[1].revents) return Ready::Aborted;
    return (p[0].revents & events) ? Ready::Yes : Ready::Gone;
}

// A hung-up terminal reads as 0 bytes (or EIO) and polls as readable, so an empty read is checked
// for a hang-up before waiting again: a vanished far end fails instead of hanging.
bool HungUp(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

// Internal result of a transfer step that would have to wait.
constexpr DWORD kWouldWait = 0xFFFFFFFF;

// How ReadFile waits, fixed when the call starts.
struct ReadPlan {
    // MAXDWORD/0/0: whatever has arrived, at once. MAXDWORD/MAXDWORD/c: that, or else the first
    // byte within c ms. Otherwise: a total time-out of multiplier*n + constant (none when both are
    // 0) and, once a byte has come, an interval time-out between bytes (none when 0).
    ReadPlan(const COMMTIMEOUTS& t, DWORD toRead) {
        bool interval = t.ReadIntervalTimeout == MAXDWORD;
        atOnce = interval && t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0;
        firstByte = interval && t.ReadTotalTimeoutMultiplier == MAXDWORD && t.ReadTotalTimeoutConstant > 0 &&
                    t.ReadTotalTimeoutConstant < MAXDWORD;
        if (firstByte)
            total = DeadlineAfter(t.ReadTotalTimeoutConstant);
        else if (t.ReadTotalTimeoutMultiplier || t.ReadTotalTimeoutConstant)
            total = DeadlineAfter(std::uint64_t{t.ReadTotalTimeoutMultiplier} * toRead +
                                  t.ReadTotalTimeoutConstant);
        if (!interval && t.ReadIntervalTimeout != 0) intervalMs = t.ReadIntervalTimeout;
    }
    bool atOnce = false;
    bool firstByte = false;
    std::optional<Clock::time_point> total;
    DWORD intervalMs = 0;
};

// Reads on from `done` as the plan says. 0 when the read has ended well, kWouldWait when `noWait`
// and it would have to wait, else the error. Bytes taken are in `done` whatever the result.
DWORD ReadSome(SerialPort* port, BYTE* out, DWORD toRead, const ReadPlan& plan, DWORD& done, bool noWait,
               int abortFd) {
    DWORD result = 0;
    DWORD before = done;
    while (done < toRead) {
        ssize_t n = ::read(port->fd(), out + done, toRead - done);
        if (n > 0) {
            done += static_cast<DWORD>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if ((n < 0 && errno != EAGAIN) || (n == 0 && HungUp(port->fd()))) {
            result = ERROR_GEN_FAILURE;
            break;
        }
        if (plan.atOnce || (plan.firstByte && done > 0)) break;
        if (noWait) {
            result = kWouldWait;
            break;
        }
        std::optional<Clock::time_point> deadline = plan.total;
        if (plan.intervalMs && done > 0) {
            auto gap = DeadlineAfter(plan.intervalMs);
            deadline = deadline ? std::min(*deadline, gap) : gap;
        }
        Ready ready = WaitReady(port->fd(), POLLIN, deadline, abortFd);
        if (ready == Ready::TimedOut) break;
        if (ready == Ready::Gone || ready == Ready::Aborted) {
            result = ready == Ready::Gone ? ERROR_GEN_FAILURE : ERROR_OPERATION_ABORTED;
            break;
        }
    }
    port->Taken(done - before);
    return result;
}

// Writes on from `done` until all is taken or the deadline passes (a write time-out ends the call
// with what was taken, as Windows does); results as ReadSome's.
DWORD WriteSome(SerialPort* port, const BYTE* in, DWORD toWrite,
                const std::optional<Clock::time_point>& deadline, DWORD& done, bool noWait, int abortFd) {
    while (done < toWrite) {
        ssize_t n = ::write(port->fd(), in + done, toWrite - done);
        if (n > 0) {
            done += static_cast<DWORD>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || errno != EAGAIN) return ERROR_GEN_FAILURE;
        if (noWait) return kWouldWait;
        Ready ready = WaitReady(port->fd(), POLLOUT, deadline, abortFd);
        if (ready == Ready::TimedOut) break;
        if (ready == Ready::Gone) return ERROR_GEN_FAILURE;
        if (ready == Ready::Aborted) return ERROR_OPERATION_ABORTED;
    }
    return 0;
}

std::optional<Clock::time_point> WriteDeadline(const COMMTIMEOUTS& t, DWORD toWrite) {
    if (!t.WriteTotalTimeoutMultiplier && !t.WriteTotalTimeoutConstant) return std::nullopt;
    return DeadlineAfter(std::uint64_t{t.WriteTotalTimeoutMultiplier} * toWrite +
                         t.WriteTotalTimeoutConstant);
}

// The comm events of the port's mask that have happened since they were last given out; false
// when the device has gone. Given-out events are marked as such.
bool TakeCommEvents(SerialPort* port, DWORD& events) {
    int in = 0;
    if (ioctl(port->fd(), FIONREAD, &in) != 0) return false;
    LineErrorCounts now = ReadCounters(port->fd());
    std::lock_guard lock(port->countLock);
    events = CommEventsBetween(port->eventCounted, now, in > port->announced) & port->commMask;
    if (events) port->eventCounted = now;
    if (events & EV_RXCHAR) port->announced = in;
    return true;
}

// The body of a comm-event wait that did not end at once. Unread bytes keep a terminal readable,
// and an overrun brings no byte at all, so while either can matter the device is looked at again
// every few milliseconds instead of waiting for it to become readable.
std::pair<DWORD, DWORD> WaitForCommEvents(SerialPort* port, LPDWORD eventMask, int abortFd, bool counters) {
    for (;;) {
        int in = 0;
        bool queued = ioctl(port->fd(), FIONREAD, &in) == 0 && in > 0;
        pollfd p[2] = {{port->fd(), POLLIN, 0}, {abortFd, POLLIN, 0}};
        int r = queued ? poll(p + 1, 1, 10) : poll(p, 2, counters ? 20 : -1);
        if (r < 0 && errno != EINTR) return {ERROR_GEN_FAILURE, 0};
        if (p[1].revents) {  // SetCommMask or CloseHandle: the wait ends with no event
            *eventMask = 0;
            return {0, 0};
        }
        DWORD events = 0;
        if (!TakeCommEvents(port, events) || (!queued && (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)))) {
            *eventMask = 0;
            return {ERROR_GEN_FAILURE, 0};
        }
        if (events) {
            *eventMask = events;
            return {0, 0};
        }
    }
}

// An overlapped transfer: `step` moves bytes on from its count, first without waiting; what it
// cannot do at once goes on on a thread of the port's. One transfer of a kind runs at a time, as the
// port's users need, so a second is refused before it takes a byte.
BOOL RunOverlapped(SerialPort* port, OpKind kind, OVERLAPPED* ov, LPDWORD moved,
                   std::function<DWORD(DWORD& moved, bool noWait, int abortFd)> step) {
    if (port->Busy(kind)) return Fail(ERROR_INVALID_PARAMETER);
    StartOverlapped(ov);
    DWORD done = 0;
    DWORD result = step(done, true, -1);
    if (result == kWouldWait) {
        bool started = port->Start(kind, ov, [step, done](int abortFd) mutable {
            DWORD error = step(done, false, abortFd);
            return std::pair<DWORD, DWORD>{error, done};
        });
        if (!started) {
            EndOverlapped(ov, ERROR_NOT_ENOUGH_MEMORY, done);
            return Fail(ERROR_NOT_ENOUGH_MEMORY);
        }
        return Fail(ERROR_IO_PENDING);
    }
    EndOverlapped(ov, result, done);
    if (moved) *moved = done;
    return result == 0 ? TRUE : Fail(result);
}

class TermiosBackend : public CommBackend {
public:
    HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD, SECURITY_ATTRIBUTES*,
                       DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) override {
        if (fileName == nullptr || creationDisposition != OPEN_EXISTING) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        std::string name = fileName;
        const std::string prefix = "\\\\.\\";
        if (name.compare(0, prefix.size(), prefix) == 0) name.erase(0, prefix.size());
        std::string path = ResolveDosDevice(name);
        if (path.empty()) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        int mode = O_RDWR;
        if ((desiredAccess & (GENERIC_READ | GENERIC_WRITE)) == GENERIC_READ) mode = O_RDONLY;
        if ((desiredAccess & (GENERIC_READ | GENERIC_WRITE)) == GENERIC_WRITE) mode = O_WRONLY;
        // Non-blocking from the start: neither a FIFO nor a modem without carrier may hold the open.
        int fd = open(path.c_str(), mode | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            SetLastError(errno == EBUSY || errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        termios tio{};
        if (tcgetattr(fd, &tio) != 0) {
            close(fd);
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        // The flock makes the open exclusive even for root, whom TIOCEXCL does not stop; taken first
        // so that a refused opener never touches the holder's terminal. A program that holds the
        // terminal with TIOCEXCL alone holds it too: the kernel lets root in, but what we then
        // set and wrote would go out on that program's line. (A kernel before 3.8 cannot tell.)
        int heldExclusively = 0;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0 ||
            (ioctl(fd, TIOCGEXCL, &heldExclusively) == 0 && heldExclusively) || ioctl(fd, TIOCEXCL) != 0) {
            close(fd);
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        auto* port = new SerialPort(fd, (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0);
        port->counted = ReadCounters(fd);
        port->eventCounted = port->counted;
        return MakeHandle(port);
    }

    BOOL SetupComm(HANDLE file, DWORD, DWORD) override {
        // The kernel sizes its own queues; the sizes asked for are only a wish on Windows as well.
        return Port(file) ? TRUE : FALSE;
    }

    BOOL PurgeComm(HANDLE file, DWORD flags) override {
        SerialPort* port = Port(file);
        if (!port) return FALSE;
        if (flags & ~(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
            return Fail(ERROR_INVALID_PARAMETER);
        // An aborted transfer has ended, its record filled in, before the queues are emptied.
        if (flags & PURGE_TXABORT) port->Abort(kWriteOp);
        if (flags & PURGE_RXABORT) port->Abort(kReadOp);
        bool rx = flags & PURGE_RXCLEAR, tx = flags & PURGE_TXCLEAR;
        if (rx) {
            std::lock_guard lock(port->countLock);
            port->announced = 0;
        }
        if (!rx && !tx) return TRUE;
        int which = rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH;
        return tcflush(port->fd(), which) == 0 ? TRUE : Fail(ERROR_GEN_FAILURE);
    }

    BOOL SetCommTimeouts(HANDLE file, const COMMTIMEOUTS& timeouts) override {
        SerialPort* port = Port(file);
        if (!port) return FALSE;
        port->timeouts = timeouts;
        return TRUE;
    }

    BOOL GetCommTimeouts(HANDLE file, COMMTIMEOUTS* timeouts) override {
        SerialPort* port = Port(file);
        if (!port) return FALSE;
        if (!timeouts) return Fail(ERROR_INVALID_PARAMETER);
        *timeouts = port->timeouts;
        return TRUE;
    }

    BOOL GetCommState(HANDLE file, DCB* dcb) override {
        SerialPort* port = Port(file);
        if (!port) return FALSE;
        if (!dcb) return Fail(ERROR_INVALID_PARAMETER);
        termios tio{};
        if (tcgetattr(port->fd(), &tio) != 0) return Fail(ERROR_GEN_FAILURE);
        DCB d{};
        d.DCBlength = sizeof(DCB);
        d.BaudRate = BpsFor(cfgetospeed(&tio));
        switch (tio.c_cflag & CSIZE) {
            case CS5:
                d.ByteSize = 5;
                break;
            case CS6:
                d.ByteSize = 6;
                break;
            case CS7:
                d.ByteSize = 7;
                break;
            default:
                d.ByteSize = 8;
                break;
        }
        if (!(tio.c_cflag & PARENB))
            d.Parity = NOPARITY;
        else if (tio.c_cflag & CMSPAR)
            d.Parity = (tio.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
        else
            d.Parity = (tio.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
        if (tio.c_cflag & CSTOPB)
            d.StopBits = d.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;
        else
            d.StopBits = ONESTOPBIT;
        int lines = 0;
        bool dtr = port->dtr, rts = port->rts;
        if (ioctl(port->fd(), TIOCMGET, &lines) == 0) {
            dtr = lines & TIOCM_DTR;
            rts = lines & TIOCM_RTS;
        }
        bool ctsFlow = tio.c_cflag & CRTSCTS;
        d.fBinary = 1;
        d.fParity = (tio.c_iflag & INPCK) ? 1 : 0;
        d.fOutxCtsFlow = ctsFlow;
        d.fOutxDsrFlow = 0;
        d.fDtrControl = dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
        d.fRtsControl = ctsFlow ? RTS_CONTROL_HANDSHAKE : rts ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
        d.fOutX = (tio.c_iflag & IXON) ? 1 : 0;
        d.fInX = (tio.c_iflag & IXOFF) ? 1 : 0;
        const KeptDcbFields& k = port->kept;
        d.fDsrSensitivity = k.dsrSensitivity;
        d.fTXContinueOnXoff = k.txContinueOnXoff;
        d.fErrorChar = k.errorChar;
        d.fNull = k.null;
        d.fAbortOnError = k.abortOnError;
        d.XonLim = k.xonLim;
        d.XoffLim = k.xoffLim;
        d.XonChar = static_cast<char>(tio.c_cc[VSTART]);
        d.XoffChar = static_cast<char>(tio.c_cc[VSTOP]);
        d.ErrorChar = k.errorCharValue;
        d.EofChar = k.eofChar;
        d.EvtChar = k.evtChar;
        *dcb = d;
        return TRUE;
    }

    BOOL SetCommState(HANDLE file, const DCB& d) override {
        SerialPort* port = Port(file);
        if (!port) return FALSE;
        std::optional<speed_t> speed = SpeedFor(d.BaudRate);
        bool badFormat = d.ByteSize < 5 || d.ByteSize > 8 || d.Parity > SPACEPARITY ||
                         d.StopBits > TWOSTOPBITS || (d.StopBits == ONE5STOPBITS && d.ByteSize != 5) ||
                         (d.StopBits == TWOSTOPBITS && d.ByteSize == 5);
        // Handshakes that termios has no form for are refused rather than silently dropped.
        bool badControl = d.fOutxDsrFlow || d.fDtrControl == DTR_CONTROL_HANDSHAKE ||
                          d.fRtsControl == RTS_CONTROL_TOGGLE || d.fDtrControl > DTR_CONTROL_HANDSHAKE;
        if (!speed || badFormat || badControl) return Fail(ERROR_INVALID_PARAMETER);

        termios tio{};
        if (tcgetattr(port->fd(), &tio) != 0) return Fail(ERROR_GEN_FAILURE);
        // Raw bytes both ways: frames carry CR, LF, XON, XOFF, ^Z and 0xFF as data.
        tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY |
                         INPCK | IGNPAR | IUCLC | IMAXBEL);
        tio.c_oflag &= ~OPOST;
        tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
        tio.c_cflag |= CREAD | CLOCAL;
        static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
        tio.c_cflag |= kSizes[d.ByteSize - 5];
        switch (d.Parity) {
            case ODDPARITY:
                tio.c_cflag |= PARENB | PARODD;
                break;
            case EVENPARITY:
                tio.c_cflag |= PARENB;
                break;
            case MARKPARITY:
                tio.c_cflag |= PARENB | CMSPAR | PARODD;
                break;
            case SPACEPARITY:
                tio.c_cflag |= PARENB | CMSPAR;
                break;
            default:
                break;
        }
        if (d.StopBits != ONESTOPBIT) tio.c_cflag |= CSTOPB;
        if (d.fParity) tio.c_iflag |= INPCK;
        if (d.fOutX) tio.c_iflag |= IXON;
        if (d.fInX) tio.c_iflag |= IXOFF;
        if (d.fOutxCtsFlow || d.fRtsControl == RTS_CONTROL_HANDSHAKE) tio.c_cflag |= CRTSCTS;
        tio.c_cc[VSTART] = static_cast<cc_t>(d.XonChar);
        tio.c_cc[VSTOP] = static_cast<cc_t>(d.XoffChar);
        // With the descriptor non-blocking, VMIN 1 makes an empty read EAGAIN rather than 0, which
        // a hang-up also gives; ReadFile keeps the time-outs itself.
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 0;
        cfsetispeed(&tio, *speed);
        cfsetospeed(&tio, *speed);
        if (tcsetattr(port->fd(), TCSANOW, &tio) != 0) return Fail(ERROR_INVALID_PARAMETER);
        // tcsetattr succeeds when any part was taken; a rate the device cannot run is not kept.
        termios check{};
        if (tcgetattr(port->fd(), &check) != 0 || cfgetospeed(&check) != *speed)
            return Fail(ERROR_INVALID_PARAMETER);

        bool dtr = d.fDtrControl == DTR_CONTROL_ENABLE;
        bool rts = d.fRtsControl == RTS_CONTROL_ENABLE || d.fRtsControl == RTS_CONTROL_HANDSHAKE;
        if (!SetModemLine(port->fd(), TIOCM_DTR, dtr)) return Fail(ERROR_GEN_FAILURE);
        if (d.fRtsControl != RTS_CONTROL_HANDSHAKE && !SetModemLine(port->fd(), TIOCM_RTS, rts))
            return Fail(ERROR_GEN_FAILURE);
        port->dtr = dtr;
        port->rts = rts;
        KeptDcbFields& k = port->kept;
        k.dsrSensitivity = d.fDsrSensitivity;
        k.txContinueOnXoff = d.fTXContinueOnXoff;
        k.errorChar = d.fErrorChar;
        k.null = d.fNull;
        k.abortOnError = d.fAbortOnError;
        k.xonLim = d.XonLim;
        k.xoffLim = d.XoffLim;
        k.errorCharValue = d.ErrorChar;
        k.eofChar = d.EofChar;
        k.evtChar = d.EvtChar;
        return TRUE;
    }

    BOOL EscapeCommFunction(HANDLE file, DWORD func) override {
        SerialPort* port = Port(file);
        if (!port) return FALSE;
        int fd = port->fd();
        switch (func) {
            case SETRTS:
            case CLRRTS:
                if (!SetModemLine(fd, TIOCM_RTS, func == SETRTS)) return Fail(ERROR_GEN_FAILURE);
                port->rts = func == SETRTS;
                return TRUE;
            case SETDTR:
            case CLRDTR:
                if (!SetModemLine(fd, TIOCM_DTR, func == SETDTR)) return Fail(ERROR_GEN_FAILURE);
                port->dtr = func == SETDTR;
                return TRUE;
            case SETBREAK:
                return ioctl(fd, TIOCSBRK) == 0 ? TRUE : Fail(ERROR_GEN_FAILURE);
            case CLRBREAK:
                return ioctl(fd, TIOCCBRK) == 0 ? TRUE : Fail(ERROR_GEN_FAILURE);
            case SETXOFF:
                return tcflow(fd, TCOOFF) == 0 ? TRUE : Fail(ERROR_GEN_FAILURE);
            case SETXON:
                return tcflow(fd, TCOON) == 0 ? TRUE : Fail(ERROR_GEN_FAILURE);
            case RESETDEV:
                return TRUE;
            default:
                return Fail(ERROR_INVALID_PARAMETER);
        }
    }

    BOOL ClearCommError(HANDLE file, LPDWORD errors, COMSTAT* stat) override {
        SerialPort* port = Port(file);
        if (!port) return FALSE;
        int in = 0, out = 0;
        // A terminal whose far end has gone (a pty whose master closed) refuses both counts with EIO.
        if (ioctl(port->fd(), FIONREAD, &in) != 0 || ioctl(port->fd(), TIOCOUTQ, &out) != 0)
            return Fail(ERROR_GEN_FAILURE);
        LineErrorCounts now = ReadCounters(port->fd());
        std::lock_guard lock(port->countLock);
        if (errors) *errors = CommErrorsBetween(port->counted, now);
        port->counted = now;
        if (stat) {
            *stat = COMSTAT{};
            stat->cbInQue = static_cast<DWORD>(in);
            stat->cbOutQue = static_cast<DWORD>(out);
        }
        return TRUE;
    }

    BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, OVERLAPPED* overlapped) override {
        if (read) *read = 0;
        SerialPort* port = Port(file);
        if (!port) return FALSE;
        if ((overlapped && !port->overlapped) || (!buffer && toRead > 0))
            return Fail(ERROR_INVALID_PARAMETER);
        auto* out = static_cast<BYTE*>(buffer);
        ReadPlan plan(port->timeouts, toRead);
        if (!overlapped) {
            DWORD done = 0;
            DWORD result = ReadSome(port, out, toRead, plan, done, false, -1);
            if (read) *read = done;
            // Bytes already taken are handed over; the failure shows on the next call.
            return result == 0 || done > 0 ? TRUE : Fail(ERROR_GEN_FAILURE);
        }
        return RunOverlapped(port, kReadOp, overlapped, read, [=](DWORD& moved, bool noWait, int abortFd) {
            return ReadSome(port, out, toRead, plan, moved, noWait, abortFd);
        });
    }

    BOOL WriteFile(HANDLE file, const void* buffer, DWORD toWrite, LPDWORD written,
                   OVERLAPPED* overlapped) override {
        if (written) *written = 0;
        SerialPort* port = Port(file);
        if (!port) return FALSE;
        if ((overlapped && !port->overlapped) || (!buffer && toWrite > 0))
            return Fail(ERROR_INVALID_PARAMETER);
        const auto* in = static_cast<const BYTE*>(buffer);
        std::optional<Clock::time_point> deadline = WriteDeadline(port->timeouts, toWrite);
        if (!overlapped) {
            DWORD done = 0;
            DWORD result = WriteSome(port, in, toWrite, deadline, done, false, -1);
            if (written) *written = done;
            return result == 0 ? TRUE : Fail(result);
        }
        return RunOverlapped(port, kWriteOp, overlapped, written,
                             [=](DWORD& moved, bool noWait, int abortFd) {
                                 return WriteSome(port, in, toWrite, deadline, moved, noWait, abortFd);
                             });
    }

    BOOL SetCommMask(HANDLE file, DWORD mask) override {
        SerialPort* port = Port(file);
        if (!port) return FALSE;
        {
            std::lock_guard lock(port->countLock);
            port->commMask = mask;
        }
        port->Abort(kWaitOp);
        return TRUE;
    }

    BOOL WaitCommEvent(HANDLE file, LPDWORD eventMask, OVERLAPPED* overlapped) override {
        SerialPort* port = Port(file);
        if (!port) return FALSE;
        if (!eventMask || (overlapped && !port->overlapped)) return Fail(ERROR_INVALID_PARAMETER);
        if (port->Busy(kWaitOp)) return Fail(ERROR_INVALID_PARAMETER);
        *eventMask = 0;
        {
            std::lock_guard lock(port->countLock);
            if (port->commMask == 0) return Fail(ERROR_INVALID_PARAMETER);
        }
        DWORD events = 0;
        if (!TakeCommEvents(port, events)) return Fail(ERROR_GEN_FAILURE);
        if (events) {
            *eventMask = events;
            if (overlapped) {
                StartOverlapped(overlapped);
                EndOverlapped(overlapped, 0, 0);
            }
            return TRUE;
        }
        serial_icounter_struct ic{};
        bool counters = ioctl(port->fd(), TIOCGICOUNT, &ic) == 0;
        if (!overlapped) {
            auto [error, moved] = WaitForCommEvents(port, eventMask, -1, counters);
            return error == 0 ? TRUE : Fail(error);
        }
        StartOverlapped(overlapped);
        bool started = port->Start(kWaitOp, overlapped, [port, eventMask, counters](int abortFd) {
            return WaitForCommEvents(port, eventMask, abortFd, counters);
        });
        if (!started) {
            EndOverlapped(overlapped, ERROR_NOT_ENOUGH_MEMORY, 0);
            return Fail(ERROR_NOT_ENOUGH_MEMORY);
        }
        return Fail(ERROR_IO_PENDING);
    }
};

TermiosBackend g_termios;
CommBackend* g_backend = &g_termios;

}  // namespace

CommBackend& TermiosCommBackend() { return g_termios; }

CommBackend* SetCommBackend(CommBackend* backend) {
    CommBackend* previous = g_backend;
    g_backend = backend ? backend : &g_termios;
    return previous;
}

}  // namespace win32

using win32::g_backend;

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, SECURITY_ATTRIBUTES* security,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) {
    return g_backend->CreateFileA(fileName, desiredAccess, shareMode, security, creationDisposition,
                                  flagsAndAttributes, templateFile);
}

BOOL SetupComm(HANDLE file, DWORD inQueue, DWORD outQueue) {
    return g_backend->SetupComm(file, inQueue, outQueue);
}

BOOL PurgeComm(HANDLE file, DWORD flags) { return g_backend->PurgeComm(file, flags); }

BOOL SetCommTimeouts(HANDLE file, COMMTIMEOUTS* timeouts) {
    if (!timeouts) {
        win32::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return g_backend->SetCommTimeouts(file, *timeouts);
}

BOOL GetCommTimeouts(HANDLE file, COMMTIMEOUTS* timeouts) {
    return g_backend->GetCommTimeouts(file, timeouts);
}

BOOL GetCommState(HANDLE file, DCB* dcb) { return g_backend->GetCommState(file, dcb); }

BOOL SetCommState(HANDLE file, DCB* dcb) {
    if (!dcb) {
        win32::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return g_backend->SetCommState(file, *dcb);
}

BOOL EscapeCommFunction(HANDLE file, DWORD func) { return g_backend->EscapeCommFunction(file, func); }

BOOL ClearCommError(HANDLE file, LPDWORD errors, COMSTAT* stat) {
    return g_backend->ClearCommError(file, errors, stat);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, OVERLAPPED* overlapped) {
    return g_backend->ReadFile(file, buffer, toRead, read, overlapped);
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD toWrite, LPDWORD written, OVERLAPPED* overlapped) {
    return g_backend->WriteFile(file, buffer, toWrite, written, overlapped);
}

BOOL SetCommMask(HANDLE file, DWORD mask) { return g_backend->SetCommMask(file, mask); }

BOOL WaitCommEvent(HANDLE file, LPDWORD eventMask, OVERLAPPED* overlapped) {
    return g_backend->WaitCommEvent(file, eventMask, overlapped);
}

BOOL GetOverlappedResult(HANDLE, OVERLAPPED* overlapped, LPDWORD transferred, BOOL wait) {
    if (!overlapped) {
        win32::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::atomic_ref<std::uintptr_t> status(overlapped->Internal);
    if (wait && status.load() == STATUS_PENDING) {
        // A pending operation is waited for through its event; without one there is nothing to wait on.
        if (!overlapped->hEvent) {
            win32::SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        while (status.load() == STATUS_PENDING) WaitForSingleObject(overlapped->hEvent, INFINITE);
    }
    std::uintptr_t result = status.load();
    if (result == STATUS_PENDING) {
        win32::SetLastError(ERROR_IO_INCOMPLETE);
        return FALSE;
    }
    if (transferred)
        *transferred = static_cast<DWORD>(std::atomic_ref<std::uintptr_t>(overlapped->InternalHigh).load());
    if (result != 0) {
        win32::SetLastError(static_cast<DWORD>(result));
        return FALSE;
    }
    return TRUE;
}
