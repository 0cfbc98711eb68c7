#include "win32/devices.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace win32 {
namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A device name is letters then digits; nothing that could step out of the folder.
bool IsDeviceName(const std::string& name) {
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// The number after `prefix` in `name`, when `name` is exactly prefix followed by digits.
std::optional<unsigned long> NumberAfter(const std::string& name, const std::string& prefix) {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    std::string digits = name.substr(prefix.size());
    if (digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) return std::nullopt;
    return std::stoul(digits);
}

// The port number of a folder entry named "com" in lower case and 0 to 999 in plain decimal; one
// spelling only, so that no port number has two entries. An entry such as com05 is no port:
// "\\.\COM5" would not open it, so listing it as port 5 would offer a port that the write cannot
// open. COM5 and Com5 are none either: beside com5 they would list port 5 twice.
std::optional<unsigned long> PortNumber(const std::string& entry) {
    auto n = NumberAfter(entry, "com");
    if (!n || *n > 999 || entry != "com" + std::to_string(*n)) return std::nullopt;
    return n;
}

std::vector<DosDevice> FromFolder(const fs::path& folder) {
    std::vector<std::pair<unsigned long, DosDevice>> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        auto n = PortNumber(entry.path().filename().string());
        if (!n) continue;
        // Only a character device can be a serial line; a link to a folder or a file would be
        // offered in the port list and opened by the first-start search. A dangling link is none.
        std::error_code ec2;
        if (!fs::is_character_file(entry.path(), ec2)) continue;
        fs::path target = fs::canonical(entry.path(), ec2);
        if (ec2) continue;
        found.push_back({*n, {"COM" + std::to_string(*n), target.string()}});
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<DosDevice> out;
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
}

// A ttyS node exists for every possible UART; only those with a UART type are real ports.
bool IsRealUart(const fs::path& sysTty, const std::string& tty) {
    std::ifstream in(sysTty / tty / "type");
    int type = 0;
    return static_cast<bool>(in >> type) && type != 0;
}

// The lines the kernel writes its console to, by name (the first word of each line of the
// consoles file: "ttyS0", say). Unreadable, it names none.
std::set<std::string> ConsoleLines(const std::string& consoles) {
    std::set<std::string> names;
    std::ifstream in(consoles);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name;
        if (words >> name) names.insert(name);
    }
    return names;
}

std::atomic<MachineDevicesGuard> g_guard{nullptr};
// Whether the standard error has been told that $KRB264_DEVICES names no folder.
std::atomic<bool> g_toldNoFolder{false};

// True when the listing must not go on: the guard has been told.
bool Guarded(const std::string& reached) {
    MachineDevicesGuard guard = g_guard.load();
    if (guard == nullptr) return false;
    guard(reached);
    return true;
}

}  // namespace

void SetMachineDevicesGuard(MachineDevicesGuard guard) { g_guard.store(guard); }

std::vector<DosDevice> PresentSerialDevices(const std::string& sysClassTty, const std::string& consoles) {
    const char* groups[] = {"ttyS", "ttyUSB", "ttyACM"};
    // The first-start search would set the console's line to its own rate and drop DTR and RTS
    // under it; a user who means the console line names it in a device folder.
    const std::set<std::string> consoleLines = ConsoleLines(consoles);
    std::vector<DosDevice> out;
    for (const char* group : groups) {
        std::vector<std::pair<unsigned long, std::string>> ttys;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(sysClassTty, ec)) {
            std::string name = entry.path().filename().string();
            auto n = NumberAfter(name, group);
            if (!n || consoleLines.count(name)) continue;
            if (std::string(group) == "ttyS" && !IsRealUart(sysClassTty, name)) continue;
            ttys.push_back({*n, name});
        }
        std::sort(ttys.begin(), ttys.end());
        for (const auto& t : ttys) out.push_back({"", "/dev/" + t.second});
    }
    for (std::size_t i = 0; i < out.size(); ++i) out[i].name = "COM" + std::to_string(i + 1);
    return out;
}

std::string DeviceFolder() {
    std::string dir = Env("KRB264_DEVICES");
    if (!dir.empty()) return dir;
    std::string config = Env("XDG_CONFIG_HOME");
    if (config.empty()) {
        std::string home = Env("HOME");
        if (home.empty()) {
            if (const passwd* pw = getpwuid(getuid())) home = pw->pw_dir;
        }
        if (home.empty()) return {};
        config = home + "/.config";
    }
    return config + "/krb264/dosdevices";
}

std::vector<DosDevice> ListDosDevices() {
    const bool named = !Env("KRB264_DEVICES").empty();
    std::string folder = DeviceFolder();
    std::error_code ec;
    const bool isFolder = !folder.empty() && fs::is_directory(folder, ec);
    if (named) {
        if (isFolder) return FromFolder(folder);
        // A folder the user named and mistyped must not give way to the machine's own ports: the
        // first-start search would open them and switch their lines.
        if (!g_toldNoFolder.exchange(true))
            std::fprintf(stderr, "krb264: $KRB264_DEVICES names no folder (%s): there are no COM ports\n",
                         folder.c_str());
        return {};
    }
    if (Guarded(isFolder ? "the user's device folder " + folder
                         : "the serial devices present, as $KRB264_DEVICES is unset or empty"))
        return {};
    return isFolder ? FromFolder(folder) : PresentSerialDevices("/sys/class/tty", "/proc/consoles");
}

std::string ResolveDosDevice(const std::string& name) {
    if (!IsDeviceName(name)) return {};
    std::string wanted = Upper(name);
    for (const auto& d : ListDosDevices()) {
        if (d.name == wanted) return d.path;
    }
    return {};
}

}  // namespace win32
