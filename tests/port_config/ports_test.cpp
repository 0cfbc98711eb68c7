// The COM port list of the Configuration dialog, from serial device maps laid over the registry.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "U_Config.h"
#include "registry_overlay.h"
#include "win32/devices.h"

namespace {

using Map = std::vector<std::pair<std::string, std::string>>;
using List = std::vector<std::string>;

// A test name made of a text's letters and digits.
std::string LettersAndDigits(const char* text) {
    // Builds a test name by keeping only the letters and digits of the text, since gtest accepts
    // nothing else in a parameter's name. Each char is cast to unsigned char before isalnum,
    // because a negative char value is undefined there.
    std::string name;
    for (const char* p = text; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
    return name;
}

// The list is seeded with a stale entry that no expected list holds, so every case also checks
// that EnumComPorts drops what the list held before. The result is the list copied out in order.
List Listed() {
    TStringList list;
    list.Add("left over from before");
    EnumComPorts(&list);
    List out;
    for (int i = 0; i < list.Count(); ++i) out.push_back(list[i]);
    return out;
}

// One port list case. `what` both describes the case and gives its test name, `map` is laid in the
// order given, `more` is appended after the map in the same file, and `listed` is the exact
// expected list.
struct Case {
    const char* what;
    Map map;
    std::string more;  // further registry file text
    List listed;
};

// Three PCI instances: one whose friendly name holds COM31, one with no FriendlyName value, and
// one whose friendly name holds COM4. The cases using it expect COM4 to drop out while COM3 stays,
// so the match is on the whole port name.
const std::string kPci =
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\PCI\\VEN_8086&DEV_1C3D\\3&11583659&0&B3]\n"
    "\"FriendlyName\"=\"Intel(R) Active Management Technology - SOL (COM31)\"\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\PCI\\VEN_1415&DEV_C158\\4&2&0&00E1]\n"
    "\"DeviceDesc\"=\"no friendly name here\"\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\PCI\\VEN_1415&DEV_C158\\4&2&0&01E1]\n"
    "\"FriendlyName\"=\"PCI Serial Port (COM4)\"\n";
// One modem names its port in lower case, so the case expecting COM6 to stay shows that only the
// exactly spelt COM7 is matched.
const std::string kModem =
    "[HKEY_LOCAL_MACHINE\\Enum\\WDM_MODEM\\Kind\\0000]\n"
    "\"PORTNAME\"=\"com6\"\n"
    "[HKEY_LOCAL_MACHINE\\Enum\\WDM_MODEM\\Kind\\0001]\n"
    "\"PORTNAME\"=\"COM7\"\n";

// gtest prints a Case parameter through this overload, so a failing case shows its description.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class PortList : public RegistryOverlay, public ::testing::WithParamInterface<Case> {};

TEST_P(PortList, ListsWhatTheSerialDeviceMapSays) {
    const Case& c = GetParam();
    // `more` lands after the map's key in one file. Its key lines can add a non-string value to
    // the map, delete the whole map, or add PCI and modem keys.
    SerialMap(c.map, c.more);
    EXPECT_EQ(Listed(), c.listed);
}

// Every description must reduce to a distinct name under LettersAndDigits, or gtest rejects the
// suite.
INSTANTIATE_TEST_SUITE_P(
    Maps, PortList,
    ::testing::Values(
        Case{"USB units labelled by their driver's name, in port order",
             {{"\\Device\\VCP0", "COM12"}, {"\\Device\\USBSER000", "COM5"}, {"\\Device\\Serial0", "COM1"}},
             "",
             {"COM1", "COM5   (QIX-30)", "COM12   (QIX-32)"}},
        Case{"numeric order, not text order",
             {{"\\Device\\Serial3", "COM100"},
              {"\\Device\\Serial0", "COM10"},
              {"\\Device\\Serial1", "COM99"},
              {"\\Device\\Serial2", "COM2"}},
             "",
             {"COM2", "COM10", "COM99", "COM100"}},
        Case{"value names that are no serial device",
             {{"\\Device\\Modem0", "COM1"},
              {"\\Device\\mOdEm1", "COM2"},
              {"COM", "COM3"},
              {"\\Device\\", "COM4"},
              {"\\DEVICE\\Serial5", "COM5"},
              {"com6", "COM6"},
              {"Serial7", "COM7"},
              {"COM8", "COM8"},
              {"\\Device\\Serial9", "COM9"}},
             "",
             {"COM8", "COM9"}},
        Case{"data that is no COM port of 0 to 999",
             {{"\\Device\\Serial0", "com3"},
              {"\\Device\\Serial1", "COM"},
              {"\\Device\\Serial2", "LPT1"},
              {"\\Device\\Serial3", ""},
              {"\\Device\\Serial4", "COMx"},
              {"\\Device\\Serial5", "COM5 "},
              {"\\Device\\Serial6", "COM1000"},
              {"\\Device\\Serial7", "COM-1"},
              {"\\Device\\Serial8", "COM0"},
              {"\\Device\\Serial9", "COM999"}},
             "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n\"\\\\Device\\\\Serial10\"=dword:"
             "00000003\n",
             {"COM0", "COM999"}},
        Case{"a PCI device's port is left out, COM31 does not take COM3 with it",
             {{"\\Device\\Serial0", "COM3"}, {"\\Device\\Serial1", "COM4"}, {"\\Device\\Serial2", "COM31"}},
             kPci,
             {"COM3"}},
        Case{"a friendly name that is no string ends the handling of every port walked past it",
             {{"\\Device\\Serial0", "COM1"}, {"\\Device\\Serial1", "COM2"}},
             "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\PCI\\VEN_1\\A]\n"
             "\"FriendlyName\"=dword:00000001\n",
             {}},
        Case{"a modem's port is left out, matched exactly",
             {{"\\Device\\Serial0", "COM6"}, {"\\Device\\Serial1", "COM7"}},
             kModem,
             {"COM6"}},
        Case{"a modem on COM31 or COM4 does not take COM3 or COM41 with it",
             {{"\\Device\\Serial0", "COM3"},
              {"\\Device\\Serial1", "COM31"},
              {"\\Device\\Serial2", "COM4"},
              {"\\Device\\Serial3", "COM41"}},
             "[HKEY_LOCAL_MACHINE\\Enum\\WDM_MODEM\\Kind\\0000]\n\"PORTNAME\"=\"COM31\"\n"
             "[HKEY_LOCAL_MACHINE\\Enum\\WDM_MODEM\\Kind\\0001]\n\"PORTNAME\"=\"COM4\"\n",
             {"COM3", "COM41"}},
        Case{"a name with both USB drivers gets the QIX-30 label; the data plays no part",
             {{"\\Device\\VCP0\\Device\\USBSER000", "COM2"}, {"\\Device\\Serial1", "COM3"}},
             "",
             {"COM2   (QIX-30)", "COM3"}},
        Case{"two names for one port both stay, the unlabelled one first",
             {{"\\Device\\USBSER000", "COM4"}, {"\\Device\\Serial0", "COM4"}},
             "",
             {"COM4", "COM4   (QIX-30)"}},
        Case{"an empty map", {}, "", {}},
        Case{"a missing map",
             {{"\\Device\\Serial0", "COM1"}},
             "[-HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP]\n",
             {}}),
    [](const ::testing::TestParamInfo<Case>& info) { return LettersAndDigits(info.param.what); });

// Each parameter pairs a value name with whether IsSerialDeviceName takes it.
class SerialNames : public ::testing::TestWithParam<std::pair<const char*, bool>> {};

TEST_P(SerialNames, TakesNamesBeginningWithAPrefixAndWithoutModem) {
    EXPECT_EQ(IsSerialDeviceName(GetParam().first), GetParam().second) << GetParam().first;
}

INSTANTIATE_TEST_SUITE_P(Names, SerialNames,
                         ::testing::Values(std::pair{"COM1", true}, std::pair{"\\Device\\Serial0", true},
                                           std::pair{"COM", false}, std::pair{"\\Device\\", false},
                                           std::pair{"Com1", false}, std::pair{"\\device\\Serial0", false},
                                           std::pair{"\\Device\\ModemX", false}, std::pair{"COMMODEM", false},
                                           std::pair{"", false}, std::pair{"Serial0", false}),
                         [](const ::testing::TestParamInfo<std::pair<const char*, bool>>& info) {
                             // The empty value name would give an empty test name, so it is called
                             // "Empty". The suffix keeps the names distinct whether or not the
                             // name is taken.
                             const std::string name = LettersAndDigits(info.param.first);
                             return (name.empty() ? "Empty" : name) +
                                    (info.param.second ? "_Taken" : "_NotTaken");
                         });

// A port is named "COM" and 0 to 999 in plain decimal; every other form would be listed under a
// number that opens another port or none.
struct PortName {
    // `name` is the port's name as written; `isPort` tells whether it must be listed.
    std::string name;
    bool isPort;
};

// The names that are taken already run in numeric order (0, 7, 10, 999), so the expected lists
// below can keep this order.
const std::vector<PortName> kPortNames = {
    {"COM0", true},
    {"COM7", true},
    {"COM10", true},
    {"COM999", true},
    {"COM05", false},
    {"COM00000008", false},
    {"COM+0009", false},
    {"COM-1", false},
    {"COM 4", false},
    {"COM$A", false},
    {"COM0x1", false},
    {"COM1000", false},
    {"COM" + std::string(250, '0'), false},
};

using PortNames = RegistryOverlay;

TEST_F(PortNames, RegistryDataIsListedOnlyAsComAndAPlainNumber) {
    Map map;
    List ports;
    for (const PortName& p : kPortNames) {
        // Value names are numbered by the map's size so far, giving Serial0 to Serial12 with no
        // duplicate. Serial99 below cannot clash with them.
        map.push_back({"\\Device\\Serial" + std::to_string(map.size()), p.name});
        if (p.isPort) ports.push_back(p.name);
    }
    // The 200000 zeros never appear in `ports`, so data this long is expected to be left out
    // rather than listed.
    map.push_back({"\\Device\\Serial99", "COM" + std::string(200000, '0')});
    SerialMap(map);
    EXPECT_EQ(Listed(), ports);
}

TEST_F(PortNames, DeviceFolderMapsOnlyComAndAPlainNumber) {
    namespace fs = std::filesystem;
    List ports;
    for (const PortName& p : kPortNames) {
        // The device folder is looked up by lower-case link names, so "COM05" becomes the entry
        // "com05". Every link points at /dev/null, which leaves the name as the only thing that
        // differs.
        std::string entry = "com" + p.name.substr(3);
        fs::create_symlink("/dev/null", dir_.Path() / "devices" / entry);
        if (p.isPort) ports.push_back(p.name);
    }
    EXPECT_EQ(Listed(), ports);
    for (const PortName& p : kPortNames) {
        SCOPED_TRACE(p.name);
        // A rejected name must resolve to nothing even though its link exists, so the port list
        // and resolution agree on which names count.
        EXPECT_EQ(win32::ResolveDosDevice(p.name), p.isPort ? "/dev/null" : "");
    }
}

using PortClass = RegistryOverlay;

// COM4 matches both a PCI friendly name and a second modem kind. It is expected to give the same
// result as the modem-only COM7, not the PCI-only COM31, while COM3 matches neither.
TEST_F(PortClass, AModemMatchOutranksAPciMatch) {
    Overlay(kPci + kModem + "[HKEY_LOCAL_MACHINE\\Enum\\WDM_MODEM\\Other\\0000]\n\"PORTNAME\"=\"COM4\"\n");
    EXPECT_EQ(ClassifyPort("COM4"), 6);
    EXPECT_EQ(ClassifyPort("COM7"), 6);
    EXPECT_EQ(ClassifyPort("COM31"), 5);
    EXPECT_EQ(ClassifyPort("COM3"), -1);
    // `found` starts non-empty, so each lookup is shown to overwrite it. It becomes empty when no
    // instance matches or the key path does not exist.
    String found = "stale";
    FindPciPortName("SYSTEM\\CurrentControlSet\\Enum\\PCI", "COM4", found);
    EXPECT_EQ(found, "PCI Serial Port (COM4)");
    FindModemPortName("Enum\\WDM_MODEM", "COM3", found);
    EXPECT_EQ(found, "");
    FindPciPortName("SYSTEM\\Missing", "COM4", found);
    EXPECT_EQ(found, "");
}

// A machine's own device folder, with no registry file: ports named by the folder's links, each
// once; entries spelt other than in lower case, and links to anything but a character device, are none.
TEST_F(PortClass, DeviceFolderPortsAreListedWithoutARegistryFile) {
    namespace fs = std::filesystem;
    // Only com2 and com7 link to a character device under a lower-case name. com5 links to a
    // folder, com6 to a regular file, com3 to nothing, and COM7, Com7 and COM4 are spelt in other
    // cases. COM2 is expected first although its link is made after com7's.
    fs::path devices = dir_.Path() / "devices";
    fs::create_symlink(dir_.Path(), devices / "com5");
    fs::create_symlink(dir_.Write("file", "not a device"), devices / "com6");
    fs::create_symlink("/dev/null", devices / "com7");
    fs::create_symlink("/dev/null", devices / "com2");
    fs::create_symlink("/dev/zero", devices / "COM7");
    fs::create_symlink("/dev/zero", devices / "Com7");
    fs::create_symlink("/dev/zero", devices / "COM4");
    fs::create_symlink("/nonexistent/tty", devices / "com3");
    EXPECT_EQ(Listed(), (List{"COM2", "COM7"}));
    EXPECT_EQ(win32::ResolveDosDevice("COM7"), "/dev/null");
    // The overlay names no serial map of its own, yet the folder's ports are still listed. A modem
    // claiming COM7 drops that port from the next listing.
    Overlay("[HKEY_LOCAL_MACHINE\\Enum\\WDM_MODEM\\Kind\\0000]\n\"PORTNAME\"=\"COM7\"\n");
    EXPECT_EQ(Listed(), (List{"COM2"}));
}

}  // namespace
