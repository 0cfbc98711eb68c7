// The krb264-simradio command started as a person would: it links its line, answers, and when
// stopped removes the link and the folders it created that are left empty.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "env_var.h"
#include "temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int DeadlineMs = 10000;

// The command running with its output on a pipe, until Stop ends it as Ctrl-C would.
class Command {
public:
    explicit Command(const std::vector<std::string>& options) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        out_ = out[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<std::string> words{SIMRADIO_COMMAND};
        words.insert(words.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, SIMRADIO_COMMAND, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
    }
    ~Command() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    bool Started() const { return pid_ > 0; }
    // Its output so far, read until it holds text (or the command ends).
    const std::string& ReadUntil(const std::string& text) {
        const auto end = Deadline();
        while (output_.find(text) == std::string::npos && ReadMore(end)) {
        }
        return output_;
    }
    // Stops it as Ctrl-C does: its exit status (-1 when it did not exit by itself) and the whole
    // of its output.
    std::pair<int, std::string> Stop() {
        kill(pid_, SIGTERM);
        const auto end = Deadline();
        while (ReadMore(end)) {
        }
        int status = 0;
        if (std::chrono::steady_clock::now() >= end) kill(pid_, SIGKILL);  // its output never ended
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output_};
    }

private:
    static std::chrono::steady_clock::time_point Deadline() {
        return std::chrono::steady_clock::now() + std::chrono::milliseconds(DeadlineMs);
    }
    // False once the command's output has ended, or the deadline has passed.
    bool ReadMore(std::chrono::steady_clock::time_point end) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{out_, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[256];
        ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) return false;
        output_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
};

// The folders the output says were removed, in its order.
std::vector<std::string> RemovedFolders(const std::string& output) {
    std::vector<std::string> folders;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("removed ")) folders.push_back(line.substr(8, line.find(':') - 8));
    return folders;
}

TEST(SimRadioCommand, LinksItsLineAnswersSyncAt9600AndRemovesTheLinkWhenStopped) {
    TempDir root;
    const fs::path folder = root.Path() / "devices";
    Command command({"--devices", folder.string(), "--port", "7"});
    ASSERT_TRUE(command.Started());

    const std::string link = (folder / "com7").string();
    const std::string banner = command.ReadUntil(", linked as " + link + "\n");
    EXPECT_EQ(banner.rfind("simulated radio on /dev/pts/", 0), 0u) << banner;

    int fd = open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    cfsetspeed(&t, B9600);
    tcsetattr(fd, TCSANOW, &t);
    const std::uint8_t sync = 0x00;
    ASSERT_EQ(write(fd, &sync, 1), 1);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, DeadlineMs), 1);
    std::uint8_t reply = 0xFF;
    EXPECT_EQ(read(fd, &reply, 1), 1);
    EXPECT_EQ(reply, 0x00);
    close(fd);

    auto [status, output] = command.Stop();
    EXPECT_EQ(status, 0) << output;
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

// Paths below are relative to a temporary folder that stands in for the home folder too.
struct FolderCase {
    const char* name;
    std::optional<std::string> devices;     // --devices; none: the default under the home folder
    std::vector<std::string> before;        // files made before the start (with their folders)
    std::vector<std::string> emptyBefore;   // empty folders made before the start
    std::vector<std::string> whileRunning;  // files made while it runs (with their folders)
    std::vector<std::string> removed;       // folders it removes and says so, in its order
    std::vector<std::string> left;          // what is still there after the stop
};
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class SimRadioCommandFolder : public testing::TestWithParam<FolderCase> {};

TEST_P(SimRadioCommandFolder, LeavesOnlyWhatWasThereOrWasAddedMeanwhile) {
    const FolderCase& c = GetParam();
    TempDir root;
    auto touch = [&](const std::string& file) {
        fs::create_directories((root.Path() / file).parent_path());
        std::ofstream(root.Path() / file).put('x');
    };
    for (const std::string& f : c.before) touch(f);
    for (const std::string& f : c.emptyBefore) fs::create_directories(root.Path() / f);
    EnvVar home("HOME", root.Path().c_str());
    EnvVar config("XDG_CONFIG_HOME", nullptr);
    EnvVar devices("KRB264_DEVICES", nullptr);
    const fs::path folder = root.Path() / c.devices.value_or(".config/krb264/dosdevices");
    std::vector<std::string> options{"--port", "7"};
    if (c.devices) options.insert(options.end(), {"--devices", folder.string()});

    Command command(options);
    ASSERT_TRUE(command.Started());
    const std::string link = (folder / "com7").string();
    const std::string banner = command.ReadUntil(", linked as " + link + "\n");
    ASSERT_NE(banner.find(", linked as " + link + "\n"), std::string::npos) << banner;
    for (const std::string& f : c.whileRunning) touch(f);
    auto [status, output] = command.Stop();

    EXPECT_EQ(status, 0) << output;
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    std::vector<std::string> removed;
    for (const std::string& f : c.removed) {
        removed.push_back((root.Path() / f).string());
        EXPECT_FALSE(fs::exists(root.Path() / f)) << f;
    }
    EXPECT_EQ(RemovedFolders(output), removed) << output;
    for (const std::string& f : c.left) EXPECT_TRUE(fs::exists(root.Path() / f)) << f;
}

INSTANTIATE_TEST_SUITE_P(
    Stop, SimRadioCommandFolder,
    testing::Values(
        FolderCase{"DefaultFolderAndTheParentsItCreated",
                   {},
                   {},
                   {},
                   {},
                   {".config/krb264/dosdevices", ".config/krb264", ".config"},
                   {}},
        FolderCase{"DefaultFolderUnderAConfigFolderThatWasThere",
                   {},
                   {},
                   {".config"},
                   {},
                   {".config/krb264/dosdevices", ".config/krb264"},
                   {".config"}},
        FolderCase{
            "FolderThatWasThereKeepsItsEntries", "devices", {"devices/com2"}, {}, {}, {}, {"devices/com2"}},
        FolderCase{"EmptyFolderThatWasThereStays", "devices", {}, {"devices"}, {}, {}, {"devices"}},
        FolderCase{"CreatedFolderGivenAnEntryMeanwhileStaysWithItsParent",
                   "a/devices",
                   {},
                   {},
                   {"a/devices/com2"},
                   {},
                   {"a/devices/com2"}},
        FolderCase{"CreatedParentGivenAnEntryMeanwhileStays",
                   "a/devices",
                   {},
                   {},
                   {"a/notes"},
                   {"a/devices"},
                   {"a/notes"}}),
    [](const testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

}  // namespace
