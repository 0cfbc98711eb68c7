// The simulated radio driven from the program's side of the pseudo-terminal with plain termios.
#include "sim_radio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <numeric>

namespace krb::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Bounds every wait here: Receive's loop, NoReply's wait for the radio, and the closed-line test's
// poll, which takes it as 10000 ms.
constexpr auto Deadline = 10s;  // generous: only a broken radio ever reaches it

// Only 2400, 4800 and 9600 are listed, so 38400 and any other rate open the line at B38400.
speed_t SpeedOf(int rate) {
    switch (rate) {
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        default:
            return B38400;
    }
}

// The program's end of the line, opened and set as the driver does: raw, 8N1, the given rate.
class Line {
public:
    // Open uses ASSERT_*, so a failed open or termios call returns from Open early with the
    // failure recorded, and the test goes on with a line that cannot carry bytes.
    Line(const std::string& path, int rate) : path_(path) { Open(rate); }
    ~Line() { Close(); }

    void Open(int rate) {
        // O_NONBLOCK keeps read from waiting, so Receive waits through poll instead; O_NOCTTY
        // keeps the terminal from becoming the test process's controlling terminal.
        fd_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        ASSERT_GE(fd_, 0);
        termios t{};
        ASSERT_EQ(tcgetattr(fd_, &t), 0);
        // cfmakeraw clears canonical mode, echo, signal characters, software flow control and
        // CR/NL translation, and sets 8 data bits without parity, which lets TestImage's 0x0D,
        // 0x11 and 0x1A reach the radio unchanged.
        cfmakeraw(&t);
        // Sets the input and output speeds together.
        cfsetspeed(&t, SpeedOf(rate));
        ASSERT_EQ(tcsetattr(fd_, TCSANOW, &t), 0);
    }
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    // A rate changes only by closing and reopening, so each Reopen applies a fresh termios
    // setting; sent_ survives it, so NoReply still counts every byte since the Line was made.
    void Reopen(int rate) {
        Close();
        Open(rate);
    }
    void Send(const Bytes& bytes) {
        // The whole command must go in one write; a short count on the non-blocking descriptor
        // fails the assertion instead of being retried.
        ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // The running total that NoReply hands to WaitForHandled as the number of bytes the radio
        // must have dealt with.
        sent_ += bytes.size();
    }
    // Waits for count bytes; returns what came before the deadline.
    Bytes Receive(std::size_t count) {
        // Polls in 100 ms slices so the deadline is checked between them. A caller gets fewer than
        // count bytes when the deadline passes or the far end closes, and comparisons such as
        // Bytes{0x00} or .at(3) then fail the test; at throws std::out_of_range, which gtest
        // reports.
        Bytes got;
        const auto end = std::chrono::steady_clock::now() + Deadline;
        while (got.size() < count && std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            std::uint8_t buf[512];
            // Reads no more than is still wanted, so bytes of a later reply stay queued for the
            // next Receive or NoReply.
            ssize_t n = read(fd_, buf, std::min(sizeof buf, count - got.size()));
            if (n <= 0) break;  // the far end closed the line
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }
    Bytes Exchange(const Bytes& command, std::size_t replyLength) {
        Send(command);
        return Receive(replyLength);
    }
    // Once the radio has handled everything sent, nothing is waiting to be read.
    bool NoReply(const SimRadio& radio) {
        // Passing the running total covers bytes sent before any reopen too; the zero-timeout poll
        // then tells whether a reply is already waiting, without reading it.
        EXPECT_TRUE(radio.WaitForHandled(sent_, Deadline));
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, 0) == 0;
    }
    // Lets the closed-line test poll and read the descriptor directly.
    int fd() const { return fd_; }

private:
    std::string path_;
    int fd_ = -1;
    std::size_t sent_ = 0;
};

// A started radio and the program's line to it.
struct Bench {
    // Members are built in declaration order, radio before line, so the radio exists when
    // SlavePath is asked for. Start runs only once the line is open at the chosen rate, and on
    // destruction the line closes before the radio goes.
    explicit Bench(SimRadioFaults faults = {}, int rate = 9600)
        : radio(std::move(faults)), line(radio.SlavePath(), rate) {
        radio.Start();
    }
    SimRadio radio;
    Line line;
};

const Bytes Ack{0x06};
const Bytes DeviceSelect{0x10, 0x04, 0x31, 0x5A, 0x30, 0x31, 0x00};
const Bytes ClockModeSelect{0x11, 0x01, 0x00, 0xEE};
const Bytes BitRateSelect{0x3F, 0x07, 0x01, 0x80, 0x04, 0x56, 0x02, 0x04, 0x02, 0xD7};
const Bytes EndFrame{0x50, 0xFF, 0xFF, 0xFF, 0xFF, 0xB4};

// Byte 0x50, the address block × 128 as four big-endian bytes, the 128 image bytes from there,
// then a sum byte. Block 2 gives address 0x100, sent as 00 00 01 00. The image must hold addr +
// 128 bytes.
Bytes BlockFrame(const Bytes& image, std::uint32_t block) {
    const std::uint32_t addr = block * 128;
    Bytes f{0x50, static_cast<std::uint8_t>(addr >> 24), static_cast<std::uint8_t>(addr >> 16),
            static_cast<std::uint8_t>(addr >> 8), static_cast<std::uint8_t>(addr)};
    // Room for the whole frame before the block goes in: where the insert itself grows the vector,
    // GCC 12 at -O3 takes the copy of the first five bytes for a read past them (-Warray-bounds),
    // a false positive from inside std::vector.
    f.reserve(f.size() + 128 + 1);
    f.insert(f.end(), image.begin() + addr, image.begin() + addr + 128);
    // Negating the unsigned sum makes the whole frame add up to zero mod 256: a sum of 0x1234 has
    // low byte 0x34, the sum byte becomes 0xCC, and 0x34 + 0xCC = 0x100.
    f.push_back(static_cast<std::uint8_t>(-std::accumulate(f.begin(), f.end(), 0u)));
    return f;
}

// The program's steps up to the user-area selection, each reply checked; ends at 38400 baud.
void ExchangeToUserArea(Line& line) {
    // Each step sends one command and checks its reply. For the longer replies only one byte is
    // checked through at(), so a reply that arrives short throws and fails the test.
    EXPECT_EQ(line.Exchange({0x00}, 1), Bytes{0x00});
    EXPECT_EQ(line.Exchange({0x55}, 1), Bytes{0xE6});
    EXPECT_EQ(line.Exchange({0x27}, 5).at(3), 0x80);
    EXPECT_EQ(line.Exchange({0x29}, 4).at(2), 0x00);
    EXPECT_EQ(line.Exchange(DeviceSelect, 1), Ack);
    EXPECT_EQ(line.Exchange(ClockModeSelect, 1), Ack);
    EXPECT_EQ(line.Exchange(BitRateSelect, 1), Ack);
    // The rate command is acknowledged at 9600, then the line reopens at 38400. The Ack sent there
    // is the first byte at the new rate, the one the first test shows taking the radio to
    // Phase::Confirmed.
    line.Reopen(38400);
    EXPECT_EQ(line.Exchange(Ack, 1), Ack);
    EXPECT_EQ(line.Exchange({0x40}, 1), Ack);
    EXPECT_EQ(line.Exchange({0x4F}, 5).at(3), 0x00);
    EXPECT_EQ(line.Exchange({0x4D}, 1), Ack);
    EXPECT_EQ(line.Exchange({0x43}, 1), Ack);
}

Bytes TestImage() {
    // 0x60000 bytes, 3072 blocks of 128, all 0xFF except the first 40 blocks, 5120 bytes.
    Bytes image(0x60000, 0xFF);
    // For example byte 0x200 gets 0x200 × 7 + 2 = 0xE02, stored as 0x02.
    for (std::size_t i = 0; i < 40 * 128; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    image[0x100] = 0x0D;  // bytes a cooked line would alter must pass unchanged
    image[0x101] = 0x11;
    image[0x102] = 0x1A;
    return image;
}

TEST(SimRadio, SyncIsAnsweredOnlyAtTheRateTheProgramSetAndFollowsTheSwitchTo38400) {
    Bench bench({}, 38400);
    auto& [radio, line] = bench;
    // Opened at 38400 before any rate command, the sync byte goes unanswered and counts as
    // garbled.
    line.Send({0x00});
    EXPECT_TRUE(line.NoReply(radio)) << "sync byte at 38400 before the rate change";

    line.Reopen(9600);
    EXPECT_EQ(line.Exchange({0x00}, 1), Bytes{0x00});
    EXPECT_EQ(line.Exchange({0x55}, 1), Bytes{0xE6});
    EXPECT_EQ(line.Exchange(BitRateSelect, 1), Ack);

    line.Send(Ack);
    EXPECT_TRUE(line.NoReply(radio)) << "ACK at 9600 after the rate change";
    line.Reopen(38400);
    EXPECT_EQ(line.Exchange(Ack, 1), Ack);

    const auto report = radio.Report();
    EXPECT_EQ(report.rates, (std::vector<int>{9600, 38400}));
    // One garbled byte from the sync at 38400 before the switch, one from the Ack at 9600 after
    // it.
    EXPECT_EQ(report.garbledBytes, 2);
    EXPECT_EQ(report.phase, Phase::Confirmed);
    EXPECT_TRUE(report.problems.empty());
}

TEST(SimRadio, ByteAtTheNewRateBeforeTheRadioHasSwitchedIsLostAndReported) {
    SimRadioFaults faults;
    faults.rateSwitchTime = 60s;  // far longer than the reopen below takes
    Bench bench(faults, 9600);
    auto& [radio, line] = bench;
    EXPECT_EQ(line.Exchange({0x00}, 1), Bytes{0x00});
    EXPECT_EQ(line.Exchange({0x55}, 1), Bytes{0xE6});
    EXPECT_EQ(line.Exchange(BitRateSelect, 1), Ack);
    // The reopen and Send take far less than the 60 s switch time, so the Ack arrives before the
    // radio follows, is dropped, and the phase stays Switched instead of Confirmed.
    line.Reopen(38400);
    line.Send(Ack);
    EXPECT_TRUE(line.NoReply(radio));
    const auto report = radio.Report();
    EXPECT_EQ(report.phase, Phase::Switched);
    EXPECT_EQ(report.garbledBytes, 1);
    ASSERT_EQ(report.problems.size(), 1u);
    EXPECT_NE(report.problems[0].find("byte 06 at 38400 baud came "), std::string::npos)
        << report.problems[0];
    // The 60 s switch time is written in microseconds, 60000000.
    EXPECT_NE(report.problems[0].find("after the last byte at 9600 baud, expected at least 60000000 us"),
              std::string::npos)
        << report.problems[0];
}

TEST(SimRadio, CorrectWriteLeavesTheImageInFlashAndAnswersThePcChecksum) {
    Bench bench({}, 9600);
    auto& [radio, line] = bench;
    ExchangeToUserArea(line);
    const Bytes image = TestImage();
    const std::uint32_t lastBlock = 3071;  // every block, the last one at 00 05 FF 80
    // 3072 frames, blocks 0 to 3071. ASSERT stops at the first refused block, and the streamed b
    // names it.
    for (std::uint32_t b = 0; b <= lastBlock; ++b)
        ASSERT_EQ(line.Exchange(BlockFrame(image, b), 1), Ack) << b;
    EXPECT_EQ(line.Exchange(EndFrame, 1), Ack);
    EXPECT_EQ(line.Exchange({0x4F}, 5).at(3), 0x00);

    const Bytes sumReply = line.Exchange({0x4B}, 7);
    ASSERT_EQ(sumReply.size(), 7u);
    // Adds all 0x60000 image bytes to a fixed start. They add at most 0x60000 × 0xFF = 0x5FFA000
    // on top of it, well within 32 bits.
    const std::uint32_t pcChecksum = std::accumulate(image.begin(), image.end(), std::uint32_t{0x1FE0000});
    const std::uint32_t radioSum =
        (sumReply[2] << 24) | (sumReply[3] << 16) | (sumReply[4] << 8) | sumReply[5];
    EXPECT_EQ(radioSum, pcChecksum);
    EXPECT_EQ(std::accumulate(sumReply.begin(), sumReply.end(), 0u) & 0xFF, 0u) << "reply carries its SUM";

    const Bytes flash = radio.Flash();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    // Whatever flash holds past the image's 0x60000 bytes must still read 0xFF.
    EXPECT_TRUE(std::all_of(flash.begin() + image.size(), flash.end(), [](auto v) { return v == 0xFF; }));
    const auto report = radio.Report();
    EXPECT_EQ(report.blocksProgrammed, 3072);
    EXPECT_TRUE(report.endFrame);
    EXPECT_EQ(report.completedWrites, 1);
    // The streamed front() is evaluated only when the check fails, that is, when problems holds at
    // least one entry.
    EXPECT_TRUE(report.problems.empty()) << report.problems.front();
}

TEST(SimRadio, FrameWithWrongSumIsRefusedAndLoggedWithTheExpectedSum) {
    Bench bench({}, 9600);
    auto& [radio, line] = bench;
    ExchangeToUserArea(line);
    Bytes frame = BlockFrame(TestImage(), 0);
    const std::uint8_t good = frame.back();
    // Flipping the lowest bit makes the frame sum to 1 instead of 0 mod 256. The reply is 0xD0
    // followed by ErrSum, and no block counts as programmed.
    frame.back() ^= 0x01;
    EXPECT_EQ(line.Exchange(frame, 2), (Bytes{0xD0, ErrSum}));
    const auto report = radio.Report();
    ASSERT_EQ(report.problems.size(), 1u);
    char expected[8];
    // %02X prints the good sum as two upper-case hex digits, for example 0x0C as "0C"; the 8-byte
    // buffer holds them and the terminator.
    std::snprintf(expected, sizeof expected, "%02X", good);
    EXPECT_NE(report.problems[0].find(std::string("expected ") + expected), std::string::npos)
        << report.problems[0];
    EXPECT_EQ(report.blocksProgrammed, 0);
}

TEST(SimRadio, CommandWithWrongSumIsRefused) {
    Bench bench({}, 9600);
    auto& [radio, line] = bench;
    line.Exchange({0x00}, 1);
    line.Exchange({0x55}, 1);
    Bytes bad = ClockModeSelect;
    // Replaces the last byte, 0xEE, so the command no longer sums right. The sync and 0x55
    // exchanges before it go unchecked.
    bad.back() = 0xEF;
    // Refusals in these tests carry the command's first byte with the top bit set: 0x11 gives 0x91
    // here, 0x10 gives 0x90, and a block frame's 0x50 gives 0xD0.
    EXPECT_EQ(line.Exchange(bad, 2), (Bytes{0x91, ErrSum}));
}

TEST(SimRadio, FramesOutOfOrderAreRefusedNamingTheExpectedBlock) {
    Bench bench({}, 9600);
    auto& [radio, line] = bench;
    ExchangeToUserArea(line);
    const Bytes image = TestImage();
    EXPECT_EQ(line.Exchange(BlockFrame(image, 0), 1), Ack);
    // Block 2 right after block 0 skips block 1, so it is refused with ErrOrder, and the log names
    // block 1 as the one expected.
    EXPECT_EQ(line.Exchange(BlockFrame(image, 2), 2), (Bytes{0xD0, ErrOrder}));
    const auto report = radio.Report();
    ASSERT_EQ(report.problems.size(), 1u);
    EXPECT_NE(report.problems[0].find("expected block 1"), std::string::npos) << report.problems[0];
}

struct SyncCase {
    const char* name;
    SimRadioFaults faults;
    std::vector<int> ratesTried;  // a pass of one sync byte per rate, in order
    int answeredAt;               // the rate whose sync byte is answered, 0 for none
};

// gtest finds this PrintTo for SyncCase and shows a failing case by its name instead of its bytes.
void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.name; }

class SyncFaults : public testing::TestWithParam<SyncCase> {};

TEST_P(SyncFaults, SyncIsAnsweredOnlyWhereTheFaultAllows) {
    const SyncCase& c = GetParam();
    Bench bench(c.faults, 9600);
    auto& [radio, line] = bench;
    // Stays 0 when no rate in the pass gets an answer, as the Silent row expects.
    int answeredAt = 0;
    for (int rate : c.ratesTried) {
        line.Reopen(rate);
        line.Send({0x00});
        // A byte waiting after the radio handled the sync is an answer. It must equal the fault's
        // syncAnswer, and it ends the pass, so later rates are not tried.
        if (!line.NoReply(radio)) {
            EXPECT_EQ(line.Receive(1), Bytes{c.faults.syncAnswer});
            answeredAt = rate;
            break;
        }
    }
    EXPECT_EQ(answeredAt, c.answeredAt);
}

// With the empty prefix and the name generator, each row shows as
// SyncFaults.SyncIsAnsweredOnlyWhereTheFaultAllows/<name>. In AfterTwoBytes the syncs at 9600 and
// 4800 go unanswered and the one at 2400 is expected to get the answer.
INSTANTIATE_TEST_SUITE_P(
    , SyncFaults,
    testing::Values(SyncCase{"DefaultAt9600", {}, {9600}, 9600},
                    SyncCase{"OnlyAt4800", SimRadioFaults{.syncRates = {4800}}, {9600, 4800}, 4800},
                    SyncCase{"OnlyAt2400", SimRadioFaults{.syncRates = {2400}}, {9600, 4800, 2400}, 2400},
                    SyncCase{"Silent", SimRadioFaults{.silent = true}, {9600, 4800, 2400}, 0},
                    SyncCase{"AfterTwoBytes", SimRadioFaults{.syncAfter = 2}, {9600, 4800, 2400}, 2400},
                    SyncCase{"AnsweredBy55", SimRadioFaults{.syncAnswer = 0x55}, {9600}, 9600}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimRadio, WrongSyncAnswerComesAtEveryRate) {
    Bench bench({.syncAnswer = 0x55}, 9600);
    auto& [radio, line] = bench;
    // The wrong answer comes at each of the three rates, yet the radio stays in WaitSync.
    for (int rate : {9600, 4800, 2400}) {
        line.Reopen(rate);
        EXPECT_EQ(line.Exchange({0x00}, 1), Bytes{0x55}) << rate;
    }
    EXPECT_EQ(radio.Report().phase, Phase::WaitSync);
}

TEST(SimRadio, RefusalFaultAnswersTheChosenCommandWithItsErrorCode) {
    // The refused command is picked by its first byte, 0x10 of DeviceSelect; the code 0x11 follows
    // the refusal byte 0x90.
    Bench bench({.refuseCommand = 0x10, .refuseCode = 0x11}, 9600);
    auto& [radio, line] = bench;
    line.Exchange({0x00}, 1);
    line.Exchange({0x55}, 1);
    EXPECT_EQ(line.Exchange(DeviceSelect, 2), (Bytes{0x90, 0x11}));
    // The next command is acknowledged, so one refusal leaves the sequence able to go on.
    EXPECT_EQ(line.Exchange(ClockModeSelect, 1), Ack);
}

TEST(SimRadio, RefusalWithoutCodeSendsTheRefusalByteAlone) {
    Bench bench({.refuseCommand = 0x11, .refuseWithoutCode = true}, 9600);
    auto& [radio, line] = bench;
    line.Exchange({0x00}, 1);
    line.Exchange({0x55}, 1);
    EXPECT_EQ(line.Exchange(ClockModeSelect, 1), Bytes{0x91});
    // Confirms that no code byte follows the lone 0x91.
    EXPECT_TRUE(line.NoReply(radio));
}

TEST(SimRadio, StatusFaultReportsTheErrorCodeInTheStatusReply) {
    Bench bench({.refuseCommand = 0x4F, .refuseCode = 0x33}, 9600);
    auto& [radio, line] = bench;
    // Drives the steps up to the rate switch without checking their replies; only the status reply
    // matters here.
    for (const auto& [command, length] :
         std::vector<std::pair<Bytes, std::size_t>>{{{0x00}, 1}, {{0x55}, 1}, {BitRateSelect, 1}})
        line.Exchange(command, length);
    line.Reopen(38400);
    line.Exchange(Ack, 1);
    line.Exchange({0x40}, 1);
    const Bytes status = line.Exchange({0x4F}, 5);
    ASSERT_EQ(status.size(), 5u);
    // Byte 3, which ExchangeToUserArea expects to be 0x00, carries the configured code 0x33.
    EXPECT_EQ(status[3], 0x33);
}

TEST(SimRadio, WrongBootAnswerAndStrayBytesComeAsConfigured) {
    Bench bench({.bootAnswer = 0x00, .strayBefore = 0x00, .strayBytes = {0x5A, 0xA5}}, 9600);
    auto& [radio, line] = bench;
    // The two stray bytes come ahead of the sync answer, so three bytes are read. bootAnswer makes
    // 0x55 get 0x00 instead of the 0xE6 seen elsewhere.
    EXPECT_EQ(line.Exchange({0x00}, 3), (Bytes{0x5A, 0xA5, 0x00}));
    EXPECT_EQ(line.Exchange({0x55}, 1), Bytes{0x00});
}

TEST(SimRadio, BlockFaultsRefuseOrIgnoreTheChosenBlock) {
    // Each fault set gets a fresh bench. The first refuses block 2 with code 0x53, the second
    // ignores it, and either way only blocks 0 and 1 count as programmed.
    for (const auto& f :
         {SimRadioFaults{.refuseCode = 0x53, .refuseBlock = 2}, SimRadioFaults{.silentBlock = 2}}) {
        Bench bench(f, 9600);
        auto& [radio, line] = bench;
        ExchangeToUserArea(line);
        const Bytes image = TestImage();
        EXPECT_EQ(line.Exchange(BlockFrame(image, 0), 1), Ack);
        EXPECT_EQ(line.Exchange(BlockFrame(image, 1), 1), Ack);
        if (f.refuseBlock == 2) {
            EXPECT_EQ(line.Exchange(BlockFrame(image, 2), 2), (Bytes{0xD0, 0x53}));
        } else {
            line.Send(BlockFrame(image, 2));
            EXPECT_TRUE(line.NoReply(radio));
        }
        EXPECT_EQ(radio.Report().blocksProgrammed, 2);
    }
}

TEST(SimRadio, EndFrameAndSumCheckFaultsLeaveThemUnanswered) {
    Bench bench({.silentCommand = 0x4B, .silentEndFrame = true}, 9600);
    auto& [radio, line] = bench;
    ExchangeToUserArea(line);
    EXPECT_EQ(line.Exchange(BlockFrame(TestImage(), 0), 1), Ack);
    // Both the end frame and the checksum command 0x4B are handled without any reply.
    line.Send(EndFrame);
    EXPECT_TRUE(line.NoReply(radio));
    line.Send({0x4B});
    EXPECT_TRUE(line.NoReply(radio));
}

TEST(SimRadio, LineClosedAfterTheChosenBlockEndsTheProgramsReads) {
    Bench bench({.closeAfterBlock = 1}, 9600);
    auto& [radio, line] = bench;
    ExchangeToUserArea(line);
    const Bytes image = TestImage();
    EXPECT_EQ(line.Exchange(BlockFrame(image, 0), 1), Ack);
    EXPECT_EQ(line.Exchange(BlockFrame(image, 1), 1), Ack);
    // Block 2 is sent without waiting for a reply; the test then waits for the radio to report
    // Phase::Closed.
    line.Send(BlockFrame(image, 2));
    ASSERT_TRUE(radio.WaitUntil([](const auto& r) { return r.phase == Phase::Closed; }, Deadline));
    pollfd p{line.fd(), POLLIN, 0};
    // Once the far end is gone, poll must report the line ready within 10000 ms. The read then
    // gives end of file or fails with EIO, and either ends the program's reads.
    ASSERT_EQ(poll(&p, 1, std::chrono::milliseconds(Deadline).count()), 1);
    std::uint8_t b;
    const ssize_t n = read(line.fd(), &b, 1);
    EXPECT_TRUE(n == 0 || (n < 0 && errno == EIO)) << n << " " << errno;
}

TEST(SimRadio, SyncByteAfterACompletedWriteRestartsTheRadioWhenAsked) {
    Bench bench({.restartOnResync = true}, 9600);
    auto& [radio, line] = bench;
    ExchangeToUserArea(line);
    const Bytes image = TestImage();
    EXPECT_EQ(line.Exchange(BlockFrame(image, 0), 1), Ack);
    EXPECT_EQ(line.Exchange(EndFrame, 1), Ack);
    // After a completed write, the line reopens at 9600 and the whole sequence from sync runs
    // again. Block 0 is accepted anew, so the block order starts over.
    line.Reopen(9600);
    ExchangeToUserArea(line);  // the second write finds the radio waiting for sync, flash erased again
    EXPECT_EQ(line.Exchange(BlockFrame(image, 0), 1), Ack);
    EXPECT_TRUE(radio.Report().problems.empty());
}

// A lower bound only: a slow machine makes the exchange longer, never shorter.
TEST(SimRadio, LineTimeMakesAFrameTakeItsBitsAtTheSetRate) {
    Bench bench({.lineTime = true}, 9600);
    auto& [radio, line] = bench;
    ExchangeToUserArea(line);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(line.Exchange(BlockFrame(TestImage(), 0), 1), Ack);
    const auto took = std::chrono::steady_clock::now() - start;
    // The block frame is 134 bytes and the Ack one more, 135 bytes of 10 bits each (start, 8 data,
    // stop) at 38400 baud. Those 1350 bits take 35156 µs, the least the exchange can take.
    EXPECT_GE(took, std::chrono::microseconds(135 * 10 * 1000000LL / 38400));
}

TEST(SimRadio, LinkInTheDeviceFolderPointsAtTheLineAndGoesAtStop) {
    // The pid in the name keeps concurrent runs of the program apart.
    const auto folder = std::filesystem::temp_directory_path() / ("simradio-" + std::to_string(getpid()));
    SimRadio radio;
    ASSERT_TRUE(radio.LinkAs(folder.string(), "com3"));
    EXPECT_EQ(std::filesystem::read_symlink(folder / "com3").string(), radio.SlavePath());
    radio.Start();
    radio.Stop();
    // symlink_status looks at the link itself, so a link left dangling after Stop would still
    // count as existing.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder / "com3")));
    std::filesystem::remove_all(folder);
}

TEST(SimRadio, LinkNeverReplacesAnEntryForARealPort) {
    const auto folder = std::filesystem::temp_directory_path() / ("simradio-own-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    // com1 points at a device node and com2 into /dev/pts; only com2 may be replaced.
    std::filesystem::create_symlink("/dev/ttyUSB0", folder / "com1");
    std::filesystem::create_symlink("/dev/pts/999", folder / "com2");
    SimRadio radio;
    EXPECT_FALSE(radio.LinkAs(folder.string(), "com1"));
    // The refusal shows in errno as EEXIST, and com1 keeps its target.
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(std::filesystem::read_symlink(folder / "com1"), "/dev/ttyUSB0");
    EXPECT_TRUE(radio.LinkAs(folder.string(), "com2")) << "a stale link of an earlier run";
    EXPECT_EQ(std::filesystem::read_symlink(folder / "com2").string(), radio.SlavePath());
    radio.Stop();
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace krb::sim
