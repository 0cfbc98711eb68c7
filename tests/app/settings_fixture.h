// The main window of the settings tests, created once per test program, and the fixture of the
// tests: a folder and a device folder of each test's own, and every box recorded.
#pragma once
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "U_Global.h"
#include "fw.h"
#include "test_folder.h"
#include "vcl/dialogs.h"

// One main window for the whole program, created in a folder whose settings file names port 5,
// so that its own start searches nothing.
class MainWindowEnv : public testing::Environment {
public:
    void SetUp() override {
        setenv("KRB264_DEVICES", devices.Str().c_str(), 1);
        start.Write("KRB264.ini", "5");
        std::filesystem::current_path(start.Path());
        Application->Initialize();
        Application->CreateForm(frmMain);
        startPort = ComPortNo;
    }
    void TearDown() override { std::filesystem::current_path(std::filesystem::temp_directory_path()); }
    TestFolder start, devices;
    std::int32_t startPort = 0;
};

extern MainWindowEnv* const env;

inline std::string Content(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A pseudo-terminal standing in for a serial port, linked into the device folder as comN.
class PseudoPort {
public:
    PseudoPort(const TestFolder& devices, const std::string& linkName) {
        char name[256];
        if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        std::filesystem::create_symlink(name, devices.Path() / linkName);
    }
    ~PseudoPort() {
        close(slave_);
        close(master_);
    }
    // Holds the port as another program would: the exclusive lock the serial stand-in takes.
    void Hold() { ASSERT_EQ(flock(slave_, LOCK_EX | LOCK_NB), 0); }
    // Holds the port as a program that takes no lock would: the terminal's exclusive mode alone.
    void HoldExclusively() { ASSERT_EQ(ioctl(slave_, TIOCEXCL), 0); }

private:
    int master_ = -1, slave_ = -1;
};

// Each test works in a folder of its own, with a device folder of its own.
class Settings : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::current_path(dir.Path());
        CurrentFolder = dir.Str();
        setenv("KRB264_DEVICES", devices.Str().c_str(), 1);
        vcl::SetModalObserver([this](const vcl::ModalInfo& info) {
            boxes.push_back(info.text);
            return vcl::ModalAnswer::Press(1);
        });
    }
    void TearDown() override {
        vcl::SetModalObserver(nullptr);
        setenv("KRB264_DEVICES", env->devices.Str().c_str(), 1);
        std::filesystem::current_path(env->start.Path());
    }
    std::filesystem::path Ini() const { return dir.Path() / "KRB264.ini"; }
    // The main window's creation handler once more, as at a program start in this folder.
    void Start() { frmMain->FormCreate(frmMain); }

    TestFolder dir, devices;
    std::vector<std::string> boxes;
};
