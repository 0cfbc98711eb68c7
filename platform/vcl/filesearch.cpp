#include "vcl/filesearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>

#include "vcl/datetime.h"

namespace {

constexpr int kSpecial = faHidden | faSysFile | faVolumeID | faDirectory;

// Bytes of the character that starts at s[i]: a UTF-8 sequence counts as one character, a stray
// byte as one.
size_t CharLength(const String& s, size_t i) {
    auto lead = static_cast<unsigned char>(s[i]);
    size_t n = lead >= 0xF0 && lead < 0xF8 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (i + n > s.size()) return 1;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
    return n;
}

bool SameLetter(char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

bool Match(const String& name, size_t n, const String& pat, size_t p) {
    while (p < pat.size()) {
        if (pat[p] == '*') {
            while (p < pat.size() && pat[p] == '*') ++p;
            if (p == pat.size()) return true;
            for (size_t k = n; k < name.size(); k += CharLength(name, k))
                if (Match(name, k, pat, p)) return true;
            return false;
        }
        if (n >= name.size()) return false;
        if (pat[p] == '?') {
            n += CharLength(name, n);
            ++p;
            continue;
        }
        if (!SameLetter(pat[p], name[n])) return false;
        ++p;
        ++n;
    }
    return n == name.size();
}

int AttributesOf(const String& name, const struct stat& st) {
    int attr = 0;
    if (S_ISDIR(st.st_mode))
        attr |= faDirectory;
    else if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        attr |= faSysFile;
    if (name.size() > 1 && name[0] == '.' && name != "..") attr |= faHidden;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attr |= faReadOnly;
    return attr;
}

// Reads on to the next entry that matches, filling F; 0 or ENOENT at the end of the folder.
int FindMatching(TSearchRec& F) {
    auto* dir = static_cast<DIR*>(F.FindHandle);
    for (;;) {
        errno = 0;
        dirent* e = readdir(dir);
        if (e == nullptr) return errno != 0 ? errno : ENOENT;
        String name = e->d_name;
        if (!Match(name, 0, F.FindPattern, 0)) continue;
        struct stat st {};
        // An entry that vanished since the folder was read is passed over; a link whose target is
        // gone is described by the link itself.
        if (fstatat(dirfd(dir), name.c_str(), &st, 0) != 0 &&
            fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        int attr = AttributesOf(name, st);
        if ((attr & F.ExcludeAttr) != 0) continue;
        F.Name = name;
        F.Attr = attr;
        F.Size = st.st_size;
        F.Time = DateTimeToFileDate(st.st_mtim.tv_sec);
        return 0;
    }
}

}  // namespace

bool MatchesMask(const String& Name, const String& Pattern) { return Match(Name, 0, Pattern, 0); }

int FindFirst(const String& Path, int Attr, TSearchRec& F) {
    FindClose(F);
    size_t slash = Path.rfind(PathDelim);
    // No folder part: the current directory.
    F.FindFolder = slash == String::npos ? String(1, '.')
                   : slash == 0          ? String(1, PathDelim)
                                         : Path.substr(0, slash);
    F.FindPattern = slash == String::npos ? Path : Path.substr(slash + 1);
    F.ExcludeAttr = ~Attr & kSpecial;
    DIR* dir = opendir(F.FindFolder.c_str());
    if (dir == nullptr) return errno;
    F.FindHandle = dir;
    int r = FindMatching(F);
    if (r != 0) FindClose(F);
    return r;
}

int FindNext(TSearchRec& F) {
    if (F.FindHandle == nullptr) return EBADF;
    return FindMatching(F);
}

void FindClose(TSearchRec& F) {
    if (F.FindHandle != nullptr) closedir(static_cast<DIR*>(F.FindHandle));
    F.FindHandle = nullptr;
}
