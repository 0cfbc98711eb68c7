#include "win32/version.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "win32/kernel.h"

namespace {

// A VS_VERSIONINFO is at most 64 KiB (its length is a WORD); anything bigger is not one.
constexpr std::uint64_t kMaxSection = 0x10000 + 16;
constexpr std::uint64_t kMaxStringTable = 16u << 20;
constexpr std::uint64_t kMaxSections = 0x10000;
constexpr char kRootKey[] = "VS_VERSION_INFO";
// After the resource, GetFileVersionInfoA leaves a marker and the size of the area in which
// VerQueryValueA writes the narrow copies of string values.
constexpr BYTE kAreaMagic[4] = {'K', 'R', 'B', 'n'};
constexpr std::size_t kTrailer = 8;

std::size_t Align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

WORD Word(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
DWORD Dword(const BYTE* p) { return Word(p) | (static_cast<DWORD>(Word(p + 2)) << 16); }
void PutDword(BYTE* p, DWORD v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

// One node of the resource tree: header, UTF-16 key, value and children, all as offsets from
// the start of the resource.
struct Node {
    std::size_t begin, end;
    WORD valueLength, type;
    std::size_t keyBegin, keyChars;
    std::size_t valueBegin, valueBytes;
    std::size_t childrenBegin;
};

std::optional<Node> ParseNode(const BYTE* data, std::size_t begin, std::size_t limit) {
    if (begin + 6 > limit) return std::nullopt;
    Node n{};
    n.begin = begin;
    WORD length = Word(data + begin);
    n.valueLength = Word(data + begin + 2);
    n.type = Word(data + begin + 4);
    if (length < 6 || begin + length > limit) return std::nullopt;
    n.end = begin + length;
    n.keyBegin = begin + 6;
    std::size_t p = n.keyBegin;
    while (p + 2 <= n.end && Word(data + p) != 0) p += 2;
    if (p + 2 > n.end) return std::nullopt;
    n.keyChars = (p - n.keyBegin) / 2;
    n.valueBegin = std::min(Align4(p + 2), n.end);
    n.valueBytes = n.type == 1 ? std::size_t{n.valueLength} * 2 : n.valueLength;
    if (n.valueBegin + n.valueBytes > n.end) return std::nullopt;
    n.childrenBegin = std::min(Align4(n.valueBegin + n.valueBytes), n.end);
    return n;
}

bool KeyIs(const BYTE* data, const Node& n, std::string_view key) {
    if (n.keyChars != key.size()) return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        WORD c = Word(data + n.keyBegin + 2 * i);
        auto lower = [](unsigned x) { return x >= 'A' && x <= 'Z' ? x + 32 : x; };
        if (c >= 0x80 || lower(c) != lower(static_cast<unsigned char>(key[i]))) return false;
    }
    return true;
}

std::optional<Node> FindChild(const BYTE* data, const Node& parent, std::string_view key) {
    std::size_t pos = parent.childrenBegin;
    while (pos + 6 <= parent.end) {
        auto child = ParseNode(data, pos, parent.end);
        if (!child) return std::nullopt;
        if (KeyIs(data, *child, key)) return child;
        pos = Align4(child->end);
    }
    return std::nullopt;
}

std::optional<Node> ParseRoot(const BYTE* data, std::size_t size) {
    auto root = ParseNode(data, 0, size);
    if (!root || !KeyIs(data, *root, kRootKey)) return std::nullopt;
    return root;
}

bool ReadAt(int fd, std::uint64_t offset, void* buf, std::size_t n) {
    auto* p = static_cast<BYTE*>(buf);
    while (n > 0) {
        ssize_t r = pread(fd, p, n, static_cast<off_t>(offset));
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
        offset += static_cast<std::uint64_t>(r);
    }
    return true;
}

// True when [offset, offset + size) lies inside a file of fileSize bytes.
bool Inside(std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize) {
    return offset <= fileSize && size <= fileSize - offset;
}

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

// Reads the version resource from the file's version section. Returns 0 or the error code.
// Every count and offset of the file is checked against the file's size before it is used, so
// any file (not ELF, truncated, lying headers) ends in an error, not in a crash or a huge read.
DWORD ReadResource(LPCSTR file, std::vector<BYTE>& out) {
    if (file == nullptr) return ERROR_INVALID_PARAMETER;
    // Non-blocking, so that naming a FIFO does not hang; only regular files are read.
    Fd f{open(file, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (f.fd < 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
    struct stat st {};
    if (fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return ERROR_BAD_FORMAT;
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);

    Elf64_Ehdr eh{};
    if (fileSize < sizeof eh || !ReadAt(f.fd, 0, &eh, sizeof eh)) return ERROR_BAD_FORMAT;
    constexpr unsigned char hostData = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_ident[EI_DATA] != hostData || eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shoff == 0)
        return ERROR_BAD_FORMAT;

    auto header = [&](std::uint64_t i, Elf64_Shdr& sh) {
        return ReadAt(f.fd, eh.e_shoff + i * sizeof sh, &sh, sizeof sh);
    };
    if (!Inside(eh.e_shoff, sizeof(Elf64_Shdr), fileSize)) return ERROR_BAD_FORMAT;
    Elf64_Shdr first{};
    if (!header(0, first)) return ERROR_BAD_FORMAT;
    // Extended numbering: counts that do not fit the ELF header live in section 0.
    std::uint64_t count = eh.e_shnum != 0 ? eh.e_shnum : first.sh_size;
    std::uint64_t strIndex = eh.e_shstrndx != SHN_XINDEX ? eh.e_shstrndx : first.sh_link;
    if (count == 0 || count > kMaxSections || strIndex >= count ||
        !Inside(eh.e_shoff, count * sizeof(Elf64_Shdr), fileSize))
        return ERROR_BAD_FORMAT;

    Elf64_Shdr strSh{};
    if (!header(strIndex, strSh) || strSh.sh_type == SHT_NOBITS || strSh.sh_size > kMaxStringTable ||
        !Inside(strSh.sh_offset, strSh.sh_size, fileSize))
        return ERROR_BAD_FORMAT;
    std::vector<char> names(strSh.sh_size);
    if (!ReadAt(f.fd, strSh.sh_offset, names.data(), names.size())) return ERROR_BAD_FORMAT;

    const std::string_view wanted = win32::kVersionSection;
    for (std::uint64_t i = 1; i < count; ++i) {
        Elf64_Shdr sh{};
        if (!header(i, sh)) return ERROR_BAD_FORMAT;
        if (sh.sh_name >= names.size()) continue;
        const char* name = names.data() + sh.sh_name;
        if (std::string_view(name, strnlen(name, names.size() - sh.sh_name)) != wanted) continue;
        if (sh.sh_type == SHT_NOBITS || sh.sh_size < 6 || sh.sh_size > kMaxSection ||
            !Inside(sh.sh_offset, sh.sh_size, fileSize))
            return ERROR_BAD_FORMAT;
        std::vector<BYTE> bytes(sh.sh_size);
        if (!ReadAt(f.fd, sh.sh_offset, bytes.data(), bytes.size())) return ERROR_BAD_FORMAT;
        auto root = ParseRoot(bytes.data(), bytes.size());
        if (!root) return ERROR_BAD_FORMAT;
        bytes.resize(root->end);
        out = std::move(bytes);
        return 0;
    }
    return ERROR_RESOURCE_DATA_NOT_FOUND;
}

// The narrow copy of a value at offset o needs at most 3 bytes per UTF-16 unit and a NUL; placed
// at o * 3 / 2 of the area, the copies of different values never overlap.
std::size_t AreaSize(std::size_t resourceSize) { return resourceSize * 3 / 2 + 8; }
std::size_t TotalSize(std::size_t resourceSize) {
    return Align4(resourceSize) + kTrailer + AreaSize(resourceSize);
}

// UTF-16 to UTF-8; an unpaired surrogate becomes '?'. Returns the bytes written.
std::size_t ToUtf8(const BYTE* src, std::size_t units, BYTE* dst) {
    BYTE* out = dst;
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t c = Word(src + 2 * i);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) {
            std::uint32_t lo = Word(src + 2 * (i + 1));
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                ++i;
            }
        }
        if (c >= 0xD800 && c <= 0xDFFF) c = '?';
        if (c < 0x80) {
            *out++ = static_cast<BYTE>(c);
        } else if (c < 0x800) {
            *out++ = static_cast<BYTE>(0xC0 | (c >> 6));
            *out++ = static_cast<BYTE>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *out++ = static_cast<BYTE>(0xE0 | (c >> 12));
            *out++ = static_cast<BYTE>(0x80 | ((c >> 6) & 0x3F));
            *out++ = static_cast<BYTE>(0x80 | (c & 0x3F));
        } else {
            *out++ = static_cast<BYTE>(0xF0 | (c >> 18));
            *out++ = static_cast<BYTE>(0x80 | ((c >> 12) & 0x3F));
            *out++ = static_cast<BYTE>(0x80 | ((c >> 6) & 0x3F));
            *out++ = static_cast<BYTE>(0x80 | (c & 0x3F));
        }
    }
    return static_cast<std::size_t>(out - dst);
}

BOOL NotFound(UINT* len) {
    *len = 0;
    win32::SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
}

}  // namespace

DWORD GetFileVersionInfoSizeA(LPCSTR file, LPDWORD handle) {
    if (handle != nullptr) *handle = 0;
    std::vector<BYTE> resource;
    if (DWORD err = ReadResource(file, resource); err != 0) {
        win32::SetLastError(err);
        return 0;
    }
    return static_cast<DWORD>(TotalSize(resource.size()));
}

BOOL GetFileVersionInfoA(LPCSTR file, DWORD, DWORD len, LPVOID data) {
    if (data == nullptr) {
        win32::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<BYTE> resource;
    if (DWORD err = ReadResource(file, resource); err != 0) {
        win32::SetLastError(err);
        return FALSE;
    }
    // VerQueryValueA reads the marker behind the resource, so a buffer without room for it is
    // refused; a buffer shorter than GetFileVersionInfoSizeA asked for gets a smaller area.
    const std::size_t trailer = Align4(resource.size());
    if (len < trailer + kTrailer) {
        win32::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    auto* out = static_cast<BYTE*>(data);
    std::memcpy(out, resource.data(), resource.size());
    std::memset(out + resource.size(), 0, trailer - resource.size());
    std::memcpy(out + trailer, kAreaMagic, sizeof kAreaMagic);
    PutDword(out + trailer + 4, static_cast<DWORD>(len - trailer - kTrailer));
    return TRUE;
}

BOOL VerQueryValueA(const void* block, LPCSTR subBlock, LPVOID* buffer, UINT* len) {
    if (block == nullptr || subBlock == nullptr || buffer == nullptr || len == nullptr) {
        if (len != nullptr) *len = 0;
        win32::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The block is trusted to be one that GetFileVersionInfoA filled, as on Windows; its own
    // length bounds every step of the walk.
    const auto* data = static_cast<const BYTE*>(block);
    auto root = ParseRoot(data, Word(data));
    if (!root) return NotFound(len);
    Node node = *root;
    std::string_view path = subBlock;
    while (!path.empty()) {
        std::size_t sep = path.find('\\');
        std::string_view part = path.substr(0, sep);
        path = sep == std::string_view::npos ? std::string_view() : path.substr(sep + 1);
        if (part.empty()) continue;
        auto child = FindChild(data, node, part);
        if (!child) return NotFound(len);
        node = *child;
    }
    if (node.type != 1) {
        *buffer = const_cast<BYTE*>(data + node.valueBegin);
        *len = static_cast<UINT>(node.valueBytes);
        return TRUE;
    }
    // Text: a narrow copy in the area behind the resource, as the Windows service does.
    const std::size_t trailer = Align4(root->end);
    if (std::memcmp(data + trailer, kAreaMagic, sizeof kAreaMagic) != 0) return NotFound(len);
    const std::size_t areaSize = Dword(data + trailer + 4);
    const std::size_t units = node.valueBytes / 2;
    const std::size_t at = node.valueBegin * 3 / 2;
    if (at + units * 3 + 1 > areaSize) return NotFound(len);
    auto* dst = const_cast<BYTE*>(data) + trailer + kTrailer + at;
    std::size_t n = ToUtf8(data + node.valueBegin, units, dst);
    dst[n] = 0;
    *buffer = dst;
    *len = static_cast<UINT>(n);
    return TRUE;
}
