#include "vcl/textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {
constexpr char EofMark = 0x1A;

// What reading makes of a file that is no regular one: the run-time library's open of a folder
// fails as such, and pipes, sockets and devices are no text files (a device such as /dev/zero
// would feed one endless line).
int ReadableError(mode_t mode) {
    if (S_ISREG(mode)) return 0;
    return S_ISDIR(mode) ? EISDIR : ErrorNotRegularFile;
}

// Reading looks at what the name is before it opens anything, so that no pipe, socket or device is
// opened at all: opening a device may already act on it (a serial line raises its modem lines),
// and a socket does not open. What was opened is looked at once more, as the name may have been
// replaced in between; O_NONBLOCK keeps the open of a pipe from waiting for its other end and is
// dropped again once the file is open.
int OpenFile(const String& name, int flags, int& fd) {
    bool reading = (flags & O_ACCMODE) == O_RDONLY;
    struct stat st {};
    if (reading && ::stat(name.c_str(), &st) == 0)
        if (int err = ReadableError(st.st_mode)) return err;
    do {
        fd = ::open(name.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (S_ISDIR(st.st_mode))
        err = EISDIR;
    else if (reading)
        err = ReadableError(st.st_mode);
    if (err == 0)
        if (int fl = ::fcntl(fd, F_GETFL); fl == -1 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == -1)
            err = errno;
    if (err != 0) {
        ::close(fd);
        fd = -1;
    }
    return err;
}
}  // namespace

TextFile::~TextFile() { Release(); }

void TextFile::Release() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    mode_ = Mode::Closed;
    buf_.reset();
    out_.clear();
    pos_ = len_ = 0;
    ended_ = false;
}

void TextFile::CheckMode(Mode wanted) const {
    if (mode_ != wanted) RaiseInOutError(EBADF);
}

bool TextFile::Fill() {
    if (ended_) return false;
    ssize_t n;
    do {
        n = ::read(fd_, buf_.get(), BufferSize);
    } while (n < 0 && errno == EINTR);
    if (n < 0) RaiseInOutError(errno);
    pos_ = 0;
    len_ = static_cast<std::size_t>(n);
    return n > 0;
}

void TextFile::Flush() {
    std::size_t done = 0;
    while (done < out_.size()) {
        ssize_t n = ::write(fd_, out_.data() + done, out_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) RaiseInOutError(errno);
        done += static_cast<std::size_t>(n);
    }
    out_.clear();
}

void AssignFile(TextFile& f, const String& name) {
    f.Release();
    f.name_ = name;
}

int TryReset(TextFile& f) {
    f.Release();
    if (int err = OpenFile(f.name_, O_RDONLY, f.fd_)) return err;
    f.mode_ = TextFile::Mode::Input;
    f.buf_ = std::make_unique<char[]>(TextFile::BufferSize);
    return 0;
}

void Reset(TextFile& f) {
    if (int err = TryReset(f)) RaiseInOutError(err);
}

int TryRewrite(TextFile& f) {
    f.Release();
    if (int err = OpenFile(f.name_, O_WRONLY | O_CREAT | O_TRUNC, f.fd_)) return err;
    f.mode_ = TextFile::Mode::Output;
    return 0;
}

void Rewrite(TextFile& f) {
    if (int err = TryRewrite(f)) RaiseInOutError(err);
}

bool Eof(TextFile& f) {
    f.CheckMode(TextFile::Mode::Input);
    if (f.pos_ == f.len_ && !f.Fill()) return true;
    return f.buf_[f.pos_] == EofMark;
}

std::size_t ReadLn(TextFile& f, String& line, std::size_t limit) {
    f.CheckMode(TextFile::Mode::Input);
    line.clear();
    std::size_t length = 0;  // of the whole line
    // Takes the characters of a piece of the line: CRs dropped, up to limit of them kept.
    auto take = [&](const char* p, std::size_t n) {
        std::size_t crs = 0;
        if (std::memchr(p, '\r', n) == nullptr) {
            line.append(p, std::min(n, limit - std::min(limit, line.size())));
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                if (p[i] == '\r')
                    ++crs;
                else if (line.size() < limit)
                    line.push_back(p[i]);
            }
        }
        length += n - crs;
    };
    if (f.pos_ == f.len_ && !f.Fill()) return length;
    if (f.buf_[f.pos_] == EofMark) {
        f.ended_ = true;
        f.pos_ = f.len_;
        return length;
    }
    bool cut = false;  // an end-of-file mark ended the line: skip to the line end
    for (;;) {
        if (f.pos_ == f.len_ && !f.Fill()) return length;
        const char* start = f.buf_.get() + f.pos_;
        std::size_t avail = f.len_ - f.pos_;
        const char* lf = static_cast<const char*>(std::memchr(start, '\n', avail));
        std::size_t seg = lf ? static_cast<std::size_t>(lf - start) : avail;
        const char* mark = static_cast<const char*>(std::memchr(start, EofMark, seg));
        if (cut) {
            if (mark) {
                f.ended_ = true;
                f.pos_ = f.len_;
                return length;
            }
        } else {
            std::size_t keep = mark ? static_cast<std::size_t>(mark - start) : seg;
            take(start, keep);
            if (mark) {
                cut = true;
                // The mark itself is skipped; a further one behind it ends the file.
                f.pos_ += keep + 1;
                continue;
            }
        }
        f.pos_ += seg;
        if (lf) {
            ++f.pos_;
            return length;
        }
    }
}

void ReadLn(TextFile& f, String& line) { ReadLn(f, line, String::npos); }

void Write(TextFile& f, std::string_view text) {
    f.CheckMode(TextFile::Mode::Output);
    f.out_.append(text);
    if (f.out_.size() >= TextFile::BufferSize) f.Flush();
}

std::int64_t FileSize(TextFile& f) {
    if (f.mode_ == TextFile::Mode::Closed) RaiseInOutError(EBADF);
    struct stat st {};
    if (::fstat(f.fd_, &st) != 0) RaiseInOutError(errno);
    return st.st_size;
}

void CloseFile(TextFile& f) {
    if (f.mode_ == TextFile::Mode::Closed) RaiseInOutError(EBADF);
    int fd = f.fd_;
    if (f.mode_ == TextFile::Mode::Output) {
        try {
            f.Flush();
        } catch (...) {
            f.Release();
            throw;
        }
    }
    f.fd_ = -1;
    f.Release();
    if (::close(fd) != 0) RaiseInOutError(errno);
}
