// Every test program runs in the sandbox of its main; a test that reaches the machine's own serial
// devices fails and names itself, and lists none of them.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include "env_var.h"
#include "temp_dir.h"
#include "test_sandbox.h"
#include "win32/devices.h"

namespace fs = std::filesystem;

namespace {

bool IsInside(const fs::path& inner, const fs::path& outer) {
    auto rel = fs::relative(inner, outer);
    return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

}  // namespace

TEST(Sandbox, TestsRunWithAnEmptyDeviceFolderAndInATemporaryFolderOfTheirOwn) {
    const char* devices = std::getenv("KRB264_DEVICES");
    ASSERT_NE(devices, nullptr);
    const fs::path temp = fs::canonical(fs::temp_directory_path());
    EXPECT_TRUE(IsInside(fs::canonical(devices), temp)) << devices;
    EXPECT_TRUE(fs::is_empty(devices)) << devices;
    EXPECT_TRUE(IsInside(fs::current_path(), temp)) << fs::current_path();
    EXPECT_TRUE(win32::ListDosDevices().empty());
}

// A way a test can lose its device folder, and what of the machine it then reaches.
struct Loss {
    const char* name;
    const char* devices;  // $KRB264_DEVICES: null for unset
    bool userFolder;      // the user's own device folder exists (and holds a port)
    const char* reached;
};

void PrintTo(const Loss& loss, std::ostream* os) { *os << loss.name; }

class LeftWithoutADeviceFolder : public ::testing::TestWithParam<Loss> {};

TEST_P(LeftWithoutADeviceFolder, FailsNamingTheTestAndListsNothing) {
    const Loss& loss = GetParam();
    TempDir config;
    if (loss.userFolder) {
        fs::create_directories(config.Path() / "krb264" / "dosdevices");
        fs::create_symlink("/dev/null", config.Path() / "krb264" / "dosdevices" / "com1");
    }
    EnvVar xdg("XDG_CONFIG_HOME", config.Path().c_str());
    EnvVar devices("KRB264_DEVICES", loss.devices);

    static std::vector<win32::DosDevice> listed;
    listed = {{"COM9", "/dev/null"}};
    const std::string expected = std::string("LeftWithoutADeviceFolder.FailsNamingTheTestAndListsNothing/") +
                                 loss.name + " reached " + loss.reached;
    EXPECT_NONFATAL_FAILURE(listed = win32::ListDosDevices(), expected);
    EXPECT_TRUE(listed.empty());
}

INSTANTIATE_TEST_SUITE_P(Ways, LeftWithoutADeviceFolder,
                         ::testing::Values(Loss{"Unset", nullptr, true, "the user's device folder"},
                                           Loss{"Empty", "", true, "the user's device folder"},
                                           Loss{"UnsetWithoutAUserFolder", nullptr, false,
                                                "the serial devices present"}),
                         [](const auto& info) { return std::string(info.param.name); });
