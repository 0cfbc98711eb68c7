// The decoder and whole image builds with a decode key whose bytes all lie between 80 and FF:
// this binary's DecodeKey is built from high_decode_key.txt, so most characters of an S-record line
// are stored below their key byte and decoding wraps around 8 bits.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "key_file.h"
#include "scrambler.h"
#include "temp_dir.h"
#include "update_file/U_Decrypt.h"
#include "update_file/U_FileAccess.h"

namespace {

const std::string RecordCharacters = "S0123456789ABCDEFabcdef";

// The table this program decodes with is the one the build made of high_decode_key.txt: its 43
// bytes as the file gives them, in order, every one of them from 80 to FF.
TEST(HighKey, BuiltTableHoldsTheKeyFileBytesFrom80ToFF) {
    const std::vector<std::uint8_t> file = KeyFileBytes(KRB_HIGH_DECODE_KEY);
    ASSERT_EQ(file.size(), static_cast<std::size_t>(DecodeKeyMax + 1));
    for (std::size_t pos = 0; pos < file.size(); ++pos) EXPECT_GE(file[pos], 0x80) << "position " << pos;
    EXPECT_EQ(std::vector<std::uint8_t>(DecodeKey, DecodeKey + DecodeKeyMax + 1), file);
}

TEST(HighKeyDecodeLine, EveryRecordCharacterComesBackAlsoWhereItWasStoredBelowItsKeyByte) {
    int wrapped = 0;
    for (std::int32_t pos = 0; pos <= DecodeKeyMax; ++pos) {
        for (char c : RecordCharacters) {
            auto stored = static_cast<std::uint8_t>(static_cast<std::uint8_t>(c) + DecodeKey[pos]);
            if (stored < DecodeKey[pos]) ++wrapped;
            std::int32_t keyPos = pos;
            String decoded;
            DecodeLine(String(1, static_cast<char>(stored)), decoded, keyPos);
            EXPECT_EQ(decoded, String(1, c)) << "position " << pos;
            EXPECT_EQ(keyPos, (pos + 1) % (DecodeKeyMax + 1));
        }
    }
    // The key is made so that most pairs wrap, not just a few.
    EXPECT_GT(wrapped, 43 * static_cast<int>(RecordCharacters.size()) / 2);
}

// Records over the whole image, the last one ending on its last byte, of lengths that make the
// lines start at ever other key positions.
std::vector<String> RecordsOverTheImage() {
    std::mt19937 random(0x80FF);
    std::vector<String> records{SRecord('0', 0, {'H', 'I', 'G', 'H'})};
    for (std::uint32_t address = 0; address < 0x60000; address += 0x3000) {
        std::vector<std::uint8_t> data(1 + random() % 32);
        for (auto& b : data) b = static_cast<std::uint8_t>(random());
        char type = "123"[address / 0x3000 % 3];
        if (type == '1' && address > 0xFFFF) type = '2';
        records.push_back(SRecord(type, address, data));
    }
    records.push_back(SRecord('2', 0x5FFF0, std::vector<std::uint8_t>(16, 0x00)));
    records.push_back("S9030000FC");
    return records;
}

TEST(HighKeyScrambledFile, GivesTheImageOfItsPlainForm) {
    TempDir dir;
    const std::vector<String> description{"KM317 scrambled with a key above 7F"};
    std::string plainFile = dir.Write("plain.ZRB", UpdateFileText(description, RecordsOverTheImage(), false));
    std::string scrambledFile =
        dir.Write("scrambled.ZRB", UpdateFileText(description, RecordsOverTheImage(), true));
    auto plain = std::make_unique<FirmwareImage>();
    auto scrambled = std::make_unique<FirmwareImage>();
    std::int32_t plainBlock = -1, scrambledBlock = -1, plainPos = 0, scrambledPos = 0;
    ASSERT_TRUE(BuildFirmwareImage(plainFile, *plain, plainBlock, plainPos));
    ASSERT_TRUE(BuildFirmwareImage(scrambledFile, *scrambled, scrambledBlock, scrambledPos));
    EXPECT_EQ(*scrambled, *plain);
    EXPECT_EQ(scrambledBlock, 3071);
    EXPECT_EQ(plainBlock, 3071);
    EXPECT_EQ((*plain)[0x5FFFF], 0x00);
    EXPECT_NE(scrambledPos, 0) << "the scrambled file was decoded";
}

}  // namespace
