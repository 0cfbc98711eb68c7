// The DOS-device namespace of the serial stand-in: which device path a name such as "COM3" stands
// for. Entries of a device folder (com1, com2, ...: "com" in lower case and 0 to 999 in plain
// decimal, no leading zero) are symbolic links to serial devices; other entries (COM1, com01), and
// entries that do not lead to a character device, are no ports. When $KRB264_DEVICES names a
// folder, that folder holds the namespace; when it names none, there are no ports at all. Unset (or
// empty), the user's folder holds it, and without that folder the serial devices present, less the
// kernel's console lines, are numbered COM1, COM2, ... in a fixed order.
#pragma once
#include <string>
#include <vector>

namespace win32 {

struct DosDevice {
    std::string name;  // "COM1", upper case
    std::string path;  // the device it stands for
};

// $KRB264_DEVICES when set (an empty value counts as unset), else $XDG_CONFIG_HOME/krb264/dosdevices,
// else ~/.config/krb264/dosdevices.
std::string DeviceFolder();
// Every name of the namespace with its device, in COM-number order; each number once. None when
// $KRB264_DEVICES names no folder, which the standard error is told once per process.
std::vector<DosDevice> ListDosDevices();
// The namespace without a folder: from a sysfs tty class folder, the real UARTs (ttyS with a UART
// type), then ttyUSB, then ttyACM, each in numeric order, as COM1, COM2, ...; the lines that the
// consoles file (in the format of /proc/consoles) names are left out.
std::vector<DosDevice> PresentSerialDevices(const std::string& sysClassTty, const std::string& consoles);
// The device path for a name (case-insensitive), or an empty string when it maps to nothing.
std::string ResolveDosDevice(const std::string& name);

// Test programs must never drive the machine's own serial devices (a radio may hang on one). With a
// guard set, a listing that would come from the machine itself (with $KRB264_DEVICES unset, the
// user's device folder or the devices present) is reported to the guard with what it would have
// read, and lists nothing. A null guard lets the listing through, as in the program.
using MachineDevicesGuard = void (*)(const std::string& reached);
void SetMachineDevicesGuard(MachineDevicesGuard guard);

}  // namespace win32
