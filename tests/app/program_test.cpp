// The built program started as a user starts it: one instance at a time; a clear error where no
// display can be opened.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "run_to_end.h"
#include "win32/kernel.h"

namespace {

namespace fs = std::filesystem;

// Polls a condition until it holds or ten seconds pass; the program's start-up time is not ours
// to guess.
bool Eventually(const std::function<bool()>& cond) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class ProgramStart : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("krb264-program-" + std::to_string(getpid()));
        fs::create_directories(folder / "devices");
        fs::create_directories(folder / "run");
        fs::permissions(folder / "run", fs::perms::owner_all, fs::perm_options::replace);
        // The lock of this test's instances lives apart from any real instance of the user.
        setenv("XDG_RUNTIME_DIR", (folder / "run").c_str(), 1);
        setenv("KRB264_DEVICES", (folder / "devices").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    void TearDown() override {
        for (pid_t p : started)
            if (kill(p, 0) == 0) {
                kill(p, SIGKILL);
                waitpid(p, nullptr, 0);
            }
        fs::remove_all(folder);
    }

    // Starts the program in the folder, to run beside the test; setUp runs in the child first (to
    // change its environment).
    pid_t Start(const std::function<void()>& setUp = {}) {
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(folder.c_str()) != 0) _exit(127);
            if (setUp) setUp();
            execl(KRB264_PROGRAM, KRB264_PROGRAM, static_cast<char*>(nullptr));
            _exit(127);
        }
        started.push_back(pid);
        return pid;
    }

    static bool InstanceRunning() {
        HANDLE h = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "KRB-264");
        if (h == nullptr) return false;
        CloseHandle(h);
        return true;
    }

    // Waits for the process to end; its exit code, or -1 when it did not end in time.
    static int ExitCode(pid_t pid) {
        int status = 0;
        bool ended = Eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; });
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path folder;
    std::vector<pid_t> started;
};

TEST_F(ProgramStart, SecondInstanceEndsAtOnceWhileTheFirstRuns) {
    EXPECT_FALSE(InstanceRunning());
    pid_t first = Start();
    ASSERT_TRUE(Eventually(InstanceRunning));

    pid_t second = Start();
    EXPECT_EQ(ExitCode(second), 0);
    EXPECT_EQ(waitpid(first, nullptr, WNOHANG), 0) << "the first instance must keep running";

    kill(first, SIGTERM);
    waitpid(first, nullptr, 0);
    EXPECT_FALSE(InstanceRunning());

    pid_t third = Start();
    EXPECT_TRUE(Eventually(InstanceRunning));
    EXPECT_EQ(waitpid(third, nullptr, WNOHANG), 0);
}

TEST_F(ProgramStart, ClosingTheMainWindowEndsTheProgramWithStatusZero) {
    pid_t pid = Start([] {
        // The main window is closed as soon as it is shown, as its frame's close button closes it.
        setenv("LD_PRELOAD", KRB_CLOSE_ON_SHOW, 1);
        // Under AddressSanitizer the preloaded library comes before its run-time library.
        const char* asan = getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
    });
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(InstanceRunning());
}

TEST_F(ProgramStart, WithoutADisplayEndsWithStatusOneAndOneLineNamingTheVariable) {
    // Each case: the one variable set besides the unset DISPLAY. In a Wayland session Qt tries its
    // Wayland platform first, which is not installed.
    const std::pair<const char*, const char*> sessions[] = {{nullptr, nullptr},
                                                            {"QT_QPA_PLATFORM", "xcb"},
                                                            {"WAYLAND_DISPLAY", "wayland-0"},
                                                            {"XDG_SESSION_TYPE", "wayland"}};
    for (const auto& [name, value] : sessions) {
        SCOPED_TRACE(name != nullptr ? name : "nothing set");
        krbtest::EnvChanges env{{"DISPLAY", nullptr},
                                {"WAYLAND_DISPLAY", nullptr},
                                {"XDG_SESSION_TYPE", nullptr},
                                {"QT_QPA_PLATFORM", nullptr}};
        if (name != nullptr) env.emplace_back(name, value);
        krbtest::ProgramEnd end = krbtest::RunToEnd(KRB264_PROGRAM, {}, env, folder);
        EXPECT_EQ(end.status, 1);
        // Only the X display: no Wayland platform is installed, so WAYLAND_DISPLAY alone would not do.
        EXPECT_EQ(end.output,
                  "krb264: no display could be opened; set DISPLAY to the X display to show the window on\n");
    }
}

// A platform that is not installed is reported as Qt reports it: the display is not to blame.
TEST_F(ProgramStart, PlatformThatIsNotInstalledIsNamedNotTheDisplay) {
    krbtest::ProgramEnd end = krbtest::RunToEnd(
        KRB264_PROGRAM, {}, {{"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "krb264-no-such-platform"}}, folder);
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.output.find("no display could be opened"), std::string::npos) << end.output;
    EXPECT_NE(end.output.find("krb264-no-such-platform"), std::string::npos) << end.output;
}

}  // namespace
