// The main of every test program: its tests run in a sandbox (see test_sandbox.h), and a test that
// reaches the machine's own serial devices fails, naming itself. Its windows are drawn offscreen
// unless QT_QPA_PLATFORM says otherwise: a window manager would frame, place and activate them on
// its own time, and a test run by hand would then see other positions, or wait for a key that never
// reaches an inactive window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "test_sandbox.h"

namespace {

void ReachedMachineDevices(const std::string& reached) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string who = test != nullptr ? std::string(test->test_suite_name()) + "." + test->name()
                                      : std::string("The test program's set-up (a global environment)");
    ADD_FAILURE() << who << " reached " << reached
                  << "; a test never touches the machine's serial devices: give it a device folder of "
                     "its own ($KRB264_DEVICES)";
}

}  // namespace

int main(int argc, char** argv) {
    // Before the toolkit starts; the programs that tests start inherit it.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleMock(&argc, argv);
    krbtest::TestSandbox sandbox(&ReachedMachineDevices);
    return RUN_ALL_TESTS();
}
