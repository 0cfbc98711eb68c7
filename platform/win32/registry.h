// The registry of the Windows stand-in: HKEY_LOCAL_MACHINE as a read-only view. The serial device
// map and the PCI serial ports come from the DOS-device namespace (devices.h) and the kernel's
// sysfs, and a registry file in the REGEDIT4 text format named by $KRB264_REGISTRY is laid over
// them (tests, and machines whose ports need other names). An open from the root makes the view
// afresh, except while a key of the last view is still open: then it opens in that view, so a
// walk over many keys sees one registry and scans the devices once. The file is parsed again only
// when its name, inode, size, modification or change time has changed. Keys and values of an open
// key stay as they were when the key was opened.
#pragma once
#include <sys/types.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win32/devices.h"
#include "win32/kernel.h"
#include "win32/types.h"

struct HKEY__;
using HKEY = HKEY__*;

inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002));

constexpr DWORD KEY_QUERY_VALUE = 0x0001;
constexpr DWORD KEY_SET_VALUE = 0x0002;
constexpr DWORD KEY_CREATE_SUB_KEY = 0x0004;
constexpr DWORD KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr DWORD KEY_NOTIFY = 0x0010;
constexpr DWORD KEY_READ = 0x20019;
constexpr DWORD KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

constexpr LONG ERROR_BAD_PATHNAME = 161;
constexpr LONG ERROR_MORE_DATA = 234;
constexpr LONG ERROR_NO_MORE_ITEMS = 259;

// Results are Windows error codes (ERROR_SUCCESS 0). Name lengths are counted in characters
// without the terminating NUL on output, and as buffer sizes with it on input. Asking for any
// right to change the registry gives ERROR_ACCESS_DENIED: nothing here can be written.
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, DWORD samDesired, HKEY* result);
LONG RegCloseKey(HKEY key);
LONG RegQueryInfoKeyA(HKEY key, LPSTR cls, LPDWORD clsLen, LPDWORD reserved, LPDWORD subKeys,
                      LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen,
                      LPDWORD maxValueLen, LPDWORD securityDescriptor, void* lastWriteTime);
LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLen, LPDWORD reserved, LPSTR cls,
                   LPDWORD clsLen, void* lastWriteTime);
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLen, LPDWORD reserved, LPDWORD type,
                   BYTE* data, LPDWORD dataLen);
LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, BYTE* data,
                      LPDWORD dataLen);

namespace win32 {

struct RegValue {
    std::string name;  // empty: the key's default value
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// A key of the view. Names compare without regard to the case of ASCII letters, as on Windows;
// subkeys enumerate in that order, values in the order they were set.
class RegKey {
public:
    explicit RegKey(std::string name = {}) : name_(std::move(name)) {}
    const std::string& Name() const { return name_; }
    const std::vector<std::unique_ptr<RegKey>>& Subkeys() const { return subkeys_; }
    const std::vector<RegValue>& Values() const { return values_; }

    const RegKey* Find(std::string_view name) const;
    // The key at a path of names separated by backslashes below this one, or nullptr.
    const RegKey* FindPath(std::string_view path) const;
    const RegValue* FindValue(std::string_view name) const;
    // The named subkey, made when missing.
    RegKey& Child(std::string_view name);
    RegKey& ChildPath(const std::vector<std::string>& names);
    void SetValue(RegValue value);
    void SetString(std::string_view name, std::string_view text);
    void DeleteValue(std::string_view name);
    void DeleteChild(std::string_view name);
    // Deletes the key at the path below this one, with everything below it, when it exists.
    void DeletePath(const std::vector<std::string>& names);

private:
    using SubkeyList = std::vector<std::unique_ptr<RegKey>>;
    // Where a subkey of that name is, or would go.
    SubkeyList::const_iterator Position(std::string_view name) const;

    std::string name_;
    SubkeyList subkeys_;
    std::vector<RegValue> values_;
};

// What the machine's devices give HKEY_LOCAL_MACHINE, with sysfs read from sysClassTty:
// HARDWARE\DEVICEMAP\SERIALCOMM holds one value per device, named by the kernel driver behind it
// (\Device\USBSER000... for cdc_acm, \Device\VCP0... for ftdi_sio, \Device\Serial0... for every
// other device, pseudo-terminals included), with the port name "COMn" as its data; a UART on a
// PCI card also gets SYSTEM\CurrentControlSet\Enum\PCI\<VEN_&DEV_&SUBSYS_&REV_>\<slot&tty> with
// a "FriendlyName" of "PCI Serial Port (COMn)".
void SynthesizeRegistry(RegKey& localMachine, const std::vector<DosDevice>& devices,
                        const std::string& sysClassTty);

// One line of a registry file that changes the view: a key line (which makes the key and selects
// it for the value lines after it), a key deletion, or a value set or deleted in the selected key.
struct RegistryEdit {
    enum Op { SelectKey, DeleteKey, SetValue, DeleteValue } op = SelectKey;
    std::vector<std::string> key;  // the key's path below HKEY_LOCAL_MACHINE
    RegValue value;                // the value, or for a deletion its name alone
};
using RegistryEdits = std::vector<RegistryEdit>;

// Reads a registry file: keys and values are added or replaced, "[-KEY]" deletes a key with
// everything below it, "name"=- deletes a value. Only keys under HKEY_LOCAL_MACHINE are taken. The
// file must begin with "REGEDIT4" (or "Windows Registry Editor Version 5.00"; UTF-16 text with its
// byte-order mark is read too); otherwise nothing is taken and there is no result. A line that
// cannot be read is passed over, and so are the values of a key line that cannot be.
std::optional<RegistryEdits> ParseRegistryFile(std::string_view text);
void ApplyRegistryEdits(RegKey& localMachine, const RegistryEdits& edits);
// Both at once; false when the file is no registry file.
bool ApplyRegistryFile(RegKey& localMachine, std::string_view text);

// The edits of a registry file, kept from one reading to the next while the file stays as it was:
// every walk over the registry starts a new view, and an unchanged file need not be parsed again.
// The file is known by its name, inode, size, modification time and change time; the change time
// is the kernel's own, which no tool sets back (cp -p, tar and touch -r restore the other). A
// reading is kept only when the file had not changed for a step of the file system's clock
// before it: a file changed in the step in which it was read may change again in that step and
// keep its times.
class RegistryFileCache {
public:
    // The edits of the file as read at `readAt` (the real time); none when it is missing, no regular
    // file, too large to be a hand-written file, or no registry file.
    std::shared_ptr<const RegistryEdits> Edits(const std::string& file, const timespec& readAt);

private:
    std::string name_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    off_t size_ = 0;
    timespec modified_{};
    timespec changed_{};
    std::shared_ptr<const RegistryEdits> edits_;
    bool settled_ = false;
};

// The view as an open from the root sees it now: synthesized, then the file of $KRB264_REGISTRY
// (or the view of the keys still open).
std::shared_ptr<const RegKey> LocalMachineView();

}  // namespace win32
