/*
 * The TempDir member makes the root first. The constructor then creates devices and cwd under it,
 * points $KRB264_DEVICES at devices, enters cwd and installs the handler. The destructor drops the
 * handler and returns to the start folder before the member deletes the root. The default handler
 * prints and sets the flag that ReachedMachine reads.
 */
#include "test_sandbox.h"

#include <stdlib.h>

#include <atomic>
#include <cstdio>

namespace krbtest {
namespace {

std::atomic<bool> reachedMachine{false};

}  // namespace

void TestSandbox::TellStandardError(const std::string& reached) {
    std::fprintf(stderr, "reached %s; nothing run for testing may touch the machine's serial devices\n",
                 reached.c_str());
    reachedMachine = true;
}

bool TestSandbox::ReachedMachine() { return reachedMachine; }

TestSandbox::TestSandbox(win32::MachineDevicesGuard reachedMachineDevices)
    : startFolder_(std::filesystem::current_path()) {
    std::filesystem::create_directory(Devices());
    std::filesystem::create_directory(Folder());
    setenv("KRB264_DEVICES", Devices().c_str(), 1);
    std::filesystem::current_path(Folder());
    win32::SetMachineDevicesGuard(reachedMachineDevices);
}

TestSandbox::~TestSandbox() {
    win32::SetMachineDevicesGuard(nullptr);
    std::error_code ec;
    std::filesystem::current_path(startFolder_, ec);
}

}  // namespace krbtest
