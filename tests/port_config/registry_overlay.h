// Tests that need a registry of their own: an empty device folder, so the machine's own ports
// stay out, and a REGEDIT4 file laid over the view.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "env_var.h"
#include "temp_dir.h"

class RegistryOverlay : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(dir_.Path() / "devices"); }
    // Lays the registry file text (after its header line) over the view.
    void Overlay(const std::string& body) {
        registry_.Set(dir_.Write("overlay.reg", "REGEDIT4\n\n" + body).c_str());
    }
    // A serial device map of these value names and data, in this order. Names are given as the
    // registry holds them (single backslashes).
    void SerialMap(const std::vector<std::pair<std::string, std::string>>& values,
                   const std::string& more = "") {
        std::string body = "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n";
        // Appended piece by piece: GCC 12 at -O3 takes a literal put in front of a temporary string
        // for a copy onto itself (-Wrestrict).
        for (const auto& [name, data] : values)
            body.append("\"").append(Escape(name)).append("\"=\"").append(Escape(data)).append("\"\n");
        Overlay(body + more);
    }
    static std::string Escape(const std::string& s) {
        std::string out;
        for (char c : s) {
            if (c == '\\' || c == '"') out += '\\';
            out += c;
        }
        return out;
    }
    TempDir dir_;
    EnvVar devices_{"KRB264_DEVICES", (dir_.Path() / "devices").c_str()};
    // A registry file that the calling environment names belongs to no test: each lays its own.
    EnvVar registry_{"KRB264_REGISTRY", nullptr};
};
