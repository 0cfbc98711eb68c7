// TRegistry of the VCL stand-in: the reading half, on the Windows stand-in's registry calls.
#pragma once
#include "vcl/classes.h"
#include "win32/registry.h"

// A value that exists but cannot be read as asked (a number read as a string, for instance).
class ERegistryException : public Exception {
public:
    using Exception::Exception;
};

class TRegistry : public TObject {
public:
    TRegistry() = default;
    ~TRegistry() override { CloseKey(); }

    HKEY RootKey() const { return rootKey_; }
    // Closes the open key, as the VCL does when the root changes.
    void SetRootKey(HKEY root);
    HKEY CurrentKey() const { return currentKey_; }
    const String& CurrentPath() const { return currentPath_; }

    // A path with a leading backslash is taken from the root; without one, from the open key
    // when there is one, else from the root. True when the key could be opened for reading.
    bool OpenKeyReadOnly(const String& Key);
    void CloseKey();
    bool KeyExists(const String& Key);
    bool ValueExists(const String& Name);
    // The names of the open key's subkeys and values, in the registry's order; the list is
    // emptied first, and stays empty when no key is open.
    void GetKeyNames(TStrings* Strings);
    void GetValueNames(TStrings* Strings);
    // A string or expandable-string value up to its first NUL; an empty string for a missing
    // value. A value of another type raises ERegistryException.
    String ReadString(const String& Name);

private:
    HKEY Base(const String& key, String& path) const;
    HKEY rootKey_ = HKEY_CURRENT_USER;
    HKEY currentKey_ = nullptr;
    String currentPath_;
};
