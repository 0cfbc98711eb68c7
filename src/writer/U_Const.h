// Command blocks of the radio's flash boot loader, byte for byte as they go on the line. A command
// of more than one byte is: code, size of the data, the data, and a SUM byte that makes the whole
// block add up to 0 modulo 256.
#pragma once
#include <array>
#include <cstdint>

using TCommand1 = std::array<std::uint8_t, 1>;

constexpr TCommand1 SyncCmd = {0x00};
constexpr TCommand1 BootCheckCmd = {0x55};  // the boot loader answers E6
constexpr TCommand1 ProgUnitInquiryCmd = {0x27};
constexpr TCommand1 SecondInquiryCmd = {0x29};
// Device code "1Z01".
constexpr std::array<std::uint8_t, 7> DeviceSelectCmd = {0x10, 0x04, 0x31, 0x5A, 0x30, 0x31, 0x00};
// Clock mode 0.
constexpr std::array<std::uint8_t, 4> ClockModeSelectCmd = {0x11, 0x01, 0x00, 0xEE};
// 01 80 is the new rate in hundreds of bit/s: 384, the 38400 baud the link moves to next.
constexpr std::array<std::uint8_t, 10> BitRateSelectCmd = {0x3F, 0x07, 0x01, 0x80, 0x04,
                                                           0x56, 0x02, 0x04, 0x02, 0xD7};
constexpr TCommand1 ProgStateCmd = {0x40};
constexpr TCommand1 StatusInquiryCmd = {0x4F};
constexpr TCommand1 BlankCheckCmd = {0x4D};
constexpr TCommand1 UserAreaSelectCmd = {0x43};
constexpr TCommand1 SumCheckCmd = {0x4B};
// First byte of a programming frame: address, 128 data bytes and SUM follow.
constexpr std::uint8_t ProgramCmd = 0x50;

// The radio's positive answer to a command or frame; also what the program sends to confirm the
// new bit rate.
constexpr std::uint8_t ACK = 0x06;
