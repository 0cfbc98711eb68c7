// Line decoder of scrambled update files: every character is shifted by one byte of a 43-byte
// key, and the key position runs on from character to character and from line to line.
#pragma once
#include <cstdint>
#include <string_view>

#include "vcl/sysutils.h"

constexpr std::int32_t DecodeKeyMax = 42;
// Generated at build time from resources/decode_key.txt.
extern const std::uint8_t DecodeKey[DecodeKeyMax + 1];

// Decodes one stored line, reading and advancing the main window's key position FKeyPos.
void DecodeLine(const String& Line, String& Decoded);

// The same with the key position held by the caller (0 to DecodeKeyMax): the decoder itself,
// usable without a main window.
void DecodeLine(std::string_view Line, String& Decoded, std::int32_t& KeyPos);
