// The bytes of a decode key file as the file gives them: two hexadecimal digits each, index 0
// first, lines beginning with # left out. Read here on their own, to be held against the table
// that the build made of the same file.
#pragma once
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::uint8_t> KeyFileBytes(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find_first_not_of(" \t") == std::string::npos || line[line.find_first_not_of(" \t")] == '#')
            continue;
        std::istringstream words(line);
        std::string word;
        while (words >> word) bytes.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
    }
    return bytes;
}
