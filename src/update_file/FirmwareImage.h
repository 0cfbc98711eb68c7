// The firmware image that an update file describes: the radio's 0x60000 bytes of flash, erased
// to 0xFF, programmed in blocks of 128 bytes, and its checksum.
#pragma once
#include <array>
#include <cstdint>

constexpr std::int32_t ImageSize = 0x60000;
constexpr std::int32_t BlockSize = 128;
// The sum of the 0x20000 erased bytes (0xFF) of flash behind the image, which the radio's own
// sum includes.
constexpr std::uint32_t ErasedTailSum = 0x1FE0000;

using FirmwareImage = std::array<std::uint8_t, ImageSize>;

std::uint32_t ImageChecksum(const FirmwareImage& image);
