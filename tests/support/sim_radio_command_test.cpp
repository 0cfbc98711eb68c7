// The krb264-simradio command started as a person would: it links its line, answers, and removes
// the link when stopped.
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
#include <string>

extern char** environ;

namespace {

constexpr int DeadlineMs = 10000;

// Reads the command's output until it holds text; what was read so far otherwise.
std::string ReadUntil(int fd, const std::string& text) {
    std::string out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(DeadlineMs);
    while (out.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

TEST(SimRadioCommand, LinksItsLineAnswersSyncAt9600AndRemovesTheLinkWhenStopped) {
    const auto folder = std::filesystem::temp_directory_path() / ("simradio-cmd-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string dir = folder.string();
    char* argv[] = {
        const_cast<char*>(SIMRADIO_COMMAND), const_cast<char*>("--devices"), const_cast<char*>(dir.c_str()),
        const_cast<char*>("--port"),         const_cast<char*>("7"),         nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, SIMRADIO_COMMAND, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);

    const std::string link = (folder / "com7").string();
    const std::string banner = ReadUntil(out[0], ", linked as " + link + "\n");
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

    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
    close(out[0]);
    std::filesystem::remove_all(folder);
}

}  // namespace
