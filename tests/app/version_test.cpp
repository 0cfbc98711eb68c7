// The program's version resource as U_About reads it, and the version reader of the Win32
// stand-in on executables with and without a resource and on damaged files.
#include "win32/version.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "U_About.h"
#include "vcl/forms.h"
#include "win32/kernel.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<char>;

// The exact message of the exception raised when the resource has no translation table; the test
// on the probe compares it whole.
const char* const kFailureText = "情報の取得に失敗しました";

// The running test binary, read from the kernel's link; it carries the program's version resource,
// so it serves as the program here.
String SelfExe() { return fs::read_symlink("/proc/self/exe").string(); }

Bytes ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Where the probe executable keeps the things a damaged file may lie about.
struct ElfLayout {
    std::size_t versionHeader = 0;  // file offset of the version section's header
    std::size_t stringsHeader = 0;  // file offset of the section-name table's header
    std::size_t versionData = 0;    // file offset of the version resource
    std::size_t versionNameAt = 0;  // file offset of the version section's name
};

// Copies the ELF header and each section header out with memcpy, so no offset needs to be aligned,
// looks each name up in the section-name table and records where the section named
// win32::kVersionSection lies. No size is checked, so it is only given the intact probe. When no
// section matches, every field stays 0, which callers assert against.
ElfLayout Layout(const Bytes& elf) {
    ElfLayout l;
    Elf64_Ehdr eh;
    std::memcpy(&eh, elf.data(), sizeof eh);
    auto sh = [&](std::size_t i) {
        Elf64_Shdr s;
        std::memcpy(&s, elf.data() + eh.e_shoff + i * sizeof s, sizeof s);
        return s;
    };
    // Header i lies at e_shoff + i * 64 bytes; with the table at 0x1000, index 3 starts at 0x1000
    // + 192 = 0x10C0.
    l.stringsHeader = eh.e_shoff + eh.e_shstrndx * sizeof(Elf64_Shdr);
    Elf64_Shdr names = sh(eh.e_shstrndx);
    // Index 0 is ELF's null section header and names nothing, so the search starts at 1.
    for (std::size_t i = 1; i < eh.e_shnum; ++i) {
        Elf64_Shdr s = sh(i);
        if (std::strcmp(elf.data() + names.sh_offset + s.sh_name, win32::kVersionSection) == 0) {
            l.versionHeader = eh.e_shoff + i * sizeof(Elf64_Shdr);
            l.versionData = s.sh_offset;
            l.versionNameAt = names.sh_offset + s.sh_name;
        }
    }
    return l;
}

// Overwrites sizeof(T) bytes of b at offset at, in host byte order; at + sizeof(T) must lie inside
// b.
template <class T>
void Put(Bytes& b, std::size_t at, T value) {
    std::memcpy(b.data() + at, &value, sizeof value);
}

class VersionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so the buffer must be writable and the unique path
        // is read back from pattern; each test gets its own folder, removed with everything in it
        // by TearDown.
        std::string pattern = (fs::path(::testing::TempDir()) / "krb-version-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Replaces any file of the same name, so the damage loop can reuse one name per case.
    String Write(const std::string& name, const Bytes& bytes) {
        fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p.string();
    }

    fs::path dir_;
};

TEST_F(VersionTest, ProgramResourceGivesValuesWithTheirTerminatingNul) {
    struct Case {
        std::uint8_t index;
        String expected;
    };
    // Each value comes back with its terminating NUL inside the String, so "1.01" is expected as 5
    // bytes and "KRB264" as 7.
    for (const Case& c : {Case{10, String("1.01\0", 5)}, Case{9, String("KRB264\0", 7)}}) {
        String s = "before";
        GetVersionString(SelfExe(), c.index, s);
        EXPECT_EQ(s, c.expected) << VersionKeyNames[c.index];
    }
}

// The overload without a file name reads the running executable, here the test binary, so it finds
// the same product name.
TEST_F(VersionTest, ApplicationExecutableIsTheFileRead) {
    String s;
    GetVersionString(9, s);
    EXPECT_EQ(s, String("KRB264\0", 7));
}

TEST_F(VersionTest, AbsentKeyOrIndexPastTheTableLeavesStringUnchanged) {
    // 0 "Comments" and 11 "SpecialBuild" are not in the program's resource; 12 and 255 name no key.
    for (std::uint8_t index : {0, 11, 12, 255}) {
        // The string starts with a marker, so any write, even of an empty value, would show.
        String s = "unchanged";
        GetVersionString(SelfExe(), index, s);
        EXPECT_EQ(s, "unchanged") << int(index);
    }
}

TEST_F(VersionTest, FileWithoutVersionResourceLeavesStringUnchanged) {
    Bytes probe = ReadAll(KRB_VERSION_PROBE);
    ElfLayout l = Layout(probe);
    ASSERT_NE(l.versionHeader, 0u);
    Bytes renamed = probe;
    // With the second letter of its name changed, the section no longer matches the version
    // section's name, leaving an intact ELF file with no resource; the text file, the missing path
    // and the directory must likewise leave s alone without throwing.
    renamed[l.versionNameAt + 1] = 'X';  // an ELF executable with no version section
    const String files[] = {Write("renamed", renamed), Write("text", Bytes{'M', 'Z', '\n'}),
                            (dir_ / "missing").string(), dir_.string()};
    for (const String& file : files) {
        String s = "unchanged";
        GetVersionString(file, 10, s);
        EXPECT_EQ(s, "unchanged") << file;
    }
}

TEST_F(VersionTest, ResourceWithoutTranslationTableRaisesTheFailureText) {
    String s = "unchanged";
    try {
        // The probe's resource has string values but no translation table, so looking up a string
        // throws and s keeps its marker.
        GetVersionString(KRB_VERSION_PROBE, 9, s);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, kFailureText);
    }
    EXPECT_EQ(s, "unchanged");
}

TEST_F(VersionTest, QueriesFollowTheWindowsLayout) {
    DWORD handle = 7;
    // handle starts at 7 so that the check below shows the call writing 0 into it.
    DWORD size = GetFileVersionInfoSizeA(SelfExe().c_str(), &handle);
    ASSERT_GT(size, 0u);
    EXPECT_EQ(handle, 0u);
    std::vector<BYTE> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(SelfExe().c_str(), 0, size, info.data()));

    LPVOID value = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", &value, &len));
    ASSERT_EQ(len, sizeof(VS_FIXEDFILEINFO));
    VS_FIXEDFILEINFO fixed;
    // memcpy reads the fixed info without assuming anything about the alignment of value.
    std::memcpy(&fixed, value, sizeof fixed);
    EXPECT_EQ(fixed.dwSignature, VS_FFI_SIGNATURE);
    EXPECT_EQ(fixed.dwProductVersionMS, 0x00010001u);

    ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", &value, &len));
    ASSERT_EQ(len, 4u);
    DWORD translation;
    std::memcpy(&translation, value, 4);
    // The low word 0x0409 and the high word 0x04E4, written in that order, give the block name
    // 040904E4 used in the queries below.
    EXPECT_EQ(translation, 0x04E40409u);

    // Keys compare without regard to case, as on Windows; a missing one gives FALSE and 0.
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\stringfileinfo\\040904e4\\productname", &value, &len));
    EXPECT_EQ(String(static_cast<const char*>(value), len), String("KRB264\0", 7));
    len = 99;
    EXPECT_FALSE(VerQueryValueA(info.data(), "\\StringFileInfo\\040904E4\\Comments", &value, &len));
    EXPECT_EQ(len, 0u);
    // A block name other than the program's one matches nothing, so the query fails and the length
    // is set to 0.
    EXPECT_FALSE(VerQueryValueA(info.data(), "\\StringFileInfo\\04070000\\ProductName", &value, &len));
    EXPECT_EQ(len, 0u);
}

TEST_F(VersionTest, EmptyValueAndMissingTranslationReportLengthZero) {
    DWORD size = GetFileVersionInfoSizeA(KRB_VERSION_PROBE, nullptr);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(KRB_VERSION_PROBE, 0, size, info.data()));
    LPVOID value = nullptr;
    UINT len = 99;
    // Only the length is checked: it must drop from 99 to 0 whether or not the call reports
    // success.
    VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", &value, &len);
    EXPECT_EQ(len, 0u);
    len = 99;
    VerQueryValueA(info.data(), "\\StringFileInfo\\040904E4\\Comments", &value, &len);
    EXPECT_EQ(len, 0u);
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\StringFileInfo\\040904E4\\ProductVersion", &value, &len));
    EXPECT_EQ(String(static_cast<const char*>(value), len), String("1.01\0", 5));
}

TEST_F(VersionTest, BufferTooShortForTheResourceIsRefusedRatherThanOverrun) {
    const String exe = SelfExe();
    DWORD size = GetFileVersionInfoSizeA(exe.c_str(), nullptr);
    std::vector<BYTE> info(size, 0xAA);
    // The buffer is claimed to be 8 bytes although it is larger; the call must refuse and leave
    // byte 8, just past the claim, at its 0xAA fill.
    EXPECT_FALSE(GetFileVersionInfoA(exe.c_str(), 0, 8, info.data()));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(info[8], 0xAA);
}

// Without room for the narrow copies a string is not found; binary values still are.
TEST_F(VersionTest, BufferWithoutRoomForCopiesFindsNoStrings) {
    const String exe = SelfExe();
    DWORD size = GetFileVersionInfoSizeA(exe.c_str(), nullptr);
    std::vector<BYTE> full(size);
    ASSERT_TRUE(GetFileVersionInfoA(exe.c_str(), 0, size, full.data()));
    WORD resource;
    std::memcpy(&resource, full.data(), sizeof resource);
    // The first WORD of the resource is its length, rounded up to a multiple of four before adding
    // 8; a length of 753 gives 756 + 8 = 764 bytes.
    const DWORD bare = (resource + 3u) / 4 * 4 + 8;
    std::vector<BYTE> info(bare);
    ASSERT_TRUE(GetFileVersionInfoA(exe.c_str(), 0, bare, info.data()));
    LPVOID value = nullptr;
    UINT len = 99;
    EXPECT_FALSE(VerQueryValueA(info.data(), "\\StringFileInfo\\040904E4\\ProductName", &value, &len));
    EXPECT_EQ(len, 0u);
    EXPECT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", &value, &len));
    EXPECT_EQ(len, 4u);
}

// Damaged copies of the probe: every one is "no version information", none crashes; built with
// AddressSanitizer the reader is also seen never to read past what it allocated.
TEST_F(VersionTest, DamagedFilesHaveNoVersionInformation) {
    const Bytes probe = ReadAll(KRB_VERSION_PROBE);
    const ElfLayout l = Layout(probe);
    ASSERT_NE(l.versionHeader, 0u);
    // Offsets of two fields inside a section header; added to a header's file offset, they address
    // that field in the file.
    const std::size_t shSize = offsetof(Elf64_Shdr, sh_size), shOffset = offsetof(Elf64_Shdr, sh_offset);
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
    };
    // Each case damages one thing the reader must check: the header itself, where the section
    // headers lie and how many there are, the name table, the version section, or the resource's
    // own length and key.
    const Case cases[] = {
        {"empty file", [](Bytes& b) { b.clear(); }},
        {"text",
         [](Bytes& b) {
             b = Bytes{'h', 'e', 'l', 'l', 'o'};
         }},
        {"cut inside the ELF header", [](Bytes& b) { b.resize(20); }},
        {"cut before the section headers", [](Bytes& b) { b.resize(b.size() / 2); }},
        {"32-bit class", [](Bytes& b) { b[EI_CLASS] = ELFCLASS32; }},
        {"other byte order", [](Bytes& b) { b[EI_DATA] = ELFDATA2MSB; }},
        {"wrong section header size",
         [](Bytes& b) { Put<Elf64_Half>(b, offsetof(Elf64_Ehdr, e_shentsize), 40); }},
        {"section headers far past the end",
         [](Bytes& b) { Put<Elf64_Off>(b, offsetof(Elf64_Ehdr, e_shoff), ~Elf64_Off{0} - 100); }},
        {"section count past the end",
         [](Bytes& b) { Put<Elf64_Half>(b, offsetof(Elf64_Ehdr, e_shnum), 0xFFFE); }},
        {"name table index past the count",
         [](Bytes& b) { Put<Elf64_Half>(b, offsetof(Elf64_Ehdr, e_shstrndx), 0xFFFE); }},
        {"extended count of zero sections",
         [](Bytes& b) { Put<Elf64_Half>(b, offsetof(Elf64_Ehdr, e_shnum), 0); }},
        {"name table huge", [&](Bytes& b) { Put<Elf64_Xword>(b, l.stringsHeader + shSize, 1ull << 40); }},
        {"name table past the end",
         [&](Bytes& b) { Put<Elf64_Off>(b, l.stringsHeader + shOffset, ~Elf64_Off{0} - 3); }},
        {"section name past the name table",
         [&](Bytes& b) { Put<Elf64_Word>(b, l.versionHeader + offsetof(Elf64_Shdr, sh_name), 0xFFFFFFF0); }},
        {"version section size wraps around",
         [&](Bytes& b) { Put<Elf64_Xword>(b, l.versionHeader + shSize, ~Elf64_Xword{0} - 2); }},
        {"version section of a gigabyte",
         [&](Bytes& b) { Put<Elf64_Xword>(b, l.versionHeader + shSize, 1ull << 30); }},
        {"version section past the end",
         [&](Bytes& b) { Put<Elf64_Off>(b, l.versionHeader + shOffset, b.size() - 8); }},
        {"version section without data",
         [&](Bytes& b) { Put<Elf64_Word>(b, l.versionHeader + offsetof(Elf64_Shdr, sh_type), SHT_NOBITS); }},
        {"resource longer than its section", [&](Bytes& b) { Put<WORD>(b, l.versionData, 0xFFFF); }},
        {"resource shorter than a header", [&](Bytes& b) { Put<WORD>(b, l.versionData, 4); }},
        {"resource with another root key", [&](Bytes& b) { b[l.versionData + 6] = 'X'; }},
    };
    // Each case damages a fresh copy of the probe and writes it under the same name; its size must
    // come out 0 and the read must fail, even with a 64-byte buffer. The intact probe, written the
    // same way afterwards, must still have a size above 0.
    for (const Case& c : cases) {
        Bytes bytes = probe;
        c.damage(bytes);
        String file = Write("damaged", bytes);
        DWORD handle = 1;
        EXPECT_EQ(GetFileVersionInfoSizeA(file.c_str(), &handle), 0u) << c.name;
        BYTE buffer[64];
        EXPECT_FALSE(GetFileVersionInfoA(file.c_str(), 0, sizeof buffer, buffer)) << c.name;
    }
    EXPECT_GT(GetFileVersionInfoSizeA(Write("intact", probe).c_str(), nullptr), 0u);
}

// A block whose inner lengths lie: the walk stays inside the block and finds nothing.
TEST_F(VersionTest, InnerLengthsPastTheirParentFindNothing) {
    DWORD size = GetFileVersionInfoSizeA(SelfExe().c_str(), nullptr);
    std::vector<BYTE> good(size);
    ASSERT_TRUE(GetFileVersionInfoA(SelfExe().c_str(), 0, size, good.data()));
    // The root's first child, StringFileInfo, follows the root's header, its key
    // "VS_VERSION_INFO" with NUL, padding to four bytes, and the fixed info.
    const std::size_t child = (6 + 2 * 16 + 3) / 4 * 4 + sizeof(VS_FIXEDFILEINFO);
    ASSERT_EQ(good[child + 6], 'S');
    // Lengths 0 and 3 are shorter than a child's header, and 0xFFFF runs past the root; each must
    // make the query fail with length 0.
    for (WORD length : {WORD{0}, WORD{3}, WORD{0xFFFF}}) {
        std::vector<BYTE> info = good;
        std::memcpy(info.data() + child, &length, sizeof length);
        LPVOID value = nullptr;
        UINT len = 99;
        EXPECT_FALSE(VerQueryValueA(info.data(), "\\StringFileInfo\\040904E4\\ProductName", &value, &len))
            << length;
        EXPECT_EQ(len, 0u);
    }
}

}  // namespace
