// One main window for a whole test program, created as the program does, in an empty folder of
// its own and with a device folder holding no ports. A test program registers it once:
//   auto* const env = MainWindowEnv::Register("krb264-shell-");
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fw.h"
#include "vcl/forms.h"

class MainWindowEnv : public ::testing::Environment {
public:
    explicit MainWindowEnv(std::string prefix) : prefix_(std::move(prefix)) {}

    static MainWindowEnv* Register(const std::string& prefix) {
        return static_cast<MainWindowEnv*>(::testing::AddGlobalTestEnvironment(new MainWindowEnv(prefix)));
    }

    void SetUp() override {
        folder = std::filesystem::temp_directory_path() / (prefix_ + std::to_string(getpid()));
        std::filesystem::create_directories(folder / "devices");
        setenv("KRB264_DEVICES", (folder / "devices").c_str(), 1);
        std::filesystem::current_path(folder);
        Prepare();
        Application->Initialize();
        Application->SetTitle("KRB264 for ZQV4100 Series");
        Application->CreateForm(frmMain);
    }
    void TearDown() override {
        std::filesystem::current_path(std::filesystem::temp_directory_path());
        std::filesystem::remove_all(folder);
    }

    // The folder the program started in.
    std::filesystem::path folder;

protected:
    // What a test program lays into the start folder before the window is created.
    virtual void Prepare() {}

private:
    std::string prefix_;
};
