// The built program at its first start, as a user starts it: in a folder with update files and no
// settings file, with one free serial port as COM2, it saves "2" as its port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "test_folder.h"

namespace {

namespace fs = std::filesystem;

std::string Content(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Starts the program in a folder, with the test's environment.
pid_t StartProgram(const fs::path& cwd) {
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(127);
        execl(KRB264_EXE, KRB264_EXE, static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

TEST(FirstStartProgram, SavesTheFirstPortThatOpens) {
    TestFolder work, devices, runtime;
    work.Write("KM317_V0102.ZRB",
               "KM317 firmware V1.02\r\nS00600004844521B\r\nS1070100AABBCCDDE9\r\nS9030000FC\r\n");
    int master = -1, slave = -1;
    char ptyName[256];
    ASSERT_EQ(openpty(&master, &slave, ptyName, nullptr, nullptr), 0);
    // The program opens the port itself; it inherits neither side.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    fs::create_symlink(ptyName, devices.Path() / "com2");

    int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, work.Str().c_str(), IN_CLOSE_WRITE | IN_MOVED_TO), 0);

    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("KRB264_DEVICES", devices.Str().c_str(), 1);
    // A lock folder of its own: other program tests may run meanwhile.
    setenv("XDG_RUNTIME_DIR", runtime.Str().c_str(), 1);
    pid_t pid = StartProgram(work.Path());
    ASSERT_GT(pid, 0);

    fs::path ini = work.Path() / "KRB264.ini";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool exited = false;
    int status = 0;
    // Woken by each file the program finishes writing in its folder; the deadline only bounds a
    // program that never writes.
    while (!(fs::exists(ini) && Content(ini) == "2") && std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            break;
        }
        pollfd p{watch, POLLIN, 0};
        poll(&p, 1, 250);
        char events[4096];
        while (read(watch, events, sizeof events) > 0) {
        }
    }
    EXPECT_FALSE(exited) << "the program ended by itself, status " << status;
    EXPECT_TRUE(fs::exists(ini));
    EXPECT_EQ(Content(ini), "2");

    if (!exited) {
        kill(pid, SIGTERM);
        waitpid(pid, &status, 0);
    }
    close(watch);
    close(slave);
    close(master);
}

}  // namespace
