// The COM ports that the registry's serial device map names, less those of PCI devices and
// modems, labelled for the two USB units the radio is used with and ordered by port number.
#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>

#include "U_Config.h"
#include "vcl/registry.h"

const char* const SerialNamePrefixes[2] = {"COM", "\\Device\\"};

namespace {

const char* const kSerialCommKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
const char* const kPciKey = "SYSTEM\\CurrentControlSet\\Enum\\PCI";
const char* const kModemKey = "Enum\\WDM_MODEM";
const char* const kQix30Label = "   (QIX-30)";
const char* const kQix32Label = "   (QIX-32)";

// The three-digit sort key in front of each work entry, for port numbers 0 to 999.
constexpr std::size_t kSortKeyLength = 3;

std::unique_ptr<TRegistry> LocalMachineReader() {
    auto reg = std::make_unique<TRegistry>();
    reg->SetRootKey(HKEY_LOCAL_MACHINE);
    return reg;
}

// Walks the device kinds below KeyPath and the device instances below each, and returns the
// first instance value named ValueName that matches; empty when none does. Keys that do not
// open are passed over.
String FindInstanceValue(const String& KeyPath, const String& ValueName,
                         const std::function<bool(const String&)>& Matches) {
    auto reg = LocalMachineReader();
    TStringList kinds, instances;
    reg->CloseKey();
    if (!reg->OpenKeyReadOnly(KeyPath)) {
        reg->CloseKey();
        return {};
    }
    reg->GetKeyNames(&kinds);
    for (int k = 0; k < kinds.Count(); ++k) {
        reg->CloseKey();
        if (!reg->OpenKeyReadOnly(KeyPath + "\\" + kinds[k])) continue;
        reg->GetKeyNames(&instances);
        for (int i = 0; i < instances.Count(); ++i) {
            reg->CloseKey();
            if (reg->OpenKeyReadOnly(KeyPath + "\\" + kinds[k] + "\\" + instances[i]) &&
                reg->ValueExists(ValueName)) {
                String value = reg->ReadString(ValueName);
                if (Matches(value)) return value;
            }
        }
    }
    reg->CloseKey();
    return {};
}

// The port number of a port name: "COM" and 0 to 999 in plain decimal, the only form that names
// the port it opens (COM05 or COM+5 do not open COM5). The dialog reads the number back from the
// entry's text, so an entry in any other form would hand it a port that is not the one listed.
bool PortNumberOf(const String& port, std::int32_t& number) {
    std::string_view digits = std::string_view(port).substr(3);
    if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0') ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    number = StrToInt(digits);
    return true;
}

String Upper(String s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The work entry of one value of the map, or nothing for a value that is not listed. Raises
// for a value that is not a string.
bool WorkEntry(TRegistry& reg, const String& valueName, String& entry) {
    String port = reg.ReadString(valueName);
    if (port.empty() || port.compare(0, 3, "COM") != 0) return false;
    std::int32_t kind = ClassifyPort(port);
    if (kind == 5 || kind == 6) return false;
    std::int32_t number = 0;
    if (!PortNumberOf(port, number)) return false;
    entry = Format("%*.*d%s", 3, 3, number, port.c_str());
    if (valueName.find("\\Device\\USBSER") != String::npos)
        entry += kQix30Label;
    else if (valueName.find("\\Device\\VCP") != String::npos)
        entry += kQix32Label;
    return true;
}

}  // namespace

bool IsSerialDeviceName(const String& ValueName) {
    if (Upper(ValueName).find("MODEM") != String::npos) return false;
    for (const char* prefix : SerialNamePrefixes) {
        String p = prefix;
        if (ValueName.size() > p.size() && ValueName.compare(0, p.size(), p) == 0) return true;
    }
    return false;
}

void FindPciPortName(const String& KeyPath, const String& PortName, String& Output) {
    String pattern = "(" + PortName + ")";
    Output = FindInstanceValue(KeyPath, "FriendlyName",
                               [&](const String& name) { return name.find(pattern) != String::npos; });
}

void FindModemPortName(const String& KeyPath, const String& PortName, String& Output) {
    Output = FindInstanceValue(KeyPath, "PORTNAME", [&](const String& name) { return name == PortName; });
}

std::int32_t ClassifyPort(const String& PortName) {
    std::int32_t result = -1;
    String found;
    FindPciPortName(kPciKey, PortName, found);
    if (!found.empty()) result = 5;
    FindModemPortName(kModemKey, PortName, found);
    if (!found.empty()) result = 6;
    return result;
}

void EnumComPorts(TStrings* List) {
    List->Clear();
    auto reg = LocalMachineReader();
    TStringList valueNames, work;
    // The entries gathered so far reach the caller also when a failure cuts the walk short.
    auto handOut = [&] {
        if (work.Count() == 0) return;
        work.Sort();
        for (int i = 0; i < work.Count(); ++i) List->Add(work[i].substr(kSortKeyLength));
    };
    try {
        if (reg->OpenKeyReadOnly(kSerialCommKey)) {
            reg->GetValueNames(&valueNames);
            for (int i = 0; i < valueNames.Count(); ++i) {
                const String name = valueNames[i];
                if (!IsSerialDeviceName(name)) continue;
                try {
                    String entry;
                    if (WorkEntry(*reg, name, entry)) work.Add(entry);
                } catch (const std::exception&) {
                    // A value that cannot be read as a port leaves out its own entry only.
                }
            }
        }
    } catch (...) {
        handOut();
        throw;
    }
    handOut();
}
