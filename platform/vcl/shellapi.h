// The shell services around the folder-browse dialog: the shell's task allocator, item ID lists
// (here each names one folder of the file system by its path), the modal browse dialog with its
// callback notices, and the path and file information of an item.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vcl/winapi.h"

using HRESULT = LONG;
using ULONG = std::uint32_t;
using SIZE_T = std::size_t;
using DWORD_PTR = std::uintptr_t;
using HICON = void*;

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);

constexpr int MAX_PATH = 260;

// An item of the shell's namespace; opaque to its users. Allocated by the shell through the task
// allocator; whoever owns one frees it through that allocator.
struct ITEMIDLIST;
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;

// The shell's task allocator. SHGetMalloc hands out a reference that its holder releases.
class IMalloc {
public:
    virtual void* Alloc(SIZE_T cb) = 0;
    virtual void Free(void* pv) = 0;
    virtual ULONG Release() = 0;

protected:
    ~IMalloc() = default;
};

// S_OK and the allocator, or a failure result and nullptr.
HRESULT SHGetMalloc(IMalloc** ppMalloc);

constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;
constexpr UINT BIF_DONTGOBELOWDOMAIN = 0x0002;
constexpr UINT BIF_STATUSTEXT = 0x0004;
constexpr UINT BIF_RETURNFSANCESTORS = 0x0008;
constexpr UINT BIF_BROWSEFORCOMPUTER = 0x1000;
constexpr UINT BIF_BROWSEFORPRINTER = 0x2000;

// Notices to the callback.
constexpr UINT BFFM_INITIALIZED = 1;  // the dialog window exists; lParam 0
constexpr UINT BFFM_SELCHANGED = 2;   // lParam: the shell's list of the new selection
// Messages to the dialog window.
constexpr UINT BFFM_SETSELECTIONA = WM_USER + 102;  // wParam TRUE: lParam is a path; FALSE: a list

using BFFCALLBACK = int (*)(HWND wnd, UINT msg, LPARAM lParam, LPARAM data);

struct BROWSEINFOA {
    HWND hwndOwner = nullptr;
    LPCITEMIDLIST pidlRoot = nullptr;  // nullptr: the whole namespace
    LPSTR pszDisplayName = nullptr;    // receives the chosen item's display name, MAX_PATH bytes
    LPCSTR lpszTitle = nullptr;        // shown above the folder tree
    UINT ulFlags = 0;
    BFFCALLBACK lpfn = nullptr;
    LPARAM lParam = 0;  // handed to lpfn as its data
    int iImage = 0;     // receives the chosen item's image index
};

// Runs the modal folder-browse dialog on the calling (GUI) thread and calls lpfn from it.
// Returns the chosen item's list, which the caller owns, or nullptr after a cancel.
LPITEMIDLIST SHBrowseForFolderA(BROWSEINFOA* lpbi);

// Copies the item's file-system path into pszPath (MAX_PATH bytes); FALSE and an empty text for
// an item without one (a path that does not fit the buffer).
BOOL SHGetPathFromIDListA(LPCITEMIDLIST pidl, LPSTR pszPath);

struct SHFILEINFOA {
    HICON hIcon = nullptr;
    int iIcon = 0;
    DWORD dwAttributes = 0;
    char szDisplayName[MAX_PATH] = {};
    char szTypeName[80] = {};
};

constexpr UINT SHGFI_PIDL = 0x0008;
constexpr UINT SHGFI_DISPLAYNAME = 0x0200;
constexpr UINT SHGFI_TYPENAME = 0x0400;
constexpr UINT SHGFI_ATTRIBUTES = 0x0800;

constexpr DWORD SFGAO_FOLDER = 0x20000000;
constexpr DWORD SFGAO_FILESYSTEM = 0x40000000;

// Only for an item given as a list (SHGFI_PIDL): display name, type name and attributes as asked.
DWORD_PTR SHGetFileInfoA(LPCSTR pszPath, DWORD dwFileAttributes, SHFILEINFOA* psfi, UINT cbFileInfo,
                         UINT uFlags);

namespace vcl {
// Faults of the task allocator that tests can ask for.
enum class ShellMallocFault { None, NoAllocator, AllocFails };
void SetShellMallocFault(ShellMallocFault fault);
// Blocks the task allocator has handed out and not had back.
int ShellBlocksHeld();
}  // namespace vcl
