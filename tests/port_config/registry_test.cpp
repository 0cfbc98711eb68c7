// The registry stand-in: the view synthesized from the devices, the REGEDIT4 overlay, the calls
// and TRegistry on top of them.
#include "vcl/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>

#include "registry_overlay.h"
#include "temp_dir.h"
#include "vcl/classes.h"
#include "win32/registry.h"

namespace {

namespace fs = std::filesystem;
using win32::RegKey;

std::vector<std::pair<std::string, std::string>> StringValues(const RegKey* k) {
    std::vector<std::pair<std::string, std::string>> out;
    if (k == nullptr) return out;
    for (const auto& v : k->Values()) {
        std::string data(v.data.begin(), v.data.end());
        out.emplace_back(v.name, data.substr(0, data.find('\0')));
    }
    return out;
}

std::vector<std::string> KeyNames(const RegKey* k) {
    std::vector<std::string> out;
    for (const auto& s : k->Subkeys()) out.push_back(s->Name());
    return out;
}

// A sysfs tty class folder with the device tree behind it, as the kernel lays it out.
class FakeSysfs {
public:
    FakeSysfs() {
        Device("devices/platform/serial8250", "platform", "serial8250");
        Device("devices/platform/serial8250/serial8250:0/serial8250:0.0", "serial-base", "port");
        Tty("ttyS0", "devices/platform/serial8250/serial8250:0/serial8250:0.0");
        Device("devices/pci0000:00/0000:03:00.0", "pci", "serial");
        Attr("devices/pci0000:00/0000:03:00.0/vendor", "0x1415");
        Attr("devices/pci0000:00/0000:03:00.0/device", "0xc158");
        Attr("devices/pci0000:00/0000:03:00.0/subsystem_vendor", "0x1415");
        Attr("devices/pci0000:00/0000:03:00.0/subsystem_device", "0x0001");
        Attr("devices/pci0000:00/0000:03:00.0/revision", "0x02");
        Device("devices/pci0000:00/0000:03:00.0/serial8250:1.4", "serial-base", "port");
        Tty("ttyS4", "devices/pci0000:00/0000:03:00.0/serial8250:1.4");
        Device("devices/pci0000:00/0000:00:14.0", "pci", "xhci_hcd");
        Device("devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0", "usb", "ftdi_sio");
        Device("devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0", "usb-serial", "ftdi_sio");
        Tty("ttyUSB0", "devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0");
        Device("devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0", "usb", "pl2303");
        Device("devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/ttyUSB1", "usb-serial", "pl2303");
        Tty("ttyUSB1", "devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/ttyUSB1");
        Device("devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0", "usb", "cdc_acm");
        Tty("ttyACM0", "devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0");
    }
    std::string ClassTty() const { return (dir_.Path() / "class/tty").string(); }

private:
    void Device(const std::string& path, const std::string& bus, const std::string& driver) {
        fs::create_directories(dir_.Path() / path);
        fs::create_directories(dir_.Path() / "bus" / bus / "drivers" / driver);
        fs::create_symlink(dir_.Path() / "bus" / bus, dir_.Path() / path / "subsystem");
        fs::create_symlink(dir_.Path() / "bus" / bus / "drivers" / driver, dir_.Path() / path / "driver");
    }
    void Attr(const std::string& path, const std::string& text) { dir_.Write(path, text + "\n"); }
    void Tty(const std::string& name, const std::string& device) {
        fs::create_directories(dir_.Path() / "class/tty" / name);
        fs::create_symlink(dir_.Path() / device, dir_.Path() / "class/tty" / name / "device");
    }
    TempDir dir_;
};

TEST(RegistryView, SerialDeviceMapNamesEachPortByItsDriver) {
    FakeSysfs sys;
    RegKey hklm;
    win32::SynthesizeRegistry(hklm,
                              {{"COM1", "/dev/ttyS0"},
                               {"COM2", "/dev/ttyS4"},
                               {"COM3", "/dev/ttyUSB0"},
                               {"COM4", "/dev/ttyACM0"},
                               {"COM5", "/dev/pts/3"},
                               {"COM6", "/dev/ttyUSB1"},
                               {"COM9", "/dev/ttyACM7"}},
                              sys.ClassTty());
    using Values = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(StringValues(hklm.FindPath("HARDWARE\\DEVICEMAP\\SERIALCOMM")),
              (Values{{"\\Device\\Serial0", "COM1"},
                      {"\\Device\\Serial1", "COM2"},
                      {"\\Device\\VCP0", "COM3"},
                      {"\\Device\\USBSER000", "COM4"},
                      {"\\Device\\Serial2", "COM5"},
                      {"\\Device\\Serial3", "COM6"},
                      {"\\Device\\Serial4", "COM9"}}));
}

TEST(RegistryView, OnlyAUartOnAPciCardGetsAPciFriendlyName) {
    FakeSysfs sys;
    RegKey hklm;
    win32::SynthesizeRegistry(
        hklm, {{"COM1", "/dev/ttyS0"}, {"COM2", "/dev/ttyS4"}, {"COM3", "/dev/ttyUSB0"}}, sys.ClassTty());
    const RegKey* pci = hklm.FindPath("SYSTEM\\CurrentControlSet\\Enum\\PCI");
    ASSERT_NE(pci, nullptr);
    ASSERT_EQ(KeyNames(pci), std::vector<std::string>{"VEN_1415&DEV_C158&SUBSYS_00011415&REV_02"});
    const RegKey* kind = pci->Subkeys()[0].get();
    ASSERT_EQ(KeyNames(kind), std::vector<std::string>{"0000:03:00.0&ttyS4"});
    using Values = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(StringValues(kind->Subkeys()[0].get()), (Values{{"FriendlyName", "PCI Serial Port (COM2)"}}));
    EXPECT_EQ(hklm.FindPath("Enum\\WDM_MODEM"), nullptr);
}

TEST(RegistryView, NoDevicesGiveAnEmptyMap) {
    RegKey hklm;
    win32::SynthesizeRegistry(hklm, {}, "/nonexistent");
    const RegKey* map = hklm.FindPath("HARDWARE\\DEVICEMAP\\SERIALCOMM");
    ASSERT_NE(map, nullptr);
    EXPECT_TRUE(map->Values().empty());
}

// ---- The registry file

TEST(RegistryFile, AddsReplacesAndDeletesKeysAndValues) {
    RegKey hklm;
    hklm.ChildPath({"HARDWARE", "DEVICEMAP", "SERIALCOMM"}).SetString("\\Device\\Serial0", "COM1");
    hklm.ChildPath({"HARDWARE", "DEVICEMAP", "SERIALCOMM"}).SetString("\\Device\\Serial1", "COM2");
    hklm.ChildPath({"SYSTEM", "Gone", "Below"}).SetString("x", "y");
    ASSERT_TRUE(win32::ApplyRegistryFile(hklm, R"(REGEDIT4

; a comment
[HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM]
"\\Device\\Serial0"="COM7"
"\\Device\\Serial1"=-
"Quote\"d"="a \"b\" c"
"Num"=dword:0000002a
"Bin"=hex:01,02,\
  ff
"Multi"=hex(7):41,00,00,00
@="default"

[-HKEY_LOCAL_MACHINE\SYSTEM\Gone]
[hkey_local_machine\Enum\WDM_MODEM\Kind\0000]
"PORTNAME"="COM4"
)"));
    const RegKey* map = hklm.FindPath("hardware\\devicemap\\serialcomm");
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->Values().size(), 6u);
    EXPECT_EQ(map->Values()[0].name, "\\Device\\Serial0");
    EXPECT_EQ(map->Values()[1].name, "Quote\"d");
    EXPECT_EQ(StringValues(map)[0].second, "COM7");
    EXPECT_EQ(StringValues(map)[1].second, "a \"b\" c");
    EXPECT_EQ(map->FindValue("NUM")->type, REG_DWORD);
    EXPECT_EQ(map->FindValue("Num")->data, (std::vector<BYTE>{0x2a, 0, 0, 0}));
    EXPECT_EQ(map->FindValue("Bin")->type, REG_BINARY);
    EXPECT_EQ(map->FindValue("Bin")->data, (std::vector<BYTE>{1, 2, 0xff}));
    EXPECT_EQ(map->FindValue("Multi")->type, REG_MULTI_SZ);
    EXPECT_EQ(map->FindValue("")->type, REG_SZ);
    EXPECT_NE(hklm.FindPath("SYSTEM"), nullptr);
    EXPECT_EQ(hklm.FindPath("SYSTEM\\Gone"), nullptr);
    EXPECT_NE(hklm.FindPath("Enum\\WDM_MODEM\\Kind\\0000")->FindValue("PORTNAME"), nullptr);
}

TEST(RegistryFile, WithoutTheHeaderNothingIsTaken) {
    for (const char* text :
         {"", "\n\n", "[HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"x\"\n", "REGEDIT\n[HKEY_LOCAL_MACHINE\\A]\n",
          "regedit4\n[HKEY_LOCAL_MACHINE\\A]\n", "\x01\x02"}) {
        RegKey hklm;
        EXPECT_FALSE(win32::ApplyRegistryFile(hklm, text)) << text;
        EXPECT_TRUE(hklm.Subkeys().empty()) << text;
    }
}

TEST(RegistryFile, UnreadableLinesArePassedOverAndTheRestIsTaken) {
    struct Case {
        const char* line;
        const char* why;
    };
    const Case cases[] = {
        {"\"unterminated=\"x\"", "name without its closing quote"},
        {"\"v\"=\"unterminated", "data without its closing quote"},
        {"\"v\"=\"x\" trailing", "text after the data"},
        {"\"v\"=dword:123456789", "nine hex digits"},
        {"\"v\"=dword:", "no digits"},
        {"\"v\"=dword:12g4", "not a hex digit"},
        {"\"v\"=hex:1,zz", "not a hex byte"},
        {"\"v\"=hex:123", "three digits in a byte"},
        {"\"v\"=hex(:01", "type without its end"},
        {"\"v\"=hex(123456789abc):01", "type too long"},
        {"\"v\"", "no data"},
        {"\"v\"=", "empty data"},
        {"\"v\"=bogus:1", "unknown kind"},
        {"no quotes=\"x\"", "name not quoted"},
        {"=", "nothing but the sign"},
        {"\"", "one quote"},
        {"\\", "a lone backslash"},
    };
    for (const Case& c : cases) {
        RegKey hklm;
        std::string text = std::string("REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"before\"=\"1\"\n") + c.line +
                           "\n\"after\"=\"2\"\n";
        ASSERT_TRUE(win32::ApplyRegistryFile(hklm, text)) << c.why;
        const RegKey* k = hklm.FindPath("K");
        ASSERT_NE(k, nullptr) << c.why;
        EXPECT_EQ(k->FindValue("v"), nullptr) << c.why;
        EXPECT_NE(k->FindValue("before"), nullptr) << c.why;
        EXPECT_NE(k->FindValue("after"), nullptr) << c.why;
    }
}

TEST(RegistryFile, ValuesOfAKeyLineThatCannotBeReadAreNotTaken) {
    const char* keyLines[] = {
        "[HKEY_LOCAL_MACHINE\\A",
        "[HKEY_CURRENT_USER\\A]",
        "[HKEY_LOCAL_MACHINEX\\A]",
        "[HKEY_LOCAL_MACHINE\\A\\\\B]",
        "[\\A]",
        "[]",
        "[-]",
        "[HKEY_LOCAL_MACHINE\\A\\\\]",
    };
    for (const char* keyLine : keyLines) {
        RegKey hklm;
        std::string text = std::string("REGEDIT4\n") + keyLine + "\n\"v\"=\"x\"\n";
        ASSERT_TRUE(win32::ApplyRegistryFile(hklm, text)) << keyLine;
        EXPECT_EQ(hklm.FindPath("A"), nullptr) << keyLine;
        EXPECT_TRUE(hklm.Values().empty()) << keyLine;
    }
    RegKey hklm;
    std::string longName(256, 'n');
    ASSERT_TRUE(
        win32::ApplyRegistryFile(hklm, "REGEDIT4\n[HKEY_LOCAL_MACHINE\\" + longName + "]\n\"v\"=\"x\"\n"));
    EXPECT_TRUE(hklm.Subkeys().empty());
}

TEST(RegistryFile, DeletingTheRootKeepsIt) {
    RegKey hklm;
    hklm.Child("A");
    ASSERT_TRUE(win32::ApplyRegistryFile(
        hklm, "REGEDIT4\n[-HKEY_LOCAL_MACHINE]\n[-HKEY_LOCAL_MACHINE\\Missing\\X]\n"));
    EXPECT_NE(hklm.FindPath("A"), nullptr);
}

TEST(RegistryFile, Utf16FileWithItsMarkIsRead) {
    std::string utf8 =
        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"v\"=\"COM3\"\r\n";
    std::string utf16 = "\xFF\xFE";
    for (char c : utf8) {
        utf16 += c;
        utf16 += '\0';
    }
    RegKey hklm;
    ASSERT_TRUE(win32::ApplyRegistryFile(hklm, utf16));
    using Values = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(StringValues(hklm.FindPath("A")), (Values{{"v", "COM3"}}));
}

// The text without backslashes and blanks, line ends included.
std::string Squeezed(std::string s) {
    s.erase(
        std::remove_if(s.begin(), s.end(),
                       [](char c) { return c == '\\' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }),
        s.end());
    return s;
}

// Every key and value below `key` is named in the file's text: the reader makes up nothing. A
// backslash escapes a value name's next character, stands for itself or joins a line to the next,
// so names are looked for in the squeezed text.
void ExpectNamedInText(const RegKey& key, const std::string& text, int round) {
    const std::string squeezed = Squeezed(text);
    for (const auto& v : key.Values()) {
        // Not a literal put in front of the temporary: GCC 12 at -O3 takes that for a copy onto
        // itself (-Wrestrict).
        std::string named = v.name.empty() ? "@" : std::string("\"").append(Squeezed(v.name)).append("\"");
        EXPECT_NE(squeezed.find(named), std::string::npos) << "round " << round << ": value " << v.name;
    }
    for (const auto& sub : key.Subkeys()) {
        EXPECT_NE(text.find(sub->Name()), std::string::npos) << "round " << round << ": key " << sub->Name();
        ExpectNamedInText(*sub, text, round);
    }
}

// Whatever bytes the rest of a file holds, reading it ends normally, takes every key and value of
// the intact lines before the damage as they stand, and takes nothing the file does not name.
TEST(RegistryFile, DamagedFilesNeverBreakTheReader) {
    // The last intact key has no value of a name that the damaged part holds, so no value there
    // can stand in for one of its own.
    const std::string intact =
        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Kept\\One]\n@=\"Default1\"\n\"Count1\"=dword:00000010\n"
        "\"Bytes1\"=hex:01,02,\\\n 03\n[HKEY_LOCAL_MACHINE\\Kept\\Two]\n\"Port2\"=\"COM2\"\n";
    const std::string good =
        "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n\"\\\\Device\\\\VCP0\"=\"COM12\"\n"
        "\"x\"=hex(2):41,42,\\\n 43\n[-HKEY_LOCAL_MACHINE\\A\\B]\n@=dword:00000001\n";
    RegKey kept;
    ASSERT_TRUE(win32::ApplyRegistryFile(kept, intact));
    ASSERT_EQ(kept.FindPath("Kept\\One")->Values().size(), 3u);
    std::mt19937 rng(264);
    const char alphabet[] = "[]\\\"=-@:,;(){}x0fF \n\r\t\xff";
    for (int round = 0; round < 3000; ++round) {
        std::string damaged = good;
        int edits = 1 + static_cast<int>(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            size_t at = rng() % (damaged.size() + 1);
            switch (rng() % 3) {
                case 0:
                    damaged.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]);
                    break;
                case 1:
                    if (at < damaged.size()) damaged.erase(at, 1 + rng() % 4);
                    break;
                default:
                    if (at < damaged.size()) damaged[at] = static_cast<char>(rng());
            }
        }
        const std::string text = intact + damaged;
        RegKey hklm;
        ASSERT_TRUE(win32::ApplyRegistryFile(hklm, text)) << "round " << round;
        for (const char* path : {"Kept\\One", "Kept\\Two"}) {
            const RegKey* read = hklm.FindPath(path);
            ASSERT_NE(read, nullptr) << "round " << round << ": " << path;
            for (const auto& want : kept.FindPath(path)->Values()) {
                const win32::RegValue* got = read->FindValue(want.name);
                ASSERT_NE(got, nullptr) << "round " << round << ": " << path << " " << want.name;
                EXPECT_EQ(got->type, want.type) << "round " << round << ": " << want.name;
                EXPECT_EQ(got->data, want.data) << "round " << round << ": " << want.name;
            }
        }
        ExpectNamedInText(hklm, text, round);
    }
}

// ---- The calls and TRegistry

class RegistryCalls : public RegistryOverlay {
protected:
    void SetUp() override {
        RegistryOverlay::SetUp();
        Overlay(R"([HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM]
"\\Device\\Serial0"="COM1"
"\\Device\\LongerName1"="COM10"
"Number"=dword:00000007
"Empty"=""
"NoNul"=hex(1):43,4f,4d
"Cut"=hex(2):43,4f,4d,00,58

[HKEY_LOCAL_MACHINE\Enum\WDM_MODEM\b]
[HKEY_LOCAL_MACHINE\Enum\WDM_MODEM\A]
[HKEY_LOCAL_MACHINE\Enum\WDM_MODEM\c]
)");
    }
};

TEST_F(RegistryCalls, OpenIsReadOnlyAndTakesPathsFromTheKey) {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP", 0, KEY_SET_VALUE, &key),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "\\HARDWARE", 0, KEY_READ, &key), ERROR_BAD_PATHNAME);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\Missing", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "hardware\\devicemap\\", 0, KEY_READ, &key), ERROR_SUCCESS);
    HKEY map = nullptr;
    ASSERT_EQ(RegOpenKeyExA(key, "SERIALCOMM", 0, KEY_READ, &map), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    DWORD values = 0, maxName = 0;
    ASSERT_EQ(RegQueryInfoKeyA(map, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, &maxName,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(values, 6u);
    EXPECT_EQ(maxName, std::string("\\Device\\LongerName1").size());
    EXPECT_EQ(RegCloseKey(map), ERROR_SUCCESS);
}

TEST_F(RegistryCalls, NamesAndDataTooLongForTheBufferAskForMore) {
    HKEY map = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &map),
              ERROR_SUCCESS);
    char name[8];
    DWORD len = sizeof name;
    EXPECT_EQ(RegEnumValueA(map, 1, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    len = sizeof name;
    EXPECT_EQ(RegEnumValueA(map, 6, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    BYTE data[3];
    DWORD size = sizeof data, type = 0;
    EXPECT_EQ(RegQueryValueExA(map, "\\Device\\Serial0", nullptr, &type, data, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(RegQueryValueExA(map, "missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    RegCloseKey(map);
}

TEST_F(RegistryCalls, AnOpenKeyKeepsWhatItSawWhenTheFileChanges) {
    HKEY map = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &map),
              ERROR_SUCCESS);
    dir_.Write("overlay.reg", "REGEDIT4\n[-HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n");
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(map, "\\Device\\Serial0", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    RegCloseKey(map);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &map),
              ERROR_FILE_NOT_FOUND);
}

// The data of value "v" of key K, as an open from the root sees it now; "(none)" without one.
std::string ValueOfK() {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "K", 0, KEY_READ, &k) != ERROR_SUCCESS) return "(none)";
    char data[16] = {};
    DWORD size = sizeof data - 1;
    LONG r = RegQueryValueExA(k, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(k);
    return r == ERROR_SUCCESS ? std::string(data) : "(none)";
}

using RegistryFileReuse = RegistryOverlay;

// The data of value "v" of key K that a reading of the file gives; "(none)" without one.
std::string ValueOfK(const std::shared_ptr<const win32::RegistryEdits>& edits) {
    RegKey root;
    if (edits) win32::ApplyRegistryEdits(root, *edits);
    const RegKey* k = root.Find("K");
    const win32::RegValue* v = k != nullptr ? k->FindValue("v") : nullptr;
    return v != nullptr ? std::string(v->data.begin(), v->data.end() - 1) : "(none)";
}

timespec RealTimeIn(std::chrono::seconds from) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    now.tv_sec += from.count();
    return now;
}

timespec ChangeTime(const std::string& file) {
    struct stat st {};
    stat(file.c_str(), &st);
    return st.st_ctim;
}

// Writes the file anew with the same size and sets its modification time back, as cp -p, tar and
// touch -r leave a file. A kernel that stamps changes on a coarse clock can give a quick rewrite the
// change time of the change before it, as the reading it follows has seen; so the rewrite is made
// again until its change time differs, as it does once a step of the file clock has passed (and a
// file read within that step is not kept at all, see below).
void RewriteKeepingItsTime(TempDir& dir, const std::string& text) {
    const std::string file = (dir.Path() / "overlay.reg").string();
    const auto modified = fs::last_write_time(file);
    const auto size = fs::file_size(file);
    const timespec before = ChangeTime(file);
    timespec after{};
    do {
        dir.Write("overlay.reg", text);
        fs::last_write_time(file, modified);
        after = ChangeTime(file);
    } while (after.tv_sec == before.tv_sec && after.tv_nsec == before.tv_nsec);
    ASSERT_EQ(fs::file_size(file), size);
}

// A reading is kept while the file stays as it was, and the file is read again when its inode, size
// or either of its times shows a change: the change time shows a rewrite that put its
// modification time back.
TEST_F(RegistryFileReuse, AReadingIsKeptUntilTheFileChangesInAnyWay) {
    Overlay("[HKEY_LOCAL_MACHINE\\K]\n\"v\"=\"one\"\n");
    const std::string file = (dir_.Path() / "overlay.reg").string();
    // Read an hour after the file last changed: no later change can share its times.
    const timespec later = RealTimeIn(std::chrono::hours(1));
    win32::RegistryFileCache cache;
    const auto first = cache.Edits(file, later);
    ASSERT_EQ(ValueOfK(first), "one");
    EXPECT_EQ(cache.Edits(file, later), first) << "an unchanged file is not parsed again";

    RewriteKeepingItsTime(dir_, "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\K]\n\"v\"=\"two\"\n");
    EXPECT_EQ(ValueOfK(cache.Edits(file, later)), "two") << "same inode, size and modification time";

    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(1));
    dir_.Write("overlay.reg", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\K]\n\"v\"=\"three!\"\n");
    EXPECT_EQ(ValueOfK(cache.Edits(file, later)), "three!") << "a new size";

    const std::string other =
        dir_.Write("other.reg", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\K]\n\"v\"=\"four!!\"\n");
    fs::last_write_time(other, fs::last_write_time(file));
    fs::rename(other, file);
    EXPECT_EQ(ValueOfK(cache.Edits(file, later)), "four!!") << "a new inode";
}

// A reading is not kept while the file changed within a step of the file clock before it: a
// change within that step could leave every time as it was. The change time counts as well as
// the modification time, which a tool can set back.
TEST_F(RegistryFileReuse, AFileThatChangedJustBeforeItsReadingIsReadAgainEachTime) {
    Overlay("[HKEY_LOCAL_MACHINE\\K]\n\"v\"=\"one\"\n");
    const std::string file = (dir_.Path() / "overlay.reg").string();
    for (std::chrono::hours setBack : {std::chrono::hours(0), std::chrono::hours(1)}) {
        SCOPED_TRACE("modification time set back by " + std::to_string(setBack.count()) + " h just now");
        fs::last_write_time(file, fs::last_write_time(file) - setBack);
        win32::RegistryFileCache cache;
        const timespec now = RealTimeIn(std::chrono::seconds(0));
        const auto first = cache.Edits(file, now);
        ASSERT_EQ(ValueOfK(first), "one");
        EXPECT_NE(cache.Edits(file, now), first);
    }
}

// A file system's clock moves in steps (a second on some): a file rewritten with the same size
// in the step in which it was read keeps the time it had, and must be read again all the same.
TEST_F(RegistryFileReuse, AFileRewrittenInTheStepItWasReadInIsReadAgain) {
    Overlay("[HKEY_LOCAL_MACHINE\\K]\n\"v\"=\"one\"\n");
    const fs::path file = dir_.Path() / "overlay.reg";
    const auto written = fs::last_write_time(file);
    ASSERT_EQ(ValueOfK(), "one");
    dir_.Write("overlay.reg", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\K]\n\"v\"=\"two\"\n");
    fs::last_write_time(file, written);
    EXPECT_EQ(ValueOfK(), "two");
}

// A walk over many keys (the port list walks every PCI instance for every port) scans the devices
// once: opens from the root while a key is open share its view, and the next walk sees the change.
TEST_F(RegistryFileReuse, OpensWhileAKeyIsOpenShareItsViewAndTheNextWalkSeesChanges) {
    HKEY map = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &map),
              ERROR_SUCCESS);
    fs::create_symlink("/dev/null", dir_.Path() / "devices" / "com4");
    Overlay("[HKEY_LOCAL_MACHINE\\K]\n\"v\"=\"one\"\n");
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    TStringList names;
    ASSERT_TRUE(reg.OpenKeyReadOnly("HARDWARE\\DEVICEMAP\\SERIALCOMM"));
    reg.GetValueNames(&names);
    EXPECT_EQ(names.Count(), 0);
    EXPECT_FALSE(reg.KeyExists("\\K"));
    reg.CloseKey();
    RegCloseKey(map);

    ASSERT_TRUE(reg.OpenKeyReadOnly("HARDWARE\\DEVICEMAP\\SERIALCOMM"));
    reg.GetValueNames(&names);
    EXPECT_EQ(names.Count(), 1);
    EXPECT_EQ(reg.ReadString("\\Device\\Serial0"), "COM4");
    EXPECT_TRUE(reg.KeyExists("\\K"));
}

TEST_F(RegistryCalls, AnUnreadableOrOversizedFileIsNoOverlay) {
    for (const char* file : {"/nonexistent/file.reg", "/dev/zero", "/"}) {
        registry_.Set(file);
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKeyReadOnly("HARDWARE\\DEVICEMAP\\SERIALCOMM")) << file;
        TStringList names;
        reg.GetValueNames(&names);
        EXPECT_EQ(names.Count(), 0) << file;
    }
}

TEST_F(RegistryCalls, TRegistryReadsStringsAndRefusesOtherTypes) {
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKeyReadOnly("HARDWARE\\DEVICEMAP\\SERIALCOMM"));
    TStringList names;
    reg.GetValueNames(&names);
    ASSERT_EQ(names.Count(), 6);
    EXPECT_EQ(names[0], "\\Device\\Serial0");
    EXPECT_EQ(names[5], "Cut");
    EXPECT_EQ(reg.ReadString("\\DEVICE\\serial0"), "COM1");
    EXPECT_EQ(reg.ReadString("Empty"), "");
    EXPECT_EQ(reg.ReadString("NoNul"), "COM");
    EXPECT_EQ(reg.ReadString("Cut"), "COM");
    EXPECT_EQ(reg.ReadString("Missing"), "");
    EXPECT_TRUE(reg.ValueExists("number"));
    EXPECT_FALSE(reg.ValueExists("Missing"));
    EXPECT_THROW(reg.ReadString("Number"), ERegistryException);
}

TEST_F(RegistryCalls, TRegistryOpensRelativeToTheOpenKeyAndListsSubkeysInOrder) {
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKeyReadOnly("Enum"));
    EXPECT_TRUE(reg.KeyExists("WDM_MODEM"));
    ASSERT_TRUE(reg.OpenKeyReadOnly("WDM_MODEM"));
    EXPECT_EQ(reg.CurrentPath(), "Enum\\WDM_MODEM");
    TStringList kinds;
    reg.GetKeyNames(&kinds);
    ASSERT_EQ(kinds.Count(), 3);
    EXPECT_EQ(kinds[0], "A");
    EXPECT_EQ(kinds[1], "b");
    EXPECT_EQ(kinds[2], "c");
    EXPECT_FALSE(reg.OpenKeyReadOnly("HARDWARE"));
    EXPECT_TRUE(reg.OpenKeyReadOnly("\\HARDWARE"));
    reg.CloseKey();
    EXPECT_TRUE(reg.OpenKeyReadOnly("HARDWARE"));
    reg.CloseKey();
    reg.GetKeyNames(&kinds);
    EXPECT_EQ(kinds.Count(), 0);
    EXPECT_EQ(reg.ReadString("x"), "");
}

}  // namespace
