// The simulated radio: the flash boot loader's side of the write exchange, on the far end of a
// pseudo-terminal, so the real driver and the real write procedure can be run against it.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace krb::sim {

constexpr std::size_t FlashSize = 0x80000;
constexpr std::size_t FrameBlockSize = 128;

// Replies, where the write leaves their bytes open (the write examines only the marked ones):
//   sync 00                -> 00;  boot check 55 -> E6
//   27 programming unit    -> 37 02 00 [80] SUM       (unit size 0x0080, most significant byte first)
//   29 second inquiry      -> 39 01 [00] SUM
//   4F status              -> 5F 02 state [code] SUM  (state 1 programming, 2 user area, 3 programmed)
//   4B sum check           -> 5B 04 [s3 s2 s1 s0] SUM (32-bit sum of the 512 KiB flash, MSB first)
//   10, 11, 3F, 06, 40, 4D, 43, frames, end frame -> 06, or a refusal: command | 80, error code
// Reply codes are the command + 0x10 and SUM makes a reply add up to 0, as commands do.
// A refusal byte is the command + 0x80 so a log shows which command was refused; the error codes are
// distinct so a log tells the causes apart.
constexpr std::uint8_t RefusalFlag = 0x80;
constexpr std::uint8_t ErrSum = 0x11;             // a command's or frame's SUM does not add up to 0
constexpr std::uint8_t ErrDeviceCode = 0x21;      // device code other than "1Z01"
constexpr std::uint8_t ErrClockMode = 0x22;       // clock mode other than 0
constexpr std::uint8_t ErrBitRate = 0x24;         // a bit rate the radio cannot switch to
constexpr std::uint8_t ErrAddress = 0x2A;         // frame address not on a block or outside the flash
constexpr std::uint8_t ErrOrder = 0x2B;           // frame is not the next block
constexpr std::uint8_t ErrNotBlank = 0x52;        // blank check found programmed bytes
constexpr std::uint8_t ErrProgramming = 0x53;     // a frame would need bits set that flash cannot set
constexpr std::uint8_t ErrSequence = 0xC0;        // command not allowed in the radio's present state
constexpr std::uint8_t ErrUnknownCommand = 0xC1;  // byte that is no command

// Faults on demand. The defaults make a radio that answers a correct write correctly.
struct SimRadioFaults {
    bool silent = false;                              // never answers anything
    std::vector<int> syncRates = {9600, 4800, 2400};  // rates at which a sync byte gets through
    int syncAfter = 0;                                // sync bytes ignored before the first answer
    std::uint8_t syncAnswer = 0x00;
    std::uint8_t bootAnswer = 0xE6;
    std::uint8_t progUnitByte3 = 0x80;  // programming unit size low byte (128)
    std::uint8_t secondInquiryByte2 = 0x00;
    // Command byte to refuse (0x4F: its error code comes in the status reply; frames: refuseBlock).
    std::optional<std::uint8_t> refuseCommand{};
    std::uint8_t refuseCode = 0x11;
    bool refuseWithoutCode = false;               // the refusal byte alone, its error code never follows
    std::optional<std::uint8_t> silentCommand{};  // command byte left unanswered (frames: silentBlock)
    int refuseBlock = -1;                         // block whose frame is refused (with refuseCode)
    int silentBlock = -1;                         // block whose frame gets no answer
    bool refuseEndFrame = false;
    bool silentEndFrame = false;
    std::optional<std::uint8_t> strayBefore{};  // command byte whose reply is preceded by strayBytes
    std::vector<std::uint8_t> strayBytes = {0x5A};
    int closeAfterBlock = -1;  // the line is closed (master side) when the frame after this block begins
    // The radio's times below pass on its clock (see UseClock).
    std::chrono::milliseconds progStateDelay{0};  // erase time before the programming state's answer
    // Time the radio takes to move to the new bit rate after the last byte of the bit-rate
    // selection came: bytes at the new rate that arrive sooner are lost, and reported.
    std::chrono::microseconds rateSwitchTime{0};
    // Every byte takes 10 bits at the set rate to arrive and to be sent (benchmarks).
    bool lineTime = false;
    // A sync byte that arrives where a command is expected restarts the radio (as if it were started
    // in update mode again by hand): the command relies on it to serve write after write.
    bool restartOnResync = false;
};

enum class Phase {
    WaitSync,     // waiting for a sync byte at a rate that gets through
    Synced,       // answered a sync byte, waiting for the boot check
    Booted,       // boot program confirmed: inquiries and selections
    Switched,     // new bit rate acknowledged: waiting for the ACK at the new rate
    Confirmed,    // talking at the new rate
    Programming,  // in the programming state (flash erased)
    UserArea,     // user area selected: programming frames
    Programmed,   // end frame acknowledged
    Closed,       // the line was closed by a fault
};

// What the radio has seen so far; a copy taken under the radio's lock.
struct SimRadioReport {
    Phase phase = Phase::WaitSync;
    std::vector<std::uint8_t> commands;         // first byte of every command and frame, in order
    std::vector<std::uint32_t> frameAddresses;  // address of every frame in order, end frame included
    int blocksProgrammed = 0;
    std::vector<int> rates;  // the rates it talked at, in order (sync rate, then the new rate)
    int syncBytes = 0;       // sync bytes received at a rate that gets through
    int garbledBytes = 0;    // bytes ignored because they came at another rate than the radio's
    bool endFrame = false;
    int sumChecks = 0;
    int completedWrites = 0;            // sum checks answered after an acknowledged end frame
    std::vector<std::string> problems;  // what was wrong: expected versus received
    std::vector<std::string> log;       // every command, frame and reply
    std::size_t bytesHandled = 0;       // bytes received and fully answered
};

class SimRadio {
public:
    explicit SimRadio(SimRadioFaults faults = {});
    ~SimRadio();
    SimRadio(const SimRadio&) = delete;
    SimRadio& operator=(const SimRadio&) = delete;

    // The device the program opens (/dev/pts/N).
    const std::string& SlavePath() const { return slavePath_; }
    // Makes folder/name a symbolic link to the device (folder created when missing, with its
    // missing parents); the link is removed by Stop. An existing entry is replaced only when it
    // links to a pseudo-terminal. Returns false with errno set when the link cannot be made
    // (EEXIST: the name is taken).
    bool LinkAs(const std::string& folder, const std::string& name);
    const std::string& LinkPath() const { return linkPath_; }

    void Start();  // once per radio; Stop ends it for good
    // Also removes the link, and the folders LinkAs created that are left empty; the
    // pseudo-terminal stays until destruction.
    void Stop();
    // The folders Stop removed, deepest first.
    const std::vector<std::string>& RemovedFolders() const { return removedFolders_; }

    // Called on the radio's thread after each answered sum check of a completed write, and for
    // every log line; set them before Start.
    void OnWriteComplete(std::function<void(std::uint32_t sum)> callback);
    // The log callback runs under the radio's lock: it must not call back into the radio.
    void OnLog(std::function<void(const std::string&)> callback);
    // The clock, in milliseconds, on which the radio's own times pass (real time unless set). A
    // test that runs the program in its own process gives it the program's clock, so that a
    // delay of the radio means the same to both sides; set it before Start.
    void UseClock(std::function<double()> nowMs);

    // For a program clock that waits for the radio (called on the program's thread): returns once
    // the radio has handled every byte the program has written, its replies have reached the
    // program's side of the line, and it has done what falls due on its clock up to `now`. The
    // result is when the radio next acts of itself (an answer it is still making) if that comes
    // before `to`, else `to`.
    double Settle(double now, double to);

    // As if the radio were started in update mode again: back to waiting for a sync byte. The
    // flash keeps its contents, as flash does; entering the programming state erases it.
    void Restart();

    SimRadioReport Report() const;
    std::vector<std::uint8_t> Flash() const;
    std::uint32_t FlashSum() const;  // 32-bit sum of every flash byte: what the sum check answers
    // Waits until the radio has fully handled (and answered) at least count received bytes.
    bool WaitForHandled(std::size_t count, std::chrono::milliseconds timeout) const;
    // Waits until pred(Report()) holds.
    bool WaitUntil(const std::function<bool(const SimRadioReport&)>& pred,
                   std::chrono::milliseconds timeout) const;

private:
    struct Received {
        std::uint8_t byte;
        int rate;       // the rate set on the line when the byte was read
        double readAt;  // on the radio's clock
    };
    // Everything below runs on the radio's thread, which holds lock_ except while it waits.
    void Run();
    int LineRate() const;
    bool SyncRate(int rate) const;
    bool NextByte(Received& out, std::optional<std::chrono::milliseconds> timeout);
    bool ReadMore(std::vector<std::uint8_t>& into, std::size_t count);
    bool SleepUntil(std::chrono::steady_clock::time_point until);
    bool WaitForClock(double until);
    void Handle(const Received& r);
    void HandleCommand(std::uint8_t cmd);
    void HandleFrame(const std::vector<std::uint8_t>& frame, std::uint32_t addr);
    void Reply(std::uint8_t forCommand, std::vector<std::uint8_t> bytes);
    void Refuse(std::uint8_t forCommand, std::uint8_t code);
    void Log(const std::string& line);
    void Problem(const std::string& line);
    void CloseLine();
    void ResetLocked();
    std::uint32_t FlashSumLocked() const;

    const SimRadioFaults faults_;
    int master_ = -1;
    int slaveHeld_ = -1;  // keeps the line up while the program closes and reopens its side
    int wake_[2] = {-1, -1};
    std::string slavePath_;
    std::string linkPath_;
    std::vector<std::string> createdFolders_;  // by LinkAs, deepest first
    std::vector<std::string> removedFolders_;
    std::thread thread_;
    bool running_ = false;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::unique_lock<std::mutex> lock_{mutex_, std::defer_lock};
    bool stop_ = false;
    SimRadioReport report_;
    std::vector<std::uint8_t> flash_;
    int lineRate_ = 0;            // rate the radio talks at once synchronised
    int syncSeen_ = 0;            // sync bytes counted against syncAfter
    std::uint8_t lastError_ = 0;  // error code the status inquiry reports
    std::uint32_t nextBlock_ = 0;
    std::size_t consumed_ = 0;
    bool closePending_ = false;    // closeAfterBlock was acknowledged: the next byte closes the line
    Received lastRead_{};          // the last byte read into a command
    Received lastOfRateSelect_{};  // the last byte of the acknowledged bit-rate selection
    std::function<void(std::uint32_t)> onWriteComplete_;
    std::function<void(const std::string&)> onLog_;
    std::function<double()> clock_;
    bool idle_ = false;              // waiting for bytes, with every byte read handled
    std::optional<double> dueAt_{};  // when the radio acts next, while it waits for its clock

    std::vector<Received> pending_;  // read from the line, not yet handled
    std::size_t pendingPos_ = 0;
    double rxReadAt_ = 0;
    double rxFreeAt_ = 0;
};

const char* PhaseName(Phase p);

}  // namespace krb::sim
