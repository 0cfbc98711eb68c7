#include "U_About.h"

#include <cstring>
#include <vector>

#include "vcl/forms.h"
#include "win32/version.h"

const char* const VersionKeyNames[12] = {
    "Comments",     "CompanyName",    "FileDescription", "FileVersion",
    "InternalName", "LegalCopyright", "LegalTrademarks", "OriginalFilename",
    "PrivateBuild", "ProductName",    "ProductVersion",  "SpecialBuild",
};

void GetVersionString(std::uint8_t Index, String& S) { GetVersionString(Application->ExeName(), Index, S); }

void GetVersionString(const String& FileName, std::uint8_t Index, String& S) {
    // An index past the table names no key: nothing to look up, rather than reading past it.
    if (Index >= std::size(VersionKeyNames)) return;
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(FileName.c_str(), &handle);
    if (size == 0) return;
    // Released on every way out, the exception below included.
    std::vector<BYTE> buffer(size);
    // A resource that cannot be read after all is treated like a missing one: no value is looked
    // up in a buffer that was not filled.
    if (!GetFileVersionInfoA(FileName.c_str(), 0, size, buffer.data())) return;

    LPVOID value = nullptr;
    UINT count = 0;
    VerQueryValueA(buffer.data(), "\\VarFileInfo\\Translation", &value, &count);
    // Fewer bytes than one entry is no table either.
    if (count < sizeof(DWORD)) throw Exception("情報の取得に失敗しました");
    DWORD translation;
    std::memcpy(&translation, value, sizeof translation);
    String language = IntToHex(translation & 0xFFFF, 4).substr(0, 4);
    String codePage = IntToHex(translation >> 16, 4).substr(0, 4);
    String path = "\\StringFileInfo\\" + language + codePage + "\\" + VersionKeyNames[Index];

    count = 0;
    VerQueryValueA(buffer.data(), path.c_str(), &value, &count);
    if (count == 0) return;
    // Exactly count characters: the value up to its first NUL, then NULs.
    const char* text = static_cast<const char*>(value);
    S.assign(text, strnlen(text, count));
    S.resize(count, '\0');
}
