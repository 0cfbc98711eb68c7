/*
 * Builds a read-only, in-memory HKEY_LOCAL_MACHINE and serves the Reg* calls from it. A RegKey
 * tree whose subkeys are kept sorted by case-insensitive name is filled from the tty devices seen
 * in sysfs, giving the SERIALCOMM map and PCI instance keys. A .reg file named by KRB264_REGISTRY
 * can then be parsed into a list of edits, cached by the file's identity, and replayed over the
 * tree. LocalMachineView shares one view for as long as any open handle holds it. Each handle is
 * an OpenKey record in a global set, and that record keeps its view alive until RegCloseKey.
 */
#include "win32/registry.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>

#include "win32/kernel.h"

namespace fs = std::filesystem;

namespace win32 {
namespace {

// Upper-cases ASCII letters only; every other byte, including non-ASCII, is compared as it stands.
char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Orders by folded unsigned bytes, then puts the shorter name first on a common prefix: "com1"
// against "COM10" ties over 4 bytes and gives -1. Position's binary search depends on this exact
// order.
int CompareNames(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        auto x = static_cast<unsigned char>(Fold(a[i])), y = static_cast<unsigned char>(Fold(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool SameName(std::string_view a, std::string_view b) { return CompareNames(a, b) == 0; }

// Windows refuses key names longer than this; the file reader does too.
constexpr size_t kMaxKeyNameLength = 255;
// Paths with more names than this are rejected by ForEachName.
constexpr size_t kMaxKeyDepth = 512;

// Hands each name of a key path to `take`, which returns false to stop; false when it stopped or
// when a name is empty (a doubled or leading backslash) or too long. A trailing backslash is
// allowed, as Windows allows it.
template <class Take>
bool ForEachName(std::string_view path, const Take& take) {
    // Only one trailing backslash is dropped. "A\\" (doubled) becomes "A\", which then yields an
    // empty second name and fails.
    if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
    // An empty path, or a lone backslash, names no key: this returns true without calling take, so
    // FindPath yields the starting key and SplitPath an empty list.
    if (path.empty()) return true;
    size_t start = 0;
    for (size_t depth = 1;; ++depth) {
        size_t end = path.find('\\', start);
        std::string_view part =
            path.substr(start, end == std::string_view::npos ? path.size() - start : end - start);
        // The checks run before take, so take never sees an invalid name. Names already handed
        // over stay taken, though.
        if (part.empty() || part.size() > kMaxKeyNameLength || depth > kMaxKeyDepth || !take(part))
            return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

// On false, names may still hold the parts read before the bad one, so callers must check the
// result.
bool SplitPath(std::string_view path, std::vector<std::string>& names) {
    names.clear();
    return ForEachName(path, [&](std::string_view name) {
        names.emplace_back(name);
        return true;
    });
}

}  // namespace

// ---- RegKey

// Subkeys are kept in name order, so a lookup halves its way there: the port list opens tens of
// thousands of keys below folders of hundreds.
RegKey::SubkeyList::const_iterator RegKey::Position(std::string_view name) const {
    // Needs subkeys_ sorted by CompareNames. Child inserts at this position, and both deletions
    // erase without reordering, so the order holds.
    return std::lower_bound(
        subkeys_.begin(), subkeys_.end(), name,
        [](const std::unique_ptr<RegKey>& k, std::string_view n) { return CompareNames(k->name_, n) < 0; });
}

const RegKey* RegKey::Find(std::string_view name) const {
    auto it = Position(name);
    // lower_bound gives the first name not less than the one sought, which may be a larger name or
    // the end, hence the equality check.
    return it != subkeys_.end() && SameName((*it)->name_, name) ? it->get() : nullptr;
}

const RegKey* RegKey::FindPath(std::string_view path) const {
    const RegKey* k = this;
    // Each step moves k to the child. A missing child makes take return false, which stops the
    // walk. A malformed path also gives nullptr.
    bool found = ForEachName(path, [&](std::string_view name) { return (k = k->Find(name)) != nullptr; });
    return found ? k : nullptr;
}

// A linear scan over values in the order they were first set. SetValue keeps names unique, so the
// first match is the only one.
const RegValue* RegKey::FindValue(std::string_view name) const {
    for (const auto& v : values_)
        if (SameName(v.name, name)) return &v;
    return nullptr;
}

// Returns an existing child under its stored spelling, so Child("com") finds "COM". Otherwise it
// creates the child.
RegKey& RegKey::Child(std::string_view name) {
    auto it = Position(name);
    if (it != subkeys_.end() && SameName((*it)->name_, name)) return **it;
    // Inserting at the lower_bound position keeps the list sorted; the returned iterator points at
    // the new key.
    return **subkeys_.insert(it, std::make_unique<RegKey>(std::string(name)));
}

// Creates every missing key along the way; an empty list returns this key.
RegKey& RegKey::ChildPath(const std::vector<std::string>& names) {
    RegKey* k = this;
    for (const auto& n : names) k = &k->Child(n);
    return *k;
}

// A match is replaced whole, its name's spelling included. A new name is appended, so enumeration
// follows first-set order.
void RegKey::SetValue(RegValue value) {
    for (auto& v : values_)
        if (SameName(v.name, value.name)) {
            v = std::move(value);
            return;
        }
    values_.push_back(std::move(value));
}

// Stores the text with a terminating NUL, so "COM1" takes 5 bytes.
void RegKey::SetString(std::string_view name, std::string_view text) {
    RegValue v{std::string(name), REG_SZ, std::vector<BYTE>(text.begin(), text.end())};
    v.data.push_back(0);
    SetValue(std::move(v));
}

// Removes every case-insensitive match; no match leaves the values unchanged.
void RegKey::DeleteValue(std::string_view name) {
    values_.erase(std::remove_if(values_.begin(), values_.end(),
                                 [&](const RegValue& v) { return SameName(v.name, name); }),
                  values_.end());
}

// Walks only keys that exist and never creates one. A missing intermediate key or an empty list
// does nothing.
void RegKey::DeletePath(const std::vector<std::string>& names) {
    RegKey* k = this;
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        auto it = std::find_if(k->subkeys_.begin(), k->subkeys_.end(), [&](const std::unique_ptr<RegKey>& c) {
            return SameName(c->name_, names[i]);
        });
        if (it == k->subkeys_.end()) return;
        k = it->get();
    }
    // The subkey is removed with its whole subtree, since each key owns its children.
    if (!names.empty()) k->DeleteChild(names.back());
}

// remove_if keeps the remaining keys in their relative order, so the sort order survives.
void RegKey::DeleteChild(std::string_view name) {
    subkeys_.erase(std::remove_if(subkeys_.begin(), subkeys_.end(),
                                  [&](const std::unique_ptr<RegKey>& k) { return SameName(k->name_, name); }),
                   subkeys_.end());
}

// ---- The view of the machine's devices

namespace {

// The file's first line without its newline; empty when the file cannot be read.
std::string ReadLine(const fs::path& p) {
    std::ifstream in(p);
    std::string s;
    std::getline(in, s);
    return s;
}

// The last component of the link's target, so a driver link yields the driver's name. Empty when
// the path is no link.
std::string LinkName(const fs::path& link) {
    std::error_code ec;
    fs::path target = fs::read_symlink(link, ec);
    return ec ? std::string() : target.filename().string();
}

enum class Kind { Other, CdcAcm, Ftdi };

// What sysfs tells of a tty: the driver family that names it, and the PCI function it sits on
// when it is a UART of a PCI card. Walks from the tty's device up towards the root; the first
// bus met decides, so a USB adapter (whose host controller is on PCI too) is never a PCI UART.
struct TtyInfo {
    Kind kind = Kind::Other;
    fs::path pciDevice;
};

// Empty, "." and ".." names are refused so the path cannot climb out of the tty folder. canonical
// resolves the device link to its real place, so parent_path walks the physical hierarchy. The
// walk is capped at 16 levels and at the root.
TtyInfo Inspect(const std::string& sysClassTty, const std::string& tty) {
    TtyInfo info;
    if (tty.empty() || tty == "." || tty == "..") return info;
    std::error_code ec;
    fs::path dev = fs::canonical(fs::path(sysClassTty) / tty / "device", ec);
    if (ec) return info;
    for (int depth = 0; depth < 16 && !dev.empty() && dev != dev.root_path();
         ++depth, dev = dev.parent_path()) {
        // At each level the driver is checked before the bus, so the serial interface carrying
        // cdc_acm or ftdi_sio is recognised before its USB bus ends the walk.
        std::string driver = LinkName(dev / "driver");
        if (driver == "cdc_acm") {
            info.kind = Kind::CdcAcm;
            return info;
        }
        if (driver == "ftdi_sio") {
            info.kind = Kind::Ftdi;
            return info;
        }
        std::string bus = LinkName(dev / "subsystem");
        // A USB bus reached without a known driver leaves the tty as Other with no PCI device.
        if (bus == "usb" || bus == "usb-serial") return info;
        if (bus == "pci") {
            info.pciDevice = dev;
            return info;
        }
    }
    return info;
}

// strtoul in base 16 accepts the leading 0x that these files carry. A missing file reads as 0.
unsigned long HexFile(const fs::path& p) { return std::strtoul(ReadLine(p).c_str(), nullptr, 16); }

// Builds a Windows-style hardware id. For example, vendor 0x1415, device 0xc158, subsystem device
// 0x0001, subsystem vendor 0x1415 and revision 0 give "VEN_1415&DEV_C158&SUBSYS_00011415&REV_00":
// the subsystem device comes before its vendor.
std::string PciDeviceKind(const fs::path& dev) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "VEN_%04lX&DEV_%04lX&SUBSYS_%04lX%04lX&REV_%02lX", HexFile(dev / "vendor"),
                  HexFile(dev / "device"), HexFile(dev / "subsystem_device"),
                  HexFile(dev / "subsystem_vendor"), HexFile(dev / "revision"));
    return buf;
}

}  // namespace

// Each device gets a SERIALCOMM value whose data is its DOS name. The value's name comes from a
// counter per kind, in list order: ttyACM0, ttyS0, ttyACM1 give USBSER000, Serial0 and USBSER001.
void SynthesizeRegistry(RegKey& localMachine, const std::vector<DosDevice>& devices,
                        const std::string& sysClassTty) {
    // Created even when there are no devices, so the key always exists.
    RegKey& map = localMachine.ChildPath({"HARDWARE", "DEVICEMAP", "SERIALCOMM"});
    int serial = 0, usbser = 0, vcp = 0;
    for (const DosDevice& d : devices) {
        std::string tty = fs::path(d.path).filename().string();
        TtyInfo info = Inspect(sysClassTty, tty);
        char name[40];
        switch (info.kind) {
            case Kind::CdcAcm:
                std::snprintf(name, sizeof name, "\\Device\\USBSER%03d", usbser++);
                break;
            case Kind::Ftdi:
                std::snprintf(name, sizeof name, "\\Device\\VCP%d", vcp++);
                break;
            case Kind::Other:
                std::snprintf(name, sizeof name, "\\Device\\Serial%d", serial++);
                break;
        }
        map.SetString(name, d.name);
        // A PCI UART also gets an instance key under its hardware id, named by the PCI function's
        // folder and the tty, such as "0000:03:00.0&ttyS4".
        if (!info.pciDevice.empty()) {
            RegKey& instance = localMachine.ChildPath({"SYSTEM", "CurrentControlSet", "Enum", "PCI",
                                                       PciDeviceKind(info.pciDevice),
                                                       info.pciDevice.filename().string() + "&" + tty});
            instance.SetString("FriendlyName", "PCI Serial Port (" + d.name + ")");
        }
    }
}

// ---- The registry file

namespace {

// UTF-16 text (with its byte-order mark) as UTF-8; other text as it is, less a UTF-8 mark.
std::string Narrow(std::string_view text) {
    // A UTF-8 mark is dropped. Text without the FF FE mark comes back unchanged, so big-endian
    // UTF-16 is not converted.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return std::string(text.substr(3));
    if (text.size() < 2 || text.substr(0, 2) != "\xFF\xFE") return std::string(text);
    std::string out;
    // A trailing odd byte is ignored. Each 16-bit unit becomes one to three bytes: 0x00E9 becomes
    // C3 A9. Each half of a surrogate pair becomes '?'.
    for (size_t i = 2; i + 1 < text.size(); i += 2) {
        unsigned cp = static_cast<unsigned char>(text[i]) | (static_cast<unsigned char>(text[i + 1]) << 8);
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = '?';  // surrogates: outside what the system's names use
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// A trailing CR is trimmed as well, so files with CRLF line ends parse the same.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A quoted string starting at s[pos] (the opening quote): \\ and \" are escapes. Moves pos past
// the closing quote; false when there is none.
bool QuotedString(std::string_view s, size_t& pos, std::string& out) {
    out.clear();
    if (pos >= s.size() || s[pos] != '"') return false;
    for (size_t i = pos + 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
            out += s[++i];
        } else if (c == '"') {
            pos = i + 1;
            return true;
        } else {
            out += c;
        }
    }
    return false;
}

// "hex:01,02" and "hex(7):41,00": bytes of one or two hex digits separated by commas.
bool HexBytes(std::string_view s, std::vector<BYTE>& out) {
    out.clear();
    s = Trim(s);
    if (s.empty()) return true;
    size_t i = 0;
    for (;;) {
        while (i < s.size() && s[i] == ' ') ++i;
        int hi = i < s.size() ? HexValue(s[i]) : -1;
        if (hi < 0) return false;
        int v = hi;
        ++i;
        if (i < s.size() && HexValue(s[i]) >= 0) v = v * 16 + HexValue(s[i++]);
        out.push_back(static_cast<BYTE>(v));
        while (i < s.size() && s[i] == ' ') ++i;
        if (i == s.size()) return true;
        if (s[i] != ',') return false;
        ++i;
        while (i < s.size() && s[i] == ' ') ++i;
        if (i == s.size()) return true;  // a trailing comma before a continuation
    }
}

// The data after '=': false when it is none of the forms of the file.
bool ValueData(std::string_view s, RegValue& v, bool& erase) {
    erase = false;
    s = Trim(s);
    if (s == "-") {
        erase = true;
        return true;
    }
    if (!s.empty() && s[0] == '"') {
        size_t pos = 0;
        std::string text;
        if (!QuotedString(s, pos, text) || !Trim(s.substr(pos)).empty()) return false;
        v.type = REG_SZ;
        v.data.assign(text.begin(), text.end());
        v.data.push_back(0);
        return true;
    }
    auto starts = [&](std::string_view p) {
        return s.size() >= p.size() && CompareNames(s.substr(0, p.size()), p) == 0;
    };
    if (starts("dword:")) {
        std::string_view digits = s.substr(6);
        // At most 8 hex digits. dword:0000012c is 300 and is stored little-endian as 2C 01 00 00.
        if (digits.empty() || digits.size() > 8) return false;
        DWORD d = 0;
        for (char c : digits) {
            int h = HexValue(c);
            if (h < 0) return false;
            d = (d << 4) | static_cast<DWORD>(h);
        }
        v.type = REG_DWORD;
        v.data = {static_cast<BYTE>(d), static_cast<BYTE>(d >> 8), static_cast<BYTE>(d >> 16),
                  static_cast<BYTE>(d >> 24)};
        return true;
    }
    if (starts("hex:")) {
        v.type = REG_BINARY;
        return HexBytes(s.substr(4), v.data);
    }
    if (starts("hex(")) {
        size_t close = s.find("):");
        // close == 4 means "hex():" with no type digits; close > 12 means more than 8. hex(2):
        // gives type 2.
        if (close == std::string_view::npos || close == 4 || close > 12) return false;
        DWORD type = 0;
        for (char c : s.substr(4, close - 4)) {
            int h = HexValue(c);
            if (h < 0) return false;
            type = (type << 4) | static_cast<DWORD>(h);
        }
        v.type = type;
        return HexBytes(s.substr(close + 2), v.data);
    }
    return false;
}

// Lines of the file, with hex data continued over a trailing backslash joined into one.
std::vector<std::string> LogicalLines(std::string_view text) {
    std::vector<std::string> lines;
    std::string pending;
    bool continuing = false;
    size_t start = 0;
    // The <= lets text ending in a newline produce a final empty line, and lets the last line be
    // read when there is no final newline.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = Trim(text.substr(start, end - start));
        start = end + 1;
        if (continuing) {
            pending += line;
        } else {
            pending.assign(line);
        }
        continuing = !pending.empty() && pending.back() == '\\' && pending.front() != '[';
        if (continuing) {
            pending.pop_back();
            // At the end of the text a pending continuation falls through and is kept, without its
            // backslash.
            if (start <= text.size()) continue;
        }
        lines.push_back(std::move(pending));
        pending.clear();
    }
    return lines;
}

constexpr std::string_view kLocalMachine = "HKEY_LOCAL_MACHINE";

}  // namespace

// The first non-empty line must be exactly one of the two headers; otherwise the result is
// nullopt. The result lists the edits in file order, possibly none. Keys outside
// HKEY_LOCAL_MACHINE are skipped together with their values.
std::optional<RegistryEdits> ParseRegistryFile(std::string_view fileText) {
    std::string text = Narrow(fileText);
    std::vector<std::string> lines = LogicalLines(text);
    size_t i = 0;
    while (i < lines.size() && lines[i].empty()) ++i;
    if (i == lines.size() || (lines[i] != "REGEDIT4" && lines[i] != "Windows Registry Editor Version 5.00"))
        return std::nullopt;
    RegistryEdits edits;
    bool inKey = false;  // values are taken only below a key line that could be read
    for (++i; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            inKey = false;
            // A '[' line without ']' still ends the previous key, so the values below it are
            // dropped.
            if (line.back() != ']') continue;
            std::string_view path = line.substr(1, line.size() - 2);
            bool remove = !path.empty() && path[0] == '-';
            if (remove) path.remove_prefix(1);
            if (path.size() < kLocalMachine.size() ||
                !SameName(path.substr(0, kLocalMachine.size()), kLocalMachine))
                continue;
            path.remove_prefix(kLocalMachine.size());
            // Rejects a root such as HKEY_LOCAL_MACHINEX that only shares the prefix.
            if (!path.empty() && path[0] != '\\') continue;  // another root that begins alike
            if (!path.empty()) path.remove_prefix(1);
            RegistryEdit edit;
            // A path with an empty or overlong name, or too many names, is skipped, and inKey
            // stays false.
            if (!SplitPath(path, edit.key)) continue;
            if (remove) {
                if (edit.key.empty()) continue;  // the root itself stays
                edit.op = RegistryEdit::DeleteKey;
            } else {
                edit.op = RegistryEdit::SelectKey;
                inKey = true;
            }
            edits.push_back(std::move(edit));
            continue;
        }
        if (!inKey) continue;
        RegistryEdit edit;
        size_t pos = 0;
        // '@' stands for the key's default value; its data is parsed as for a named value.
        if (line[0] == '@') {
            pos = 1;
        } else if (!QuotedString(line, pos, edit.value.name)) {
            continue;
        }
        std::string_view rest = Trim(line.substr(pos));
        if (rest.empty() || rest[0] != '=') continue;
        bool erase = false;
        // Malformed data skips only this line; the key stays selected for the lines that follow.
        if (!ValueData(rest.substr(1), edit.value, erase)) continue;
        edit.op = erase ? RegistryEdit::DeleteValue : RegistryEdit::SetValue;
        edits.push_back(std::move(edit));
    }
    return edits;
}

// SelectKey creates the key if needed. Value edits before any selection, or after a deletion, have
// no current key and are ignored.
void ApplyRegistryEdits(RegKey& localMachine, const RegistryEdits& edits) {
    RegKey* current = nullptr;
    for (const RegistryEdit& edit : edits) {
        switch (edit.op) {
            case RegistryEdit::SelectKey:
                current = &localMachine.ChildPath(edit.key);
                break;
            case RegistryEdit::DeleteKey:
                localMachine.DeletePath(edit.key);
                current = nullptr;
                break;
            case RegistryEdit::SetValue:
                if (current != nullptr) current->SetValue(edit.value);
                break;
            case RegistryEdit::DeleteValue:
                if (current != nullptr) current->DeleteValue(edit.value.name);
                break;
        }
    }
}

// Returns false and leaves the tree untouched when the text has no registry header.
bool ApplyRegistryFile(RegKey& localMachine, std::string_view fileText) {
    std::optional<RegistryEdits> edits = ParseRegistryFile(fileText);
    if (edits) ApplyRegistryEdits(localMachine, *edits);
    return edits.has_value();
}

namespace {

// A registry file larger than this is no hand-written overlay; it is not read at all.
constexpr std::uintmax_t kMaxRegistryFileSize = 4 * 1024 * 1024;
// Seconds: more than the coarsest step of a file system's clock.
constexpr time_t kFileClockStep = 2;

}  // namespace

// Returns nullptr for a missing, non-regular or oversized file, and for one that fails to parse; a
// failed parse is cached like a successful one. The cached edits are reused only when the file is
// settled and its identity, size and both times match.
std::shared_ptr<const RegistryEdits> RegistryFileCache::Edits(const std::string& file,
                                                              const timespec& readAt) {
    struct stat st {};
    if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uintmax_t>(st.st_size) > kMaxRegistryFileSize)
        return nullptr;
    auto same = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    if (settled_ && file == name_ && st.st_dev == device_ && st.st_ino == inode_ && st.st_size == size_ &&
        same(st.st_mtim, modified_) && same(st.st_ctim, changed_))
        return edits_;
    // Reads at most the size stat reported; a shorter read is cut to what actually arrived.
    std::ifstream in(file, std::ios::binary);
    std::string text(static_cast<size_t>(st.st_size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(std::max<std::streamsize>(0, in.gcount())));
    std::optional<RegistryEdits> edits = ParseRegistryFile(text);
    edits_ = edits ? std::make_shared<const RegistryEdits>(std::move(*edits)) : nullptr;
    name_ = file;
    device_ = st.st_dev;
    inode_ = st.st_ino;
    size_ = st.st_size;
    modified_ = st.st_mtim;
    changed_ = st.st_ctim;
    // Settled means the last change came more than two clock steps before the read. With mtime
    // 100, a read at 103 settles (100 < 101), but a read at 102 does not, so the next call reads
    // the file again.
    settled_ = std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec) < readAt.tv_sec - kFileClockStep;
    return edits_;
}

namespace {

// Guards g_overlayFile and g_liveView.
std::mutex g_viewLock;
RegistryFileCache g_overlayFile;
// The view that keys still open were opened in.
std::weak_ptr<const RegKey> g_liveView;

}  // namespace

// A new view scans the devices and reads the overlay again. Once no holder is left, the next call
// builds a fresh view.
std::shared_ptr<const RegKey> LocalMachineView() {
    std::lock_guard<std::mutex> lock(g_viewLock);
    // While a key of the last view is open, a walk is under way (the port list walks every PCI
    // and modem instance for every port): its opens from the root share that view rather than
    // scanning the devices again for each key.
    if (std::shared_ptr<const RegKey> live = g_liveView.lock()) return live;
    auto root = std::make_shared<RegKey>();
    SynthesizeRegistry(*root, ListDosDevices(), "/sys/class/tty");
    // The overlay is applied after synthesis, so it can change or delete the synthesized keys.
    if (const char* file = std::getenv("KRB264_REGISTRY"); file != nullptr && *file != '\0') {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        if (std::shared_ptr<const RegistryEdits> edits = g_overlayFile.Edits(file, now))
            ApplyRegistryEdits(*root, *edits);
    }
    // A weak reference: the view lives only as long as some handle or caller holds it.
    g_liveView = root;
    return root;
}

}  // namespace win32

// ---- The calls

namespace {

// An open handle is a pointer to one of these records.
struct OpenKey {
    std::shared_ptr<const win32::RegKey> view;  // keeps the key alive while it is open
    const win32::RegKey* key;
};

// The set of live handles. Resolve and RegCloseKey check membership, so an unknown or closed
// handle gives ERROR_INVALID_HANDLE.
std::mutex g_keysLock;
std::set<OpenKey*> g_openKeys;

bool IsPredefined(HKEY key) { return key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER; }

// The key behind a handle, with a view that stays valid while the caller uses it.
bool Resolve(HKEY key, std::shared_ptr<const win32::RegKey>& view, const win32::RegKey*& k) {
    if (key == HKEY_LOCAL_MACHINE) {
        view = win32::LocalMachineView();
        k = view.get();
        return true;
    }
    std::lock_guard<std::mutex> lock(g_keysLock);
    auto* open = reinterpret_cast<OpenKey*>(key);
    if (g_openKeys.count(open) == 0) return false;
    view = open->view;
    k = open->key;
    return true;
}

// Copies a name into a caller's buffer of *len characters including the NUL.
LONG CopyName(const std::string& name, LPSTR buf, LPDWORD len) {
    if (len == nullptr || buf == nullptr) return ERROR_INVALID_PARAMETER;
    if (name.size() + 1 > *len) {
        *len = static_cast<DWORD>(name.size());
        return ERROR_MORE_DATA;
    }
    std::memcpy(buf, name.c_str(), name.size() + 1);
    *len = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Copies value data as RegQueryValueEx does: the size alone when data is null.
LONG CopyData(const win32::RegValue& v, LPDWORD type, BYTE* data, LPDWORD dataLen) {
    if (type != nullptr) *type = v.type;
    if (dataLen == nullptr) return data == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    DWORD size = static_cast<DWORD>(v.data.size());
    if (data != nullptr) {
        if (*dataLen < size) {
            *dataLen = size;
            return ERROR_MORE_DATA;
        }
        if (size != 0) std::memcpy(data, v.data.data(), size);
    }
    *dataLen = size;
    return ERROR_SUCCESS;
}

// Asking for any of these rights fails the open, because the tree is read-only.
constexpr DWORD kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | 0x0020 /* KEY_CREATE_LINK */ |
                               0x00010000 /* DELETE */ | 0x00040000 /* WRITE_DAC */ |
                               0x00080000 /* WRITE_OWNER */;

}  // namespace

// subKey is relative to key. A null or empty subKey opens a new handle to the same key.
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, DWORD samDesired, HKEY* result) {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (samDesired & kWriteRights) return ERROR_ACCESS_DENIED;
    if (key == HKEY_CURRENT_USER) return ERROR_FILE_NOT_FOUND;  // the view has the machine's keys only
    std::shared_ptr<const win32::RegKey> view;
    const win32::RegKey* base = nullptr;
    if (!Resolve(key, view, base)) return ERROR_INVALID_HANDLE;
    std::string_view path = subKey != nullptr ? subKey : "";
    if (!path.empty() && path[0] == '\\') return ERROR_BAD_PATHNAME;
    const win32::RegKey* k = base->FindPath(path);
    if (k == nullptr) return ERROR_FILE_NOT_FOUND;
    // Allocated outside the lock and published only once it is complete.
    auto* open = new OpenKey{view, k};
    std::lock_guard<std::mutex> lock(g_keysLock);
    g_openKeys.insert(open);
    *result = reinterpret_cast<HKEY>(open);
    return ERROR_SUCCESS;
}

// Predefined keys always close successfully. Deleting the record drops its reference to the view,
// and the last close releases that view.
LONG RegCloseKey(HKEY key) {
    if (IsPredefined(key)) return ERROR_SUCCESS;
    auto* open = reinterpret_cast<OpenKey*>(key);
    {
        std::lock_guard<std::mutex> lock(g_keysLock);
        if (g_openKeys.erase(open) == 0) return ERROR_INVALID_HANDLE;
    }
    delete open;
    return ERROR_SUCCESS;
}

// Name lengths are given in characters without the NUL and data lengths in bytes; keys have no
// class here.
LONG RegQueryInfoKeyA(HKEY key, LPSTR cls, LPDWORD clsLen, LPDWORD, LPDWORD subKeys, LPDWORD maxSubKeyLen,
                      LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen, LPDWORD maxValueLen,
                      LPDWORD securityDescriptor, void*) {
    std::shared_ptr<const win32::RegKey> view;
    const win32::RegKey* k = nullptr;
    if (!Resolve(key, view, k)) return ERROR_INVALID_HANDLE;
    if (cls != nullptr && clsLen != nullptr && *clsLen > 0) cls[0] = '\0';
    if (clsLen != nullptr) *clsLen = 0;
    DWORD maxKey = 0, maxName = 0, maxData = 0;
    for (const auto& s : k->Subkeys()) maxKey = std::max(maxKey, static_cast<DWORD>(s->Name().size()));
    for (const auto& v : k->Values()) {
        maxName = std::max(maxName, static_cast<DWORD>(v.name.size()));
        maxData = std::max(maxData, static_cast<DWORD>(v.data.size()));
    }
    if (subKeys != nullptr) *subKeys = static_cast<DWORD>(k->Subkeys().size());
    if (maxSubKeyLen != nullptr) *maxSubKeyLen = maxKey;
    if (maxClassLen != nullptr) *maxClassLen = 0;
    if (values != nullptr) *values = static_cast<DWORD>(k->Values().size());
    if (maxValueNameLen != nullptr) *maxValueNameLen = maxName;
    if (maxValueLen != nullptr) *maxValueLen = maxData;
    if (securityDescriptor != nullptr) *securityDescriptor = 0;
    return ERROR_SUCCESS;
}

// The index runs over the sorted subkeys, so enumeration is in case-insensitive name order.
// Enumerating HKEY_LOCAL_MACHINE while no handle is open builds a fresh view on each call.
LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLen, LPDWORD, LPSTR cls, LPDWORD clsLen,
                   void*) {
    std::shared_ptr<const win32::RegKey> view;
    const win32::RegKey* k = nullptr;
    if (!Resolve(key, view, k)) return ERROR_INVALID_HANDLE;
    if (index >= k->Subkeys().size()) return ERROR_NO_MORE_ITEMS;
    if (cls != nullptr && clsLen != nullptr && *clsLen > 0) cls[0] = '\0';
    if (clsLen != nullptr) *clsLen = 0;
    return CopyName(k->Subkeys()[index]->Name(), name, nameLen);
}

// Values are enumerated in first-set order. A failure to copy the name returns before any data is
// copied.
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLen, LPDWORD, LPDWORD type, BYTE* data,
                   LPDWORD dataLen) {
    std::shared_ptr<const win32::RegKey> view;
    const win32::RegKey* k = nullptr;
    if (!Resolve(key, view, k)) return ERROR_INVALID_HANDLE;
    if (index >= k->Values().size()) return ERROR_NO_MORE_ITEMS;
    const win32::RegValue& v = k->Values()[index];
    LONG r = CopyName(v.name, name, nameLen);
    if (r != ERROR_SUCCESS) return r;
    return CopyData(v, type, data, dataLen);
}

// A null name looks up the value stored under the empty name; the match is case-insensitive.
LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, BYTE* data, LPDWORD dataLen) {
    std::shared_ptr<const win32::RegKey> view;
    const win32::RegKey* k = nullptr;
    if (!Resolve(key, view, k)) return ERROR_INVALID_HANDLE;
    const win32::RegValue* v = k->FindValue(valueName != nullptr ? valueName : "");
    if (v == nullptr) return ERROR_FILE_NOT_FOUND;
    return CopyData(*v, type, data, dataLen);
}
