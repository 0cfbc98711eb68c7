// Writes an update file for trying the program without a vendor file:
//   krb264-make-update-file OUT [--plain] [--bytes N]
// The image is N bytes (default all 0x60000) of a repeating pattern in S2 records of 32 bytes,
// scrambled unless --plain, behind three description lines.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "scrambler.h"

int main(int argc, char** argv) {
    // An option where the file name belongs (--help) is a mistake, not a file to create.
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr,
                     "usage: %s OUT [--plain] [--bytes N]\n"
                     "Writes an update file whose image fills the first N bytes of the radio's flash from\n"
                     "address 0 (1 to 0x60000, all of it by default) with a test pattern, scrambled unless\n"
                     "--plain. KRB264 lists a file only when its name has the form KM317_V????.ZRB\n"
                     "(KM317_V0101.ZRB, say) and it lies in the folder KRB264 lists.\n",
                     argv[0]);
        return 2;
    }
    bool scrambled = true;
    unsigned long bytes = 0x60000;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--plain") == 0) {
            scrambled = false;
        } else if (std::strcmp(argv[i], "--bytes") == 0 && i + 1 < argc) {
            bytes = std::strtoul(argv[++i], nullptr, 0);
        } else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (bytes == 0 || bytes > 0x60000) {
        std::fprintf(stderr, "--bytes must lie between 1 and 0x60000\n");
        return 2;
    }
    std::vector<String> records = {SRecord('0', 0, {'K', 'M', '3', '1', '7'})};
    for (unsigned long a = 0; a < bytes; a += 32) {
        std::vector<std::uint8_t> data;
        for (unsigned long i = a; i < a + 32 && i < bytes; ++i)
            data.push_back(static_cast<std::uint8_t>((i * 7 + (i >> 8)) & 0xFF));
        records.push_back(SRecord('2', static_cast<std::uint32_t>(a), data));
    }
    records.push_back("S804000000FB");
    String text = UpdateFileText({"ZQV4100 series firmware", "Test image made by krb264-make-update-file",
                                  scrambled ? "Scrambled lines" : "Plain lines"},
                                 records, scrambled);
    std::ofstream out(argv[1], std::ios::binary);
    out << text;
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
