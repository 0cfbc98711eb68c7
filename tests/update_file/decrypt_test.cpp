// The line decoder, the scrambler of the tests as its inverse, and images of scrambled files.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

#include "key_file.h"
#include "scrambler.h"
#include "temp_dir.h"
#include "update_file/U_Decrypt.h"
#include "update_file/U_FileAccess.h"

namespace {

String Decode(std::string_view line, std::int32_t& keyPos) {
    // Starts non-empty so that a test notices when DecodeLine leaves its output untouched.
    String decoded = "stale";
    DecodeLine(line, decoded, keyPos);
    return decoded;
}

// The byte DecodeLine should produce from a stored byte at a key index: their difference, taken
// mod 256.
std::uint8_t Minus(char stored, std::int32_t keyIndex) {
    return static_cast<std::uint8_t>(static_cast<std::uint8_t>(stored) - DecodeKey[keyIndex]);
}

// The program decodes with the key of its key file, byte for byte and in order.
TEST(DecodeKeyTable, HoldsTheBytesOfTheProgramsKeyFile) {
    // The file named by KRB_DECODE_KEY_FILE must have DecodeKeyMax + 1 bytes, and then match the
    // compiled table byte for byte.
    const std::vector<std::uint8_t> file = KeyFileBytes(KRB_DECODE_KEY_FILE);
    ASSERT_EQ(file.size(), static_cast<std::size_t>(DecodeKeyMax + 1));
    EXPECT_EQ(std::vector<std::uint8_t>(DecodeKey, DecodeKey + DecodeKeyMax + 1), file);
}

TEST(DecodeLine, EmptyLineGivesAnEmptyLineAndKeepsTheKeyPosition) {
    std::int32_t keyPos = 17;
    EXPECT_EQ(Decode("", keyPos), "");
    // Only decoded characters take key positions, so an empty line consumes none.
    EXPECT_EQ(keyPos, 17);
}

TEST(DecodeLine, VsAloneGivesS0AndKeepsTheKeyPosition) {
    std::int32_t keyPos = 5;
    // The "VS" pair is replaced whole, without using the key.
    EXPECT_EQ(Decode("VS", keyPos), "S0");
    EXPECT_EQ(keyPos, 5);
}

TEST(DecodeLine, FullKeyLengthLineEndsWhereItStarted) {
    std::int32_t keyPos = 30;
    // 43 characters use every key index once, (30 + i) % 43 for character i, so the position comes
    // back round to 30.
    String line(43, 'x');
    String decoded = Decode(line, keyPos);
    EXPECT_EQ(keyPos, 30);
    ASSERT_EQ(decoded.size(), 43u);
    for (std::int32_t i = 0; i < 43; ++i)
        EXPECT_EQ(static_cast<std::uint8_t>(decoded[i]), Minus('x', (30 + i) % 43));
}

TEST(DecodeLine, KeyWrapsFromIndex42ToIndex0) {
    // From DecodeKeyMax, 42, the second character wraps to index 0, and the position ends at 1.
    std::int32_t keyPos = DecodeKeyMax;
    String decoded = Decode("ab", keyPos);
    EXPECT_EQ(static_cast<std::uint8_t>(decoded[0]), Minus('a', 42));
    EXPECT_EQ(static_cast<std::uint8_t>(decoded[1]), Minus('b', 0));
    EXPECT_EQ(keyPos, 1);
}

TEST(DecodeLine, SubtractionWrapsAroundEightBits) {
    std::int32_t keyPos = 0;
    String decoded = Decode(String(1, '\x01'), keyPos);
    EXPECT_EQ(static_cast<std::uint8_t>(decoded[0]), 0x101 - DecodeKey[0]);
}

TEST(DecodeLine, VsAtTheStartOfAnyLineBecomesS0OutsideTheKeySequence) {
    std::int32_t keyPos = 10;
    // Only the two characters after "VS" use the key, at indices 10 and 11, leaving the position
    // at 12.
    String decoded = Decode("VSab", keyPos);
    EXPECT_EQ(decoded.substr(0, 2), "S0");
    EXPECT_EQ(static_cast<std::uint8_t>(decoded[2]), Minus('a', 10));
    EXPECT_EQ(keyPos, 12);
    keyPos = 10;
    EXPECT_EQ(static_cast<std::uint8_t>(Decode("vS", keyPos)[0]), Minus('v', 10))
        << "the test is case-sensitive";
}

TEST(DecodeLine, LineCanBeDecodedInPlace) {
    std::int32_t scramblePos = 40, decodePos = 40;
    // Scrambling ten characters from 40 wraps the key past 42 and ends at 50 % 43 = 7. Decoding
    // with the same String as input and output must restore the line and end there too.
    String line = ScrambleLine("S0030000FC", scramblePos);
    DecodeLine(line, line, decodePos);
    EXPECT_EQ(line, "S0030000FC");
    EXPECT_EQ(decodePos, scramblePos);
}

TEST(DecodeKey, StoresSRecordLinesAsReadableLinesFromEveryPosition) {
    const std::string alphabet = "S0123456789ABCDEFabcdef";
    for (std::int32_t pos = 0; pos <= DecodeKeyMax; ++pos) {
        for (char c : alphabet) {
            auto stored = static_cast<std::uint8_t>(static_cast<std::uint8_t>(c) + DecodeKey[pos]);
            // From any key position, no such character scrambles to LF, CR or 0x1A (the DOS
            // end-of-file mark), so a scrambled record stays one line for line reading.
            EXPECT_TRUE(stored != 0x0A && stored != 0x0D && stored != 0x1A)
                << "position " << pos << " char " << c;
        }
        const std::int32_t next = (pos + 1) % (DecodeKeyMax + 1);
        // No record line S0 to S9 may scramble into a leading "VS", which the decoder would take
        // for a header and turn into "S0".
        for (char type = '0'; type <= '9'; ++type)
            EXPECT_FALSE(static_cast<std::uint8_t>('S' + DecodeKey[pos]) == 'V' &&
                         static_cast<std::uint8_t>(type + DecodeKey[next]) == 'S')
                << "a record line S" << type << " from position " << pos << " would read as a header";
    }
}

TEST(Scrambler, IsTheInverseOfTheDecoder) {
    // The fixed seed makes the 200 random records the same on each run. Positions run on across
    // lines on both sides and must agree after every line.
    std::mt19937 rng(43);
    std::int32_t scramblePos = 0, decodePos = 0;
    for (int n = 0; n < 200; ++n) {
        // Records hold 0 to 39 data bytes, types S0 to S3, at addresses below 0x10000.
        std::vector<std::uint8_t> data(rng() % 40);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        String plain = SRecord("0123"[n % 4], rng() % 0x10000, data);
        EXPECT_EQ(Decode(ScrambleLine(plain, scramblePos), decodePos), plain);
        EXPECT_EQ(scramblePos, decodePos);
    }
}

// --- images of scrambled files -----------------------------------------------------------------

std::vector<String> SomeRecords() {
    std::vector<String> records{SRecord('0', 0, {'K', 'M', '3', '1', '7', '_', 'V', '1'})};
    // Eight 32-byte S2 records fill the last 256 bytes, 0x5FF00 to 0x5FFFF, so the last block is
    // 0x5FFE0 / 128 = 3071. The S1 record puts four bytes at 0x0100.
    for (std::uint32_t a = 0x5FF00; a < 0x60000; a += 0x20) {
        std::vector<std::uint8_t> data(0x20);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(a + 7 * i);
        records.push_back(SRecord('2', a, data));
    }
    records.push_back(SRecord('1', 0x0100, {0xAA, 0xBB, 0xCC, 0xDD}));
    records.push_back("S9030000FC");
    return records;
}

struct Built {
    bool found;
    std::int32_t lastBlock;
    std::unique_ptr<FirmwareImage> image;
    std::int32_t keyPosAfter;
};

Built BuildFrom(const std::string& name, std::int32_t keyPos) {
    // lastBlock starts at -1 and keyPosAfter at the handed position. BuildFirmwareImage takes that
    // position as its start and overwrites it with where decoding ended.
    Built b{false, -1, std::make_unique<FirmwareImage>(), keyPos};
    b.found = BuildFirmwareImage(name, *b.image, b.lastBlock, b.keyPosAfter);
    return b;
}

TEST(ScrambledFile, GivesTheImageOfItsPlainForm) {
    TempDir dir;
    std::vector<String> description{"KM317 firmware", "holding S0 further in, never decoded"};
    Built plain = BuildFrom(dir.Write("plain.ZRB", UpdateFileText(description, SomeRecords(), false)), 0);
    Built scrambled =
        BuildFrom(dir.Write("scrambled.ZRB", UpdateFileText(description, SomeRecords(), true)), 0);
    ASSERT_TRUE(plain.found);
    ASSERT_TRUE(scrambled.found);
    // The scrambled file must yield the same image as its plain form.
    EXPECT_EQ(*scrambled.image, *plain.image);
    EXPECT_EQ(scrambled.lastBlock, 3071);
    EXPECT_EQ(plain.lastBlock, 3071);
}

// A build decodes from the key position it is handed, the header line first, and hands back where
// the decoding ended. A file scrambled from key position 20 reads as its plain form only from 20:
// read from 0, none of its records comes out, as with a file scrambled with another key, and the
// file is refused rather than built as an erased image.
TEST(ScrambledFile, BuildDecodesFromTheKeyPositionItIsHanded) {
    constexpr std::int32_t start = 20;
    std::int32_t scramblePos = start;
    String text = "notes\r\n";
    // The header line "notes" stays plain, and each record is scrambled from position 20 on.
    // scramblePos ends where a correct build must end.
    for (const String& record : SomeRecords()) text += ScrambleLine(record, scramblePos) + "\r\n";
    TempDir dir;
    std::string scrambled = dir.Write("scrambled.ZRB", text);
    Built plain = BuildFrom(dir.Write("plain.ZRB", UpdateFileText({"notes"}, SomeRecords(), false)), 0);

    Built fromStart = BuildFrom(scrambled, start);
    ASSERT_TRUE(fromStart.found);
    EXPECT_EQ(*fromStart.image, *plain.image);
    EXPECT_EQ(fromStart.lastBlock, plain.lastBlock);
    EXPECT_EQ(fromStart.keyPosAfter, scramblePos);

    try {
        // From 0 no record decodes, so the build must throw EUpdateFileError; returning normally
        // is itself a failure.
        BuildFrom(scrambled, 0);
        ADD_FAILURE() << "built from the wrong key position";
    } catch (const EUpdateFileError& e) {
        EXPECT_EQ(e.what(), scrambled +
                                " holds no data record; it may be scrambled with another key than the "
                                "program's decode key");
    }
}

TEST(ScrambledFile, KeyPositionRunsOnFromTheHeaderThroughEveryLine) {
    TempDir dir;
    std::vector<String> records{"S0030000FC", "S1040100AA50", "", "S9030000FC"};
    std::string name = dir.Write("scrambled.ZRB", UpdateFileText({"notes"}, records, true));
    auto image = std::make_unique<FirmwareImage>();
    std::int32_t lastBlock = 0, keyPos = 0;
    ASSERT_TRUE(BuildFirmwareImage(name, *image, lastBlock, keyPos));
    EXPECT_EQ((*image)[0x100], 0xAA);
    // Header rest 8, record 12, empty line 0, termination 10: the description took nothing.
    EXPECT_EQ(keyPos, (8 + 12 + 0 + 10) % 43);
}

}  // namespace
