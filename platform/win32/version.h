// Version information of the Windows stand-in. The version resource is a VS_VERSIONINFO block in
// the Windows binary layout, embedded at build time in an ELF section of the executable
// (krb_add_version_resource in cmake/VersionResource.cmake) and read back from the file.
#pragma once
#include "win32/kernel.h"
#include "win32/types.h"

namespace win32 {
// The ELF section that carries the version resource.
inline constexpr const char* kVersionSection = ".krb_version";
}  // namespace win32

constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BD;

struct VS_FIXEDFILEINFO {
    DWORD dwSignature;
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};

// The size of the buffer that GetFileVersionInfoA needs for the file's version information: the
// resource plus room for the narrow copies of string values that VerQueryValueA makes in it.
// 0 when the file cannot be read or carries no well-formed version resource. *handle becomes 0.
DWORD GetFileVersionInfoSizeA(LPCSTR file, LPDWORD handle);
// Reads the version information into data (len bytes, as GetFileVersionInfoSizeA gave).
BOOL GetFileVersionInfoA(LPCSTR file, DWORD handle, DWORD len, LPVOID data);
// Looks a value up in a block that GetFileVersionInfoA filled:
//   "\"                               the VS_FIXEDFILEINFO, len its size in bytes;
//   "\VarFileInfo\Translation"        the array of translations (language low word, code page
//                                     high word), len its size in bytes;
//   "\StringFileInfo\<table>\<key>"   a narrow (UTF-8) copy of the value, len its characters
//                                     counting the terminating NUL.
// Keys compare without regard to ASCII case. FALSE and len 0 when the value is absent.
BOOL VerQueryValueA(const void* block, LPCSTR subBlock, LPVOID* buffer, UINT* len);
