// The serial stand-in on a pseudo-terminal, and its pure pieces (flag word, error word, device folder).
#include "win32/comm.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>

#include "env_var.h"
#include "pty_line.h"
#include "temp_dir.h"
#include "win32/devices.h"

using krbtest::Eventually;
using krbtest::PtyLine;

namespace {

// Opens a port the way a Win32 program would: read and write, share mode 0, existing device only.
// The raw string keeps the backslashes of the device-namespace prefix literal.
HANDLE OpenCom(const char* name = R"(\\.\COM1)") {
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// Opens the port in a child process and tells whether that worked.
bool OpensInAnotherProcess(const char* name = R"(\\.\COM1)") {
    // The open runs in a forked child so that exclusivity is checked across processes and not only
    // within this process's handles; the child leaves through _exit so the parent's gtest state
    // and buffered output are not flushed a second time.
    pid_t pid = fork();
    if (pid == 0) {
        HANDLE h = OpenCom(name);
        if (h == INVALID_HANDLE_VALUE) _exit(1);
        // A pty keeps TIOCEXCL past the last close of its near end, so the child releases it properly.
        CloseHandle(h);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Only a normal exit with code 0 counts as an open; a child killed by a signal fails WIFEXITED
    // and reads as refused.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Reads the line settings through the pty's other descriptor, so the tests see what the kernel
// holds for the line rather than what the port code reports back.
termios FarEndSettings(const PtyLine& line) {
    termios tio{};
    tcgetattr(line.Master(), &tio);
    return tio;
}

// Builds a DCB with the given framing, the usual XON/XOFF characters and flag word 0x1011, which
// the DcbFlagWord test shows is binary mode with DTR and RTS enabled and every other flag off;
// CommOnPty sets 38400, 8 data bits, no parity, one stop bit from it as each test's starting line
// state.
DCB LineState(DWORD rate, BYTE size, BYTE parity, BYTE stop) {
    DCB d{};
    d.DCBlength = sizeof(DCB);
    d.BaudRate = rate;
    d.ByteSize = size;
    d.Parity = parity;
    d.StopBits = stop;
    d.XonChar = 0x11;
    d.XoffChar = 0x13;
    win32::SetDcbFlags(d, 0x1011);
    return d;
}

TEST(DcbFlagWord, MapsOntoTheBitFields) {
    DCB d{};
    win32::SetDcbFlags(d, 0x1011);
    EXPECT_EQ(d.fBinary, 1u);
    EXPECT_EQ(d.fDtrControl, DTR_CONTROL_ENABLE);
    EXPECT_EQ(d.fRtsControl, RTS_CONTROL_ENABLE);
    // The remaining single-bit fields are summed, so a stray bit set anywhere among them makes the
    // sum non-zero.
    EXPECT_EQ(d.fParity + d.fOutxCtsFlow + d.fOutxDsrFlow + d.fDsrSensitivity + d.fTXContinueOnXoff +
                  d.fOutX + d.fInX + d.fErrorChar + d.fNull + d.fAbortOnError + d.fDummy2,
              0u);
    // The reverse direction: fOutX and fAbortOnError alone pack to 0x4100, so DcbFlags writes bits
    // in the positions SetDcbFlags reads.
    DCB e{};
    e.fOutX = 1;
    e.fAbortOnError = 1;
    EXPECT_EQ(win32::DcbFlags(e), 0x4100u);
}

TEST(CommErrorWord, ReportsEachCounterThatMovedSinceTheLastReading) {
    struct Case {
        win32::LineErrorCounts now;
        DWORD errors;
    };
    // Every counter starts at 3. A counter that moves by any amount sets its bit: overrun going
    // from 3 to 9 still gives CE_OVERRUN alone, and two moved counters give both bits ORed.
    const win32::LineErrorCounts before{3, 3, 3, 3, 3};
    const Case cases[] = {
        {{3, 3, 3, 3, 3}, 0},
        {{4, 3, 3, 3, 3}, CE_FRAME},
        {{3, 9, 3, 3, 3}, CE_OVERRUN},
        {{3, 3, 4, 3, 3}, CE_RXPARITY},
        {{3, 3, 3, 4, 3}, CE_BREAK},
        {{3, 3, 3, 3, 4}, CE_RXOVER},
        {{5, 3, 5, 3, 3}, CE_FRAME | CE_RXPARITY},
    };
    for (const Case& c : cases) EXPECT_EQ(win32::CommErrorsBetween(before, c.now), c.errors);
}

// The precedence runs from KRB264_DEVICES, through XDG_CONFIG_HOME plus krb264/dosdevices, to HOME
// plus .config/krb264/dosdevices; the inner braces end each EnvVar before the next case is set up.
TEST(DeviceFolder, IsKrb264DevicesElseTheUsersConfigFolder) {
    {
        EnvVar devices("KRB264_DEVICES", "/somewhere/devs");
        EXPECT_EQ(win32::DeviceFolder(), "/somewhere/devs");
    }
    EnvVar devices("KRB264_DEVICES", nullptr);
    {
        EnvVar config("XDG_CONFIG_HOME", "/cfg");
        EXPECT_EQ(win32::DeviceFolder(), "/cfg/krb264/dosdevices");
    }
    EnvVar config("XDG_CONFIG_HOME", nullptr);
    EnvVar home("HOME", "/home/someone");
    EXPECT_EQ(win32::DeviceFolder(), "/home/someone/.config/krb264/dosdevices");
}

TEST(DeviceFolder, TakesLowerCaseComEntriesOnlyAndResolvesTheirNamesInAnyCase) {
    // The PtyLine brings its own com1 entry. com12 points at the same near end and com3 dangles,
    // so only COM1 and COM12 list, named in upper case.
    PtyLine line;
    line.Link("com12", line.NearPath());
    line.Link("com3", line.Folder() + "/missing");
    // Other spellings are no ports: beside com1 an entry COM1 would list port 1 twice.
    for (const char* other : {"COM1", "Com12", "COM5", "cOm7"}) line.Link(other, "/dev/null");
    auto listed = win32::ListDosDevices();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].name, "COM1");
    EXPECT_EQ(listed[1].name, "COM12");
    // Resolving gives the canonical path of the target, whatever case the name is asked in.
    const std::string near = std::filesystem::canonical(line.NearPath()).string();
    EXPECT_EQ(win32::ResolveDosDevice("COM1"), near);
    EXPECT_EQ(win32::ResolveDosDevice("com1"), near);
    EXPECT_EQ(win32::ResolveDosDevice("Com12"), near);
    // Names that carry path parts, a space, nothing at all, or a number with no entry resolve to
    // the empty string.
    for (const char* none : {"COM2", "COM3", "COM5", "COM7", "", "COM1/..", "../com1", "COM 1"}) {
        SCOPED_TRACE(none);
        EXPECT_EQ(win32::ResolveDosDevice(none), "");
    }
}

// A folder named by $KRB264_DEVICES that is not there (a typo) or is no folder: no ports at all, so
// that the first-start search never opens the machine's own; said once on the standard error.
TEST(DeviceFolder, NamedFolderThatIsNoFolderMeansNoPortsSaidOnce) {
    // Each case in a process started afresh, which has given no notice yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A regular file in the current folder, so that the second case names something that exists
    // but is not a folder.
    std::ofstream("plain") << "not a folder";  // in the test's own current folder
    for (const char* named : {"devics", "plain"}) {
        SCOPED_TRACE(named);
        EnvVar devices("KRB264_DEVICES", named);
        // The threadsafe death-test style runs each block in a fresh process. Listing twice there
        // and matching the whole standard error against exactly one line proves that the notice is
        // given once per process, and the open fails as for a port with no entry.
        EXPECT_EXIT(
            {
                bool none = win32::ListDosDevices().empty() && win32::ListDosDevices().empty() &&
                            win32::ResolveDosDevice("COM1").empty() && OpenCom() == INVALID_HANDLE_VALUE &&
                            GetLastError() == ERROR_FILE_NOT_FOUND;
                std::exit(none ? 0 : 1);
            },
            ::testing::ExitedWithCode(0),
            ::testing::Eq("krb264: $KRB264_DEVICES names no folder (" + std::string(named) +
                          "): there are no COM ports\n"));
    }
    // Nor is anything of the machine reached here (the sandbox would fail the test).
    EnvVar devices("KRB264_DEVICES", "devics");
    // Back in this process, the misnamed folder still lists nothing.
    EXPECT_TRUE(win32::ListDosDevices().empty());
}

// A sysfs tty class folder of the test's own, and what the devices present in it list.
class PresentDevices : public ::testing::Test {
protected:
    // A tty of the class folder, with its UART type when it has one.
    void Tty(const std::string& name, const char* uartType = nullptr) {
        // Each tty is a folder of the class folder, and its type file holds the UART type that
        // decides whether a ttyS line is kept.
        std::filesystem::create_directory(sys_.Path() / name);
        if (uartType) std::ofstream(sys_.Path() / name / "type") << uartType << "\n";
    }
    // The devices present, as "COMn=path", with the kernel's consoles read from `consoles`.
    std::vector<std::string> Listed(const std::string& consoles) const {
        std::vector<std::string> listed;
        for (const auto& d : win32::PresentSerialDevices(sys_.Path().string(), consoles))
            listed.push_back(d.name + "=" + d.path);
        return listed;
    }
    TempDir sys_;
    TempDir proc_;
};

// No consoles file is written under proc_, so no line is dropped as a console here.
TEST_F(PresentDevices, AreRealUartsThenUsbThenAcmNumberedInNumericOrder) {
    Tty("ttyS0", "4");
    Tty("ttyS1", "0");
    Tty("ttyS10", "4");
    Tty("ttyS2", "4");
    Tty("ttyUSB1");
    Tty("ttyUSB0");
    Tty("ttyACM0");
    Tty("tty1");
    Tty("ttySx", "4");
    // ttyS1 with type 0 is left out, as are tty1 and ttySx. ttyS2 comes before ttyS10 by number,
    // not by spelling, and ttyUSB0 before ttyUSB1 although it was made second.
    EXPECT_EQ(Listed((proc_.Path() / "consoles").string()),
              (std::vector<std::string>{"COM1=/dev/ttyS0", "COM2=/dev/ttyS2", "COM3=/dev/ttyS10",
                                        "COM4=/dev/ttyUSB0", "COM5=/dev/ttyUSB1", "COM6=/dev/ttyACM0"}));
}

// The first-start search opens COM1 at 4800 baud and drops DTR and RTS on closing: on the line the
// kernel writes its console to, that would cut the console off. Such a line is given no number.
TEST_F(PresentDevices, LeaveOutTheLinesTheKernelWritesItsConsoleTo) {
    Tty("ttyS0", "4");
    Tty("ttyS1", "4");
    Tty("ttyUSB0");
    Tty("ttyUSB1");
    Tty("ttyACM0");
    // Only the first field of each consoles line is used as a device name. ttyS0 and ttyUSB1 are
    // dropped, and tty0 is not in the class folder at all. The numbers then close up: ttyS1
    // becomes COM1.
    const std::string consoles = proc_.Write("consoles",
                                             "ttyS0                -W- (EC p a)    4:64\n"
                                             "ttyUSB1              -W- (E  p  )  188:1\n"
                                             "tty0                 -WU (E  p  )    4:1\n");
    EXPECT_EQ(Listed(consoles),
              (std::vector<std::string>{"COM1=/dev/ttyS1", "COM2=/dev/ttyUSB0", "COM3=/dev/ttyACM0"}));
}

// A folder, a file, a pipe or a socket is no serial line: listed, it would be offered in the
// Configure dialog and opened by the first-start search.
TEST(DeviceFolder, OnlyEntriesThatLeadToACharacterDeviceArePorts) {
    // The PtyLine's own com1 entry is the only real terminal among these targets.
    PtyLine line;  // com1
    TempDir targets;
    std::filesystem::create_directory(targets.Path() / "folder");
    line.Link("com2", (targets.Path() / "folder").string());
    line.Link("com3", targets.Write("file", "not a device"));
    line.Link("com4", targets.MakePipe("pipe"));
    line.Link("com5", targets.MakeSocket("socket"));
    line.Link("com6", "/dev/null");
    // com7 reaches a folder through com2 and com8 reaches /dev/null through com6: chains are
    // followed, and a listed entry shows the final target's path.
    line.Link("com7", line.Folder() + "/com2");
    line.Link("com8", line.Folder() + "/com6");
    line.Link("com9", (targets.Path() / "missing").string());
    std::vector<std::string> listed;
    for (const auto& d : win32::ListDosDevices()) listed.push_back(d.name + "=" + d.path);
    EXPECT_EQ(listed,
              (std::vector<std::string>{"COM1=" + line.NearPath(), "COM6=/dev/null", "COM8=/dev/null"}));
    // Resolving agrees with listing: an entry that is left out of the list also resolves to
    // nothing.
    EXPECT_EQ(win32::ResolveDosDevice("COM2"), "");
}

TEST(CreateFile, DoesNotOpenANameThatMapsToNothingOrToANonTerminal) {
    PtyLine line;
    std::ofstream(line.Folder() + "/plain") << "not a terminal";
    line.Link("com2", line.Folder() + "/plain");
    line.Link("com4", "/dev/null");
    // An upper-case entry is not taken even though it leads to a working pty, so \\.\COM5 fails
    // like a name with no entry.
    line.Link("COM5", line.NearPath());
    for (const char* name : {R"(\\.\COM2)", R"(\\.\COM3)", R"(\\.\COM4)", R"(\\.\COM5)", R"(\\.\)", "COMX"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(OpenCom(name), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    }
}

TEST(CreateFile, OpenIsExclusiveAcrossProcessesUntilCloseHandle) {
    PtyLine line;
    HANDLE h = OpenCom();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // A second open in the same process fails with ERROR_ACCESS_DENIED, which is distinct from the
    // ERROR_FILE_NOT_FOUND given for a name that maps to nothing.
    EXPECT_EQ(OpenCom(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(OpensInAnotherProcess());
    EXPECT_TRUE(CloseHandle(h));
    // After CloseHandle, another process can take the port, and so can this one once again.
    EXPECT_TRUE(OpensInAnotherProcess());
    HANDLE again = OpenCom();
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
}

// A terminal that another program holds with TIOCEXCL alone (no lock) is held all the same: the
// kernel lets root open it, and tests run as root.
TEST(CreateFile, RefusesATerminalHeldExclusivelyWithoutTouchingItsSettings) {
    PtyLine line;
    // The holder opens the terminal directly and sets settings that differ from the port's own. It
    // then reads them back, so the later memcmp compares against what the kernel actually stored.
    int holder = open(line.NearPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    termios held{};
    ASSERT_EQ(tcgetattr(holder, &held), 0);
    cfsetispeed(&held, B1200);
    cfsetospeed(&held, B1200);
    held.c_cflag |= CSTOPB;
    held.c_iflag |= ICRNL | IXON;
    held.c_lflag |= ICANON | ECHO;
    held.c_cc[VMIN] = 5;
    ASSERT_EQ(tcsetattr(holder, TCSANOW, &held), 0);
    ASSERT_EQ(tcgetattr(holder, &held), 0);
    // TIOCEXCL is the only hold taken; no lock is set.
    ASSERT_EQ(ioctl(holder, TIOCEXCL), 0);

    EXPECT_EQ(OpenCom(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << "as for a port another opener has locked";
    EXPECT_FALSE(OpensInAnotherProcess());
    termios after{};
    ASSERT_EQ(tcgetattr(holder, &after), 0);
    // The whole termios is compared, so any field that the refused open touched shows up.
    EXPECT_EQ(std::memcmp(&after, &held, sizeof held), 0) << "the holder's line settings changed";
    int stillHeld = 0;
    ASSERT_EQ(ioctl(holder, TIOCGEXCL, &stillHeld), 0);
    EXPECT_EQ(stillHeld, 1) << "a refused opener lets the holder keep its hold";

    // TIOCNXCL drops the hold, and only after that may the port open.
    ASSERT_EQ(ioctl(holder, TIOCNXCL), 0);
    HANDLE h = OpenCom();
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << "once let go, the port opens";
    CloseHandle(h);
    close(holder);
}

// Each test gets the port open at 38400 8N1 with timeouts of MAXDWORD and zeros, under which
// ReadFile returns at once with whatever is queued. line is declared before h, so the pty exists
// before SetUp opens it and is still there when TearDown closes the handle.
class CommOnPty : public ::testing::Test {
protected:
    void SetUp() override {
        h = OpenCom();
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DCB d = LineState(38400, 8, NOPARITY, ONESTOPBIT);
        ASSERT_TRUE(SetCommState(h, &d));
        COMMTIMEOUTS t{MAXDWORD, 0, 0, 0, 0};
        ASSERT_TRUE(SetCommTimeouts(h, &t));
    }
    void TearDown() override {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    // Gives -1 when ClearCommError fails, so a failed query is never taken for an empty queue.
    int Queued() {
        COMSTAT stat{};
        DWORD errors = 0;
        return ClearCommError(h, &errors, &stat) ? static_cast<int>(stat.cbInQue) : -1;
    }
    PtyLine line;
    HANDLE h = INVALID_HANDLE_VALUE;
};

TEST_F(CommOnPty, SetCommStatePutsRateStopBitsAndRawModeOnTheLine) {
    DCB d = LineState(9600, 8, NOPARITY, TWOSTOPBITS);
    ASSERT_TRUE(SetCommState(h, &d));
    termios tio = FarEndSettings(line);
    EXPECT_EQ(cfgetospeed(&tio), B9600);
    EXPECT_TRUE(tio.c_cflag & CSTOPB);
    // Each group of flags checked here is one a cooked terminal would use to alter, echo or act on
    // bytes; all must be off for raw transfer.
    EXPECT_FALSE(tio.c_cflag & CRTSCTS);
    EXPECT_EQ(tio.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP | INPCK), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
}

// XonLim, XoffLim and the special characters have no termios setting to check, so they are checked
// by reading them back with GetCommState.
TEST_F(CommOnPty, GetCommStateGivesBackWhatWasSet) {
    DCB d = LineState(4800, 8, NOPARITY, TWOSTOPBITS);
    d.XonLim = 77;
    d.XoffLim = 88;
    d.EofChar = 0x1A;
    d.EvtChar = 0x7E;
    d.ErrorChar = '?';
    ASSERT_TRUE(SetCommState(h, &d));
    DCB got{};
    ASSERT_TRUE(GetCommState(h, &got));
    EXPECT_EQ(got.DCBlength, sizeof(DCB));
    EXPECT_EQ(got.BaudRate, 4800u);
    EXPECT_EQ(got.ByteSize, 8);
    EXPECT_EQ(got.Parity, NOPARITY);
    EXPECT_EQ(got.StopBits, TWOSTOPBITS);
    EXPECT_EQ(win32::DcbFlags(got), 0x1011u);
    EXPECT_EQ(got.XonLim, 77);
    EXPECT_EQ(got.XoffLim, 88);
    EXPECT_EQ(got.XonChar, 0x11);
    EXPECT_EQ(got.XoffChar, 0x13);
    EXPECT_EQ(got.ErrorChar, '?');
    EXPECT_EQ(got.EofChar, 0x1A);
    EXPECT_EQ(got.EvtChar, 0x7E);
}

TEST_F(CommOnPty, SetCommStateRefusesWhatTheLineCannotRun) {
    struct Case {
        const char* what;
        DCB dcb;
    };
    DCB dsrFlow = LineState(9600, 8, NOPARITY, ONESTOPBIT);
    dsrFlow.fOutxDsrFlow = 1;
    DCB dtrHandshake = LineState(9600, 8, NOPARITY, ONESTOPBIT);
    dtrHandshake.fDtrControl = DTR_CONTROL_HANDSHAKE;
    const Case cases[] = {
        {"rate the kernel has no setting for", LineState(12345, 8, NOPARITY, ONESTOPBIT)},
        {"rate 0", LineState(0, 8, NOPARITY, ONESTOPBIT)},
        {"9 data bits", LineState(9600, 9, NOPARITY, ONESTOPBIT)},
        {"4 data bits", LineState(9600, 4, NOPARITY, ONESTOPBIT)},
        {"parity 5", LineState(9600, 8, 5, ONESTOPBIT)},
        {"stop bits 3", LineState(9600, 8, NOPARITY, 3)},
        {"1.5 stop bits with 8 data bits", LineState(9600, 8, NOPARITY, ONE5STOPBITS)},
        {"DSR flow control", dsrFlow},
        {"DTR handshake", dtrHandshake},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DCB d = c.dcb;
        EXPECT_FALSE(SetCommState(h, &d));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // After every refusal the line still runs at the 38400 set in SetUp, so a refused DCB leaves
    // nothing half-applied.
    termios tio = FarEndSettings(line);
    EXPECT_EQ(cfgetospeed(&tio), B38400);
}

TEST_F(CommOnPty, ModemControlOnALineWithoutModemLinesSucceeds) {
    // A pty has no modem lines, yet setting and clearing RTS and DTR succeed; an unknown function
    // code such as 99 fails.
    for (DWORD f : {CLRRTS, CLRDTR, SETRTS, SETDTR}) EXPECT_TRUE(EscapeCommFunction(h, f)) << f;
    EXPECT_FALSE(EscapeCommFunction(h, 99));
    DCB off = LineState(9600, 8, NOPARITY, ONESTOPBIT);
    off.fDtrControl = DTR_CONTROL_DISABLE;
    off.fRtsControl = RTS_CONTROL_DISABLE;
    EXPECT_TRUE(SetCommState(h, &off));
    DCB got{};
    ASSERT_TRUE(GetCommState(h, &got));
    EXPECT_EQ(got.fDtrControl, DTR_CONTROL_DISABLE);
    EXPECT_EQ(got.fRtsControl, RTS_CONTROL_DISABLE);
}

TEST_F(CommOnPty, BytesGoBothWaysUnchanged) {
    // Control bytes that a cooked line would translate, swallow or act on, plus NUL and 0xFF, must
    // all pass through in both directions.
    std::vector<BYTE> frame = {0x0D, 0x0A, 0x11, 0x13, 0x1A, 0xFF, 0x00, 0x03, 0x04, 0x7F, 0x1C, 0x15};
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, frame.data(), static_cast<DWORD>(frame.size()), &written, nullptr));
    EXPECT_EQ(written, frame.size());
    EXPECT_EQ(line.Take(frame.size()), frame);

    line.Send(frame);
    // Waits until every byte has reached the receive queue; an immediate read under the no-wait
    // timeouts could otherwise return only part of the frame.
    ASSERT_TRUE(Eventually([&] { return Queued() == static_cast<int>(frame.size()); }));
    std::vector<BYTE> got(frame.size());
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(h, got.data(), static_cast<DWORD>(got.size()), &read, nullptr));
    EXPECT_EQ(read, frame.size());
    EXPECT_EQ(got, frame);
}

TEST_F(CommOnPty, ReadWithoutWaitReturnsAtOnceWithWhatIsThere) {
    BYTE buf[16];
    // read starts non-zero so the check shows that ReadFile itself wrote 0.
    DWORD read = 5;
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &read, nullptr));
    EXPECT_EQ(read, 0u);
    line.Send({1, 2, 3});
    ASSERT_TRUE(Eventually([&] { return Queued() == 3; }));
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &read, nullptr));
    EXPECT_EQ(read, 3u);
}

TEST_F(CommOnPty, ReadWithATotalTimeOutEndsEmptyWhenNothingComes) {
    win32::SetTimeScale(1000);
    // Only ReadTotalTimeoutConstant is set, to 500, so the read waits up to that long and then
    // still succeeds with 0 bytes.
    COMMTIMEOUTS t{0, 0, 500, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(h, &t));
    COMMTIMEOUTS back{};
    ASSERT_TRUE(GetCommTimeouts(h, &back));
    EXPECT_EQ(back.ReadTotalTimeoutConstant, 500u);
    BYTE buf[4];
    DWORD read = 9;
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &read, nullptr));
    EXPECT_EQ(read, 0u);
    win32::SetTimeScale(1);
}

TEST_F(CommOnPty, WaitingReadReturnsAllBytesAskedFor) {
    // All-zero timeouts make ReadFile wait until the full count has arrived, so both three-byte
    // sends must be gathered into one read of 6.
    COMMTIMEOUTS t{0, 0, 0, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(h, &t));
    auto reader = std::async(std::launch::async, [&] {
        std::vector<BYTE> buf(6);
        DWORD read = 0;
        ReadFile(h, buf.data(), 6, &read, nullptr);
        buf.resize(read);
        return buf;
    });
    line.Send({1, 2, 3});
    line.Send({4, 5, 6});
    // The ten-second bound turns a read that never returns into a failed test instead of a hang.
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(reader.get(), (std::vector<BYTE>{1, 2, 3, 4, 5, 6}));
}

TEST_F(CommOnPty, PurgeEmptiesTheReceiveQueue) {
    line.Send({1, 2, 3, 4});
    ASSERT_TRUE(Eventually([&] { return Queued() == 4; }));
    // Four bytes are known to be queued before the purge, so a result of 0 shows that the purge
    // cleared them.
    EXPECT_TRUE(PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR));
    EXPECT_EQ(Queued(), 0);
}

TEST_F(CommOnPty, ClosedFarEndFailsCountsReadsAndWritesInsteadOfHanging) {
    line.CloseFarEnd();
    COMSTAT stat{};
    // With the far end closed, even the error query fails; a null errors pointer is passed, and
    // the call still returns FALSE.
    EXPECT_FALSE(ClearCommError(h, nullptr, &stat));
    BYTE b[4] = {1, 2, 3, 4};
    // n starts at 9 so the checks show that the failing calls set the count to 0.
    DWORD n = 9;
    EXPECT_FALSE(WriteFile(h, b, 4, &n, nullptr));
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(ReadFile(h, b, 4, &n, nullptr));
    EXPECT_EQ(n, 0u);
}

TEST_F(CommOnPty, WaitingReadFailsWhenTheFarEndCloses) {
    COMMTIMEOUTS t{0, 0, 0, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(h, &t));
    auto reader = std::async(std::launch::async, [&] {
        BYTE buf[4];
        DWORD read = 0;
        return ReadFile(h, buf, 4, &read, nullptr);
    });
    // The reader is already blocked waiting for four bytes, so closing the far end must end that
    // wait with failure.
    line.CloseFarEnd();
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(reader.get());
}

TEST_F(CommOnPty, CallsOnAHandleThatIsNoPortFail) {
    BYTE b = 0;
    DWORD n = 0;
    // Both INVALID_HANDLE_VALUE and a null handle are refused, and WriteFile reports
    // ERROR_INVALID_HANDLE for each.
    for (HANDLE bad : {INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr)}) {
        EXPECT_FALSE(SetupComm(bad, 2048, 2048));
        EXPECT_FALSE(WriteFile(bad, &b, 1, &n, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
}

}  // namespace
