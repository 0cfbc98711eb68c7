// Named mutex of the Windows stand-in: the mutex exists while some process holds an exclusive
// flock on a per-user lock file, so it disappears with the process that created it, however that
// process ends. The lock file itself is never removed: unlinking it would let a later process lock
// a fresh file while an older one still holds the old one.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "win32/kernel.h"

namespace {

constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;

class MutexObject : public win32::KernelObject {
public:
    explicit MutexObject(int fd, int owned) : fd_(fd), owned_(owned) {}
    ~MutexObject() override {
        if (fd_ >= 0) close(fd_);
    }
    bool Release() {
        if (owned_ == 0) return false;
        --owned_;
        return true;
    }

private:
    int fd_;
    int owned_;
};

// Opens the folder that holds the lock files, without following links, and accepts it only when
// it is a directory of the user's own that nobody else may enter: otherwise another user could
// plant the lock file or hold the lock.
int OpenPrivateDir(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int OpenLockDir() {
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && run[0] == '/') {
        int fd = OpenPrivateDir(run);
        if (fd >= 0) return fd;
    }
    // Under su and in CI there is no runtime folder: a private folder of the user's own in the
    // temporary folder.
    const char* tmp = std::getenv("TMPDIR");
    std::string dir =
        std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/krb264-" + std::to_string(geteuid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    return OpenPrivateDir(dir);
}

// The lock file's name: bytes other than letters, digits, '-', '_' and '.' are written as %XX,
// so different names never share a file and no name leaves the folder.
bool LockFileName(LPCSTR name, std::string& out) {
    static const char hex[] = "0123456789ABCDEF";
    out = "krb264-mutex-";
    for (const char* p = name; *p != 0; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '_' || c == '.') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    out += ".lock";
    return out.size() <= NAME_MAX;
}

// Opens the lock file of the name; -1 with the error set when it cannot.
int OpenLockFile(LPCSTR name, bool create) {
    std::string file;
    if (!LockFileName(name, file)) {
        win32::SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return -1;
    }
    int dir = OpenLockDir();
    if (dir < 0) {
        win32::SetLastError(ERROR_ACCESS_DENIED);
        return -1;
    }
    int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (create ? O_CREAT : 0);
    int fd = openat(dir, file.c_str(), flags, 0600);
    int err = errno;
    close(dir);
    if (fd < 0) {
        win32::SetLastError(err == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        win32::SetLastError(ERROR_ACCESS_DENIED);
        return -1;
    }
    return fd;
}

int TryLock(int fd, int kind) {
    int r;
    do r = flock(fd, kind | LOCK_NB);
    while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : errno;
}

}  // namespace

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR name) {
    if (name == nullptr || name[0] == 0) {
        win32::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    int fd = OpenLockFile(name, false);
    if (fd < 0) return nullptr;
    // A shared probe: it fails only while a creator holds the exclusive lock, and two probes at
    // the same time do not disturb each other.
    int err = TryLock(fd, LOCK_SH);
    if (err == EWOULDBLOCK) return win32::MakeHandle(new MutexObject(fd, 0));
    close(fd);
    win32::SetLastError(err == 0 ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    return nullptr;
}

HANDLE CreateMutexA(SECURITY_ATTRIBUTES*, BOOL initialOwner, LPCSTR name) {
    int owned = initialOwner ? 1 : 0;
    if (name == nullptr || name[0] == 0) {
        win32::SetLastError(ERROR_SUCCESS);
        return win32::MakeHandle(new MutexObject(-1, owned));
    }
    int fd = OpenLockFile(name, true);
    if (fd < 0) return nullptr;
    int err = TryLock(fd, LOCK_EX);
    if (err == 0) {
        win32::SetLastError(ERROR_SUCCESS);
        return win32::MakeHandle(new MutexObject(fd, owned));
    }
    if (err == EWOULDBLOCK) {
        // As on Windows: a handle to the existing mutex, which the caller does not own.
        win32::SetLastError(ERROR_ALREADY_EXISTS);
        return win32::MakeHandle(new MutexObject(fd, 0));
    }
    close(fd);
    win32::SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
}

BOOL ReleaseMutex(HANDLE mutex) {
    auto* m = win32::HandleObject<MutexObject>(mutex);
    if (m == nullptr) {
        win32::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!m->Release()) {
        win32::SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    return TRUE;
}
