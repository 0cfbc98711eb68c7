// Build-time generator of the version resource: reads a description (resources/version.txt) and
// writes a C++ source holding the VS_VERSIONINFO block, in the Windows binary layout, as an array
// in the executable's version section. Part of the build, so it needs nothing but the compiler.
//
// Description: '#' starts a comment line; sections
//   [Fixed]                  FileVersion=a.b.c.d, ProductVersion=a.b.c.d (the VS_FIXEDFILEINFO)
//   [Translation]            lines "<language> <code page>" in hexadecimal, e.g. "0409 04E4";
//                            without this section the resource has no translation table
//   [StringFileInfo <name>]  lines Key=Value (UTF-8; the value is taken as it stands)
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Table {
    std::string name;
    std::vector<std::pair<std::string, std::string>> strings;
};

struct Description {
    std::uint32_t fileMS = 0, fileLS = 0, productMS = 0, productLS = 0;
    std::vector<std::uint32_t> translations;
    bool hasTranslation = false;
    std::vector<Table> tables;
};

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
    std::cerr << where << ": " << what << "\n";
    std::exit(1);
}

std::u16string Utf16(const std::string& s, const std::string& where) {
    std::u16string out;
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        int extra = b < 0x80             ? 0
                    : (b & 0xE0) == 0xC0 ? 1
                    : (b & 0xF0) == 0xE0 ? 2
                    : (b & 0xF8) == 0xF0 ? 3
                                         : -1;
        if (extra < 0 || s.size() - i <= static_cast<std::size_t>(extra)) Fail(where, "not UTF-8");
        std::uint32_t c = extra == 0 ? b : b & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            auto n = static_cast<unsigned char>(s[i + k]);
            if ((n & 0xC0) != 0x80) Fail(where, "not UTF-8");
            c = (c << 6) | (n & 0x3F);
        }
        i += static_cast<std::size_t>(extra) + 1;
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

void FourNumbers(const std::string& text, std::uint32_t& ms, std::uint32_t& ls, const std::string& where) {
    unsigned a, b, c, d;
    char tail;
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a > 0xFFFF || b > 0xFFFF ||
        c > 0xFFFF || d > 0xFFFF)
        Fail(where, "expected four numbers a.b.c.d");
    ms = (a << 16) | b;
    ls = (c << 16) | d;
}

Description Read(const std::string& path) {
    std::ifstream in(path);
    if (!in) Fail(path, "cannot be read");
    Description d;
    std::string line, section;
    for (int no = 1; std::getline(in, line); ++no) {
        const std::string where = path + ":" + std::to_string(no);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            if (line.back() != ']') Fail(where, "unclosed section");
            section = line.substr(1, line.size() - 2);
            if (section == "Translation") {
                d.hasTranslation = true;
            } else if (section.rfind("StringFileInfo ", 0) == 0) {
                d.tables.push_back({section.substr(15), {}});
            } else if (section != "Fixed") {
                Fail(where, "unknown section " + section);
            }
            continue;
        }
        if (section == "Translation") {
            unsigned lang, cp;
            char tail;
            if (std::sscanf(line.c_str(), "%x %x%c", &lang, &cp, &tail) != 2 || lang > 0xFFFF || cp > 0xFFFF)
                Fail(where, "expected <language> <code page> in hexadecimal");
            d.translations.push_back(lang | (cp << 16));
            continue;
        }
        std::size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) Fail(where, "expected Key=Value");
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (section == "Fixed") {
            if (key == "FileVersion")
                FourNumbers(value, d.fileMS, d.fileLS, where);
            else if (key == "ProductVersion")
                FourNumbers(value, d.productMS, d.productLS, where);
            else
                Fail(where, "unknown key " + key);
        } else if (!d.tables.empty()) {
            Utf16(key, where), Utf16(value, where);
            d.tables.back().strings.emplace_back(key, value);
        } else {
            Fail(where, "value outside a section");
        }
    }
    return d;
}

void Word(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Dword(Bytes& b, std::uint32_t v) {
    Word(b, v & 0xFFFF);
    Word(b, v >> 16);
}
void Pad(Bytes& b) {
    while (b.size() % 4 != 0) b.push_back(0);
}

// One node: wLength, wValueLength, wType, the key in UTF-16 with its NUL, padding, the value,
// padding, the children. valueLength counts bytes for binary values and UTF-16 units for text.
// Nodes start 4-aligned, so padding relative to the node is padding relative to the resource.
Bytes Node(const std::string& key, std::uint16_t type, const Bytes& value, std::uint32_t valueLength,
           const std::vector<Bytes>& children) {
    Bytes b(6, 0);
    for (char16_t c : Utf16(key, key)) Word(b, c);
    Word(b, 0);
    Pad(b);
    b.insert(b.end(), value.begin(), value.end());
    for (const Bytes& child : children) {
        Pad(b);
        b.insert(b.end(), child.begin(), child.end());
    }
    if (b.size() > 0xFFFF) Fail(key, "resource larger than 64 KiB");
    b[0] = static_cast<std::uint8_t>(b.size());
    b[1] = static_cast<std::uint8_t>(b.size() >> 8);
    b[2] = static_cast<std::uint8_t>(valueLength);
    b[3] = static_cast<std::uint8_t>(valueLength >> 8);
    b[4] = static_cast<std::uint8_t>(type);
    return b;
}

Bytes Build(const Description& d) {
    Bytes fixed;
    for (std::uint32_t v :
         {0xFEEF04BDu, 0x00010000u, d.fileMS, d.fileLS, d.productMS, d.productLS, 0x3Fu /* flags mask */,
          0u /* flags */, 0x40004u /* VOS_NT_WINDOWS32 */, 1u /* VFT_APP */, 0u, 0u, 0u})
        Dword(fixed, v);
    std::vector<Bytes> top;
    if (!d.tables.empty()) {
        std::vector<Bytes> tables;
        for (const Table& t : d.tables) {
            std::vector<Bytes> strings;
            for (const auto& [key, value] : t.strings) {
                std::u16string text = Utf16(value, key);
                Bytes v;
                // An empty value is stored without even its NUL: the service reports it as absent.
                if (!text.empty()) {
                    for (char16_t c : text) Word(v, c);
                    Word(v, 0);
                }
                strings.push_back(
                    Node(key, 1, v, text.empty() ? 0 : static_cast<std::uint32_t>(text.size() + 1), {}));
            }
            tables.push_back(Node(t.name, 1, {}, 0, strings));
        }
        top.push_back(Node("StringFileInfo", 1, {}, 0, tables));
    }
    if (d.hasTranslation) {
        Bytes list;
        for (std::uint32_t t : d.translations) Dword(list, t);
        top.push_back(Node("VarFileInfo", 1, {}, 0,
                           {Node("Translation", 0, list, static_cast<std::uint32_t>(list.size()), {})}));
    }
    return Node("VS_VERSION_INFO", 0, fixed, static_cast<std::uint32_t>(fixed.size()), top);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: make_version_resource <description> <output.cpp> <section>\n";
        return 2;
    }
    Bytes res = Build(Read(argv[1]));
    std::ostringstream out;
    out << "// Generated from " << argv[1] << " by make_version_resource; do not edit.\n"
        << "extern const unsigned char krb_version_resource[" << res.size() << "];\n"
        << "__attribute__((section(\"" << argv[3] << "\"), used, aligned(4)))\n"
        << "const unsigned char krb_version_resource[" << res.size() << "] = {";
    for (std::size_t i = 0; i < res.size(); ++i) out << (i % 16 == 0 ? "\n    " : " ") << int(res[i]) << ",";
    out << "\n};\n";
    std::ofstream file(argv[2], std::ios::binary);
    file << out.str();
    if (!file.flush()) Fail(argv[2], "cannot be written");
    return 0;
}
