// What every test and benchmark program runs in: an empty device folder and a current folder of
// its own, both temporary, so that nothing it starts finds the machine's serial devices or leaves a
// file (a settings file, say) outside a temporary folder. A test that sets up folders of its own
// works in those. While the sandbox stands, a listing of the machine's own serial devices (a test
// left without a device folder) lists nothing and is reported to the program's handler.
#pragma once
#include <filesystem>

#include "temp_dir.h"
#include "win32/devices.h"

namespace krbtest {

class TestSandbox {
public:
    explicit TestSandbox(win32::MachineDevicesGuard reachedMachineDevices);
    // For programs without a test framework: a reach is told on the standard error.
    TestSandbox() : TestSandbox(&TellStandardError) {}
    ~TestSandbox();
    TestSandbox(const TestSandbox&) = delete;
    TestSandbox& operator=(const TestSandbox&) = delete;

    // The empty device folder that $KRB264_DEVICES names.
    std::filesystem::path Devices() const { return root_.Path() / "devices"; }
    // The current folder the program runs in.
    std::filesystem::path Folder() const { return root_.Path() / "cwd"; }
    // Whether the machine's own devices were reached and told on the standard error.
    static bool ReachedMachine();

private:
    static void TellStandardError(const std::string& reached);
    TempDir root_;
    std::filesystem::path startFolder_;
};

}  // namespace krbtest
