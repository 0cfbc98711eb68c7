/*
 * Builds a pseudo-terminal pair for the serial tests. The constructor opens the pair and keeps
 * only the master descriptor. It links the slave's path into a fresh temporary folder as com1 and
 * points KRB264_DEVICES at that folder. The destructor undoes these steps in reverse: it restores
 * the variable, removes the folder, then closes the master. Send and Take move bytes at the master
 * end, and Take gives up after 10 seconds. Eventually polls any condition on the same 10-second
 * bound.
 */
#include "pty_line.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace krbtest {

PtyLine::PtyLine() {
    int slave = -1;
    char name[256];
    if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    // Nobody holds the near end until the code under test opens it, as with a real port.
    close(slave);
    near_ = name;
    char tmpl[] = "/tmp/krb264-devices-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = tmpl;
    Link("com1", near_);
    // Setting the variable last, and resetting it first in the destructor, means it only names the
    // folder while the folder exists.
    devices_.emplace("KRB264_DEVICES", folder_.c_str());
}

PtyLine::~PtyLine() {
    devices_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    CloseFarEnd();
}

void PtyLine::Link(const std::string& entry, const std::string& target) const {
    std::filesystem::create_symlink(target, folder_ + "/" + entry);
}

void PtyLine::Send(const std::vector<BYTE>& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        // A zero return is treated as a failure too, so the loop cannot spin without making
        // progress.
        if (n <= 0) throw std::runtime_error("write at the far end failed");
        done += static_cast<std::size_t>(n);
    }
}

std::vector<BYTE> PtyLine::Take(std::size_t n) const {
    std::vector<BYTE> out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (out.size() < n) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{master_, POLLIN, 0};
        // A timeout (0) or a poll error (-1) both end the loop, and Take returns whatever was
        // collected so far.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        BYTE buf[4096];
        // Reading at most the bytes still wanted leaves any extra bytes queued in the pty; e.g.
        // with n = 10 and 4 already read, this asks for 6.
        ssize_t got = read(master_, buf, std::min(sizeof buf, n - out.size()));
        if (got <= 0) break;
        out.insert(out.end(), buf, buf + got);
    }
    return out;
}

void PtyLine::CloseFarEnd() {
    // The guard and the reset make the call idempotent, so an explicit CloseFarEnd followed by the
    // destructor closes the descriptor once.
    if (master_ >= 0) close(master_);
    master_ = -1;
}

bool Eventually(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace krbtest
