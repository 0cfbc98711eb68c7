// Update files for tests: S-record lines with their checksum, the scrambled form of a line (the
// inverse of DecodeLine) and whole update files, plain or scrambled.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "vcl/sysutils.h"

// An S1, S2 or S3 record (type '1', '2', '3') or an S0 header (type '0', 16-bit address), with
// upper-case digits and a correct checksum. Throws std::invalid_argument for an address wider than
// the record type holds.
String SRecord(char type, std::uint32_t address, const std::vector<std::uint8_t>& data);

// The stored form of a plain line, from key position keyPos, which it advances: a line
// beginning with "S0" is stored as "VS" and the scrambled rest. Throws std::invalid_argument
// when the stored line would not read back (a line end or 0x1A in it, or "VS" at the start of a
// line that is no header).
String ScrambleLine(std::string_view plain, std::int32_t& keyPos);

// A whole file: the description lines, then the header record and the records (records[0] is
// the header), each line ended by CR LF. Scrambled from key position 0 when asked.
String UpdateFileText(const std::vector<String>& description, const std::vector<String>& records,
                      bool scrambled);
