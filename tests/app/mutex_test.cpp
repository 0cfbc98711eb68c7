// The named mutex of the Win32 stand-in as the program's start uses it: one process holds it,
// another sees it, and it is gone when the holder closes it or ends.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "win32/kernel.h"

namespace {

namespace fs = std::filesystem;

constexpr char kName[] = "KRB-264";
constexpr char kLockFile[] = "krb264-mutex-KRB-264.lock";

// Runs body in a child process and returns its exit code. The child inherits no lock of its own:
// it has to open the lock file anew, as a second instance would.
int InChild(const std::function<int()>& body) {
    // The child calls _exit, so it runs none of the parent's atexit handlers or test teardown; a
    // child ended by a signal yields -1, which matches no expected result.
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// 1 when a second process finds the mutex, 0 when it does not.
int SeenByAnotherProcess() {
    return InChild([] {
        HANDLE h = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, kName);
        // Any failure other than ERROR_FILE_NOT_FOUND gives 2, so it is counted neither as found
        // nor as absent.
        if (h == nullptr) return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : 2;
        CloseHandle(h);
        return 1;
    });
}

class MutexTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::path(::testing::TempDir()) / "krb-run-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::create_directory(dir_ / "tmp");
        // The lock file then lands in dir_, and the fallback folder for a runtime folder it
        // refuses lands in dir_/tmp.
        Point("XDG_RUNTIME_DIR", dir_);
        Point("TMPDIR", dir_ / "tmp");
    }
    void TearDown() override {
        // Each variable goes back to its old value, or is unset if it had none, before the folder
        // is removed.
        for (const auto& [name, old] : saved_)
            if (old)
                setenv(name.c_str(), old->c_str(), 1);
            else
                unsetenv(name.c_str());
        fs::remove_all(dir_);
    }
    void Point(const std::string& name, const fs::path& value) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name.c_str(), value.c_str(), 1);
    }

    fs::path dir_;  // the runtime folder; its "tmp" is the temporary folder
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(MutexTest, SecondProcessSeesTheMutexUntilTheHolderClosesIt) {
    EXPECT_EQ(SeenByAnotherProcess(), 0);
    HANDLE h = CreateMutexA(nullptr, FALSE, kName);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(fs::exists(dir_ / kLockFile));
    EXPECT_EQ(SeenByAnotherProcess(), 1);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(SeenByAnotherProcess(), 0);
    EXPECT_TRUE(fs::exists(dir_ / kLockFile)) << "the lock file is never removed";
}

TEST_F(MutexTest, MutexDisappearsWhenTheHoldingProcessEnds) {
    // ready tells the parent whether the child got the mutex ('y' or 'n'); finish keeps the child
    // alive until the parent has looked.
    int ready[2], finish[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(finish), 0);
    pid_t pid = fork();
    if (pid == 0) {
        // Holds the mutex until told to end, and ends without closing it.
        HANDLE h = CreateMutexA(nullptr, FALSE, kName);
        char c = h != nullptr ? 'y' : 'n';
        // A failed pipe write or read ends the child with 2; either way it ends without
        // CloseHandle, so only the end of the process can free the mutex.
        if (write(ready[1], &c, 1) != 1 || read(finish[0], &c, 1) != 1) _exit(2);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    HANDLE seen = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, kName);
    EXPECT_NE(seen, nullptr);
    if (seen != nullptr) CloseHandle(seen);
    ASSERT_EQ(write(finish[1], &c, 1), 1);
    int status = 0;
    waitpid(pid, &status, 0);
    // The lock file is still there, yet the mutex is gone once its holder has ended.
    EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, kName), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    for (int fd : {ready[0], ready[1], finish[0], finish[1]}) close(fd);
}

TEST_F(MutexTest, CreatingAHeldMutexGivesTheExistingOneUnowned) {
    // Both calls ask for ownership; the second gets a handle to the existing mutex but not
    // ownership, so releasing through it fails with ERROR_NOT_OWNER.
    HANDLE first = CreateMutexA(nullptr, TRUE, kName);
    ASSERT_NE(first, nullptr);
    HANDLE second = CreateMutexA(nullptr, TRUE, kName);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(ReleaseMutex(second));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    EXPECT_TRUE(ReleaseMutex(first));
    EXPECT_FALSE(ReleaseMutex(first)) << "owned once, released once";
    // Closing the unowned second handle leaves the first one holding, so another process still
    // sees the mutex until first is closed.
    CloseHandle(second);
    EXPECT_EQ(SeenByAnotherProcess(), 1);
    CloseHandle(first);
    EXPECT_EQ(SeenByAnotherProcess(), 0);
}

TEST_F(MutexTest, ReleasingAMutexCreatedWithoutOwnerChangesNothing) {
    HANDLE h = CreateMutexA(nullptr, FALSE, kName);
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(ReleaseMutex(h));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    EXPECT_EQ(SeenByAnotherProcess(), 1);
    CloseHandle(h);
}

TEST_F(MutexTest, PlantedLinkInPlaceOfTheLockFileIsNotFollowed) {
    const fs::path victim = dir_ / "victim";
    // The link points at a file that does not yet exist; creation must fail without making it, and
    // once it exists with its 4 bytes, fail again without truncating it.
    fs::create_symlink(victim, dir_ / kLockFile);
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, kName), nullptr);
    EXPECT_FALSE(fs::exists(victim));
    std::ofstream(victim) << "keep";
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, kName), nullptr);
    EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, kName), nullptr);
    EXPECT_EQ(fs::file_size(victim), 4u);
}

TEST_F(MutexTest, RuntimeFolderThatOthersMayEnterIsNotUsed) {
    // This gives the folder 0777. The mutex then goes to TMPDIR/krb264-<euid>, made for the owner
    // alone, and a child with the same environment still finds it there.
    fs::permissions(dir_, fs::perms::all);
    HANDLE h = CreateMutexA(nullptr, FALSE, kName);
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(fs::exists(dir_ / kLockFile));
    const fs::path fallback = dir_ / "tmp" / ("krb264-" + std::to_string(geteuid()));
    EXPECT_TRUE(fs::exists(fallback / kLockFile));
    EXPECT_EQ(fs::status(fallback).permissions(), fs::perms::owner_all);
    EXPECT_EQ(SeenByAnotherProcess(), 1);
    CloseHandle(h);
}

TEST_F(MutexTest, NamesMapToOneFileEachInsideTheFolder) {
    // '/' is written as %2F and '%' as %25, so "../a/b" becomes "..%2Fa%2Fb" and "..%2Fa%2Fb"
    // becomes "..%252Fa%252Fb": two files, neither outside dir_.
    HANDLE a = CreateMutexA(nullptr, FALSE, "../a/b");
    HANDLE b = CreateMutexA(nullptr, FALSE, "..%2Fa%2Fb");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "different names, different mutexes";
    EXPECT_TRUE(fs::exists(dir_ / "krb264-mutex-..%2Fa%2Fb.lock"));
    EXPECT_TRUE(fs::exists(dir_ / "krb264-mutex-..%252Fa%252Fb.lock"));
    CloseHandle(a);
    CloseHandle(b);
}

}  // namespace
