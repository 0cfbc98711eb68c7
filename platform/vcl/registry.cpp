/*
 * Reads registry keys and values through a TRegistry that holds at most one open key and remembers
 * its path. Base resolves each key name against the root or the open key. OpenKeyReadOnly replaces
 * the open key only once the new key has opened, and CloseKey releases it and clears the path. The
 * name-listing and value-reading calls act on the open key and return nothing when none is open.
 */
#include "vcl/registry.h"

#include <vector>

void TRegistry::SetRootKey(HKEY root) {
    // Setting the same root again keeps the open key; a different root closes it first.
    if (root == rootKey_) return;
    CloseKey();
    rootKey_ = root;
}

HKEY TRegistry::Base(const String& key, String& path) const {
    // An empty key counts as relative, so it resolves to the open key itself.
    bool absolute = !key.empty() && key[0] == '\\';
    path = absolute ? key.substr(1) : key;
    return absolute || currentKey_ == nullptr ? rootKey_ : currentKey_;
}

bool TRegistry::OpenKeyReadOnly(const String& Key) {
    String path;
    HKEY base = Base(Key, path);
    // This must be worked out before CloseKey, which clears currentKey_ and currentPath_.
    bool relative = base == currentKey_ && currentKey_ != nullptr;
    HKEY key = nullptr;
    // The new key is opened before the old one is closed, because base may be the old key; on
    // failure the old key stays open.
    if (RegOpenKeyExA(base, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    // For example, the open path "A" and the relative path "B" give "A\B".
    String full = relative && !currentPath_.empty() ? currentPath_ + "\\" + path : path;
    CloseKey();
    currentKey_ = key;
    currentPath_ = full;
    return true;
}

void TRegistry::CloseKey() {
    if (currentKey_ != nullptr) RegCloseKey(currentKey_);
    currentKey_ = nullptr;
    currentPath_.clear();
}

bool TRegistry::KeyExists(const String& Key) {
    String path;
    HKEY base = Base(Key, path);
    HKEY key = nullptr;
    if (RegOpenKeyExA(base, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    // Only tests the key: the open key and its path stay as they were.
    RegCloseKey(key);
    return true;
}

bool TRegistry::ValueExists(const String& Name) {
    if (currentKey_ == nullptr) return false;
    return RegQueryValueExA(currentKey_, Name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

namespace {
// Adds the names that `name(i, buf, len)` enumerates, 0 <= i < count, each at most maxLen long.
template <class NameAt>
void AddNames(TStrings* Strings, DWORD count, DWORD maxLen, NameAt name) {
    // One extra byte holds the terminating NUL after a name of maxLen characters.
    std::vector<char> buf(maxLen + 1);
    for (DWORD i = 0; i < count; ++i) {
        // Reset on every pass, since each call overwrites len with the name's length; entries that
        // fail are skipped.
        DWORD len = static_cast<DWORD>(buf.size());
        if (name(i, buf.data(), &len) == ERROR_SUCCESS) Strings->Add(String(buf.data(), len));
    }
}
}  // namespace

void TRegistry::GetKeyNames(TStrings* Strings) {
    Strings->Clear();
    DWORD count = 0, maxLen = 0;
    if (currentKey_ == nullptr ||
        RegQueryInfoKeyA(currentKey_, nullptr, nullptr, nullptr, &count, &maxLen, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return;
    AddNames(Strings, count, maxLen, [this](DWORD i, char* buf, DWORD* len) {
        return RegEnumKeyExA(currentKey_, i, buf, len, nullptr, nullptr, nullptr, nullptr);
    });
}

void TRegistry::GetValueNames(TStrings* Strings) {
    Strings->Clear();
    DWORD count = 0, maxLen = 0;
    if (currentKey_ == nullptr ||
        RegQueryInfoKeyA(currentKey_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &maxLen,
                         nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return;
    AddNames(Strings, count, maxLen, [this](DWORD i, char* buf, DWORD* len) {
        return RegEnumValueA(currentKey_, i, buf, len, nullptr, nullptr, nullptr, nullptr);
    });
}

String TRegistry::ReadString(const String& Name) {
    DWORD type = REG_NONE, size = 0;
    if (currentKey_ == nullptr ||
        RegQueryValueExA(currentKey_, Name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return {};
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        throw ERegistryException("Invalid data type for '" + Name + "'");
    std::vector<BYTE> data(size);
    // A zero-size value skips the second query and yields an empty string.
    if (size != 0 &&
        RegQueryValueExA(currentKey_, Name.c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
        throw ERegistryException("Failed to get data for '" + Name + "'");
    String s(data.begin(), data.begin() + size);
    // The stored size counts the terminator, so "ab\0" (size 3) becomes "ab".
    return s.substr(0, s.find('\0'));
}
