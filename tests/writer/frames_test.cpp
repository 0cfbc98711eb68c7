// Programming frames, byte for byte.
#include <gtest/gtest.h>

#include <numeric>

#include "U_Radio.h"
#include "update_file/U_FileAccess.h"

namespace {

// Adds all 134 bytes modulo 256; the frame's last byte is chosen so that this comes to 0.
std::uint8_t Sum8(const TBlockFrame& f) {
    return static_cast<std::uint8_t>(std::accumulate(f.begin(), f.end(), 0u));
}

// Each head is 0x50 followed by the block's address, block × 128, as four big-endian bytes. For
// block 0 the bytes are 0x50 plus 128 × 0xFF, which is 0x7FD0; its low byte is 0xD0, so the sum
// byte is 0x100 − 0xD0 = 0x30. Block 1 adds 0x80 to the head, giving 0xB0. The bytes at 0x100 fall
// in block 2.
TEST(Frames, TheExampleRecordGivesThreeFramesWithTheirSums) {
    FirmwareImage image;
    image.fill(0xFF);
    image[0x100] = 0xAA, image[0x101] = 0xBB, image[0x102] = 0xCC, image[0x103] = 0xDD;
    const std::uint8_t heads[3][5] = {{0x50, 0, 0, 0, 0x00}, {0x50, 0, 0, 0, 0x80}, {0x50, 0, 0, 1, 0x00}};
    const std::uint8_t sums[3] = {0x30, 0xB0, 0x1D};
    for (int block = 0; block < 3; ++block) {
        TBlockFrame frame;
        FillBlockFrame(frame, image, block);
        EXPECT_TRUE(std::equal(heads[block], heads[block] + 5, frame.begin())) << "block " << block;
        EXPECT_TRUE(std::equal(frame.begin() + 5, frame.begin() + 133, image.begin() + block * 128));
        EXPECT_EQ(frame[133], sums[block]) << "block " << block;
        EXPECT_EQ(Sum8(frame), 0);
    }
    EXPECT_EQ(EndFrame, (std::array<std::uint8_t, 6>{0x50, 0xFF, 0xFF, 0xFF, 0xFF, 0xB4}));
}

TEST(Frames, TheLastBlockCarriesTheImagesLast128Bytes) {
    FirmwareImage image;
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 31);
    TBlockFrame frame;
    // Block 3071 starts at 3071 × 128 = 0x5FF80, which is the address bytes 00 05 FF 80.
    FillBlockFrame(frame, image, 3071);
    EXPECT_EQ(frame[1], 0x00);
    EXPECT_EQ(frame[2], 0x05);
    EXPECT_EQ(frame[3], 0xFF);
    EXPECT_EQ(frame[4], 0x80);
    EXPECT_TRUE(std::equal(frame.begin() + 5, frame.begin() + 133, image.end() - 128));
    EXPECT_EQ(Sum8(frame), 0);
}

}  // namespace
