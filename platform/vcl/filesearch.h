// The run-time library's wildcard file search: FindFirst, FindNext and FindClose over the entries
// of one folder, with the attribute mask of the search record.
#pragma once
#include <cstdint>

#include "vcl/sysutils.h"

// The separator of folder names in a path.
constexpr char PathDelim = '/';

// Entry attributes. On this system: read-only = no write permission bit at all; hidden = a name
// that begins with "."; system = a device, pipe or socket; no entry is a volume label or carries
// the archive bit.
enum : int {
    faReadOnly = 0x01,
    faHidden = 0x02,
    faSysFile = 0x04,
    faVolumeID = 0x08,
    faDirectory = 0x10,
    faArchive = 0x20,
    faAnyFile = 0x3F,
};

struct TSearchRec {
    std::int32_t Time = 0;  // last write time as a packed file date (see datetime.h)
    std::int64_t Size = 0;
    int Attr = 0;
    String Name;  // without folder
    int ExcludeAttr = 0;
    // The open search: the folder being read, its path and the name pattern.
    void* FindHandle = nullptr;
    String FindFolder;
    String FindPattern;
};

// Starts a search for Path, a folder and a name pattern ("?" one character, "*" any run of
// characters, letter case ignored); the folder part may be missing (the current directory).
// Attr names the special attributes (hidden, system, volume label, directory) an entry may have
// and still be found; entries with only other attributes are always found. 0 with F describing
// the first match, or an error number (ENOENT: nothing matched) with no search left open.
int FindFirst(const String& Path, int Attr, TSearchRec& F);
// The next match: 0, or an error number (ENOENT: no more).
int FindNext(TSearchRec& F);
// Ends the search; F may have been closed already.
void FindClose(TSearchRec& F);

// Whether Name matches the pattern by the search's rules.
bool MatchesMask(const String& Name, const String& Pattern);
