// A pseudo-terminal standing in for a cable: the far end (master) stays with the test, the near end
// is linked into a fresh device folder as com1 (and the folder named by KRB264_DEVICES while the
// line lives), so CreateFileA("\\.\COM1") reaches it through the real termios stand-in.
#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "env_var.h"
#include "win32/types.h"

namespace krbtest {

class PtyLine {
public:
    PtyLine();
    ~PtyLine();
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    int Master() const { return master_; }
    const std::string& NearPath() const { return near_; }
    const std::string& Folder() const { return folder_; }
    // Adds another entry (e.g. "com2") to the folder, pointing at `target`.
    void Link(const std::string& entry, const std::string& target) const;

    // Writes all bytes at the far end.
    void Send(const std::vector<BYTE>& bytes) const;
    // Reads exactly n bytes at the far end; fewer only if they do not come within 10 s.
    std::vector<BYTE> Take(std::size_t n) const;
    void CloseFarEnd();

private:
    int master_ = -1;
    std::string near_;
    std::string folder_;
    std::optional<EnvVar> devices_;
};

// Polls `condition` until it holds or 10 s have passed; the pty hands bytes from one end to the other
// on a kernel work queue, so their arrival is awaited as a condition, not a guessed pause.
bool Eventually(const std::function<bool()>& condition);

}  // namespace krbtest
