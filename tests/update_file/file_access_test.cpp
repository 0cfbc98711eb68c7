// Reading update files: description lines, the firmware image with LastBlock, the checksum.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>

#include "scrambler.h"
#include "temp_dir.h"
#include "update_file/U_FileAccess.h"

namespace {

const std::string Fixtures = KRB_UPDATE_FILE_FIXTURES;

struct Build {
    bool found = false;
    std::int32_t lastBlock = -1;
    std::unique_ptr<FirmwareImage> image = std::make_unique<FirmwareImage>();
};

Build BuildFile(const std::string& name) {
    Build b;
    std::int32_t keyPos = 0;
    b.found = BuildFirmwareImage(name, *b.image, b.lastBlock, keyPos);
    return b;
}

Build BuildText(const std::string& bytes) {
    TempDir dir;
    return BuildFile(dir.Write("KM317_V0000.ZRB", bytes));
}

std::unique_ptr<FirmwareImage> Erased() {
    auto image = std::make_unique<FirmwareImage>();
    image->fill(0xFF);
    return image;
}

// The image offsets that differ from the erased image, with their bytes.
std::map<std::int32_t, int> Written(const FirmwareImage& image) {
    std::map<std::int32_t, int> m;
    for (std::int32_t i = 0; i < ImageSize; ++i)
        if (image[i] != 0xFF) m[i] = image[i];
    return m;
}

std::vector<String> Lines(const TStrings& list) {
    std::vector<String> v;
    for (int i = 0; i < list.Count(); ++i) v.push_back(list[i]);
    return v;
}

// --- description lines -------------------------------------------------------------------------

struct HeaderCase {
    const char* name;
    std::string bytes;
    bool found;
    std::vector<String> description;
};

class DescriptionLines : public testing::TestWithParam<HeaderCase> {};

TEST_P(DescriptionLines, AreTheLinesBeforeTheHeaderRecord) {
    TempDir dir;
    TStringList list;
    EXPECT_EQ(ReadFileHeader(dir.Write("KM317_V0000.ZRB", GetParam().bytes), list), GetParam().found);
    EXPECT_EQ(Lines(list), GetParam().description);
}

INSTANTIATE_TEST_SUITE_P(
    HeaderDetection, DescriptionLines,
    testing::Values(
        HeaderCase{"EmptyFileHasNoHeader", "", false, {}},
        HeaderCase{"DescriptionOnlyGivesEveryLine", "one\r\n\r\nthree\r\n", false, {"one", "", "three"}},
        HeaderCase{"PlainHeaderEndsTheDescription", "one\r\nS0030000FC\r\nS1040000AA50\r\n", true, {"one"}},
        HeaderCase{
            "ScrambledHeaderEndsTheDescription", "one\r\ntwo\r\nVSxyz\r\nrest\r\n", true, {"one", "two"}},
        HeaderCase{"HeaderAsFirstLineLeavesNoDescription", "S0\r\n", true, {}},
        HeaderCase{"S0FurtherInIsDescription",
                   "xS0 and VS\r\n S0030000FC\r\nS0\r\n",
                   true,
                   {"xS0 and VS", " S0030000FC"}},
        HeaderCase{"LowerCaseS0IsNoHeader",
                   "s0030000FC\r\nvs\r\nS1040000AA50\r\n",
                   false,
                   {"s0030000FC", "vs", "S1040000AA50"}},
        HeaderCase{"HeaderBehindAnEofMarkIsNotRead", "one\r\n\x1AS0030000FC\r\n", false, {"one"}}),
    [](const testing::TestParamInfo<HeaderCase>& info) { return info.param.name; });

TEST(DescriptionLines, OfTheExampleFileAreItsFirstTwoLines) {
    TStringList list;
    EXPECT_TRUE(ReadFileHeader(Fixtures + "/KM317_V0102.ZRB", list));
    EXPECT_EQ(Lines(list), (std::vector<String>{"KM317 firmware V1.02", "for ZQV4100 radios only"}));
}

TEST(DescriptionLines, MissingFileRaisesTheOpenFailure) {
    TStringList list;
    EXPECT_THROW(ReadFileHeader(Fixtures + "/KM317_NONE.ZRB", list), EInOutError);
    EXPECT_EQ(list.Count(), 0);
}

// --- the image ---------------------------------------------------------------------------------

TEST(FirmwareImageBuild, SingleRecordPlacesItsFourBytes) {
    Build b = BuildFile(Fixtures + "/KM317_V0102.ZRB");
    ASSERT_TRUE(b.found);
    EXPECT_EQ(Written(*b.image),
              (std::map<std::int32_t, int>{{0x100, 0xAA}, {0x101, 0xBB}, {0x102, 0xCC}, {0x103, 0xDD}}));
    EXPECT_EQ(b.lastBlock, 2);
    EXPECT_EQ(ImageChecksum(*b.image), 0x07F7FF12u);
    EXPECT_EQ(ChecksumText(ImageChecksum(*b.image)), "     [CHECK SUM]    07F7FF12");
}

TEST(FirmwareImageBuild, HeaderOnlyGivesTheErasedImage) {
    Build b = BuildText("S0030000FC\r\n");
    ASSERT_TRUE(b.found);
    EXPECT_EQ(*b.image, *Erased());
    EXPECT_EQ(b.lastBlock, 0);
    EXPECT_EQ(ChecksumText(ImageChecksum(*b.image)), "     [CHECK SUM]    07F80000");
}

TEST(FirmwareImageBuild, NoHeaderRecordGivesNoImage) {
    Build b = BuildText("KM317 notes\r\nS1070100AABBCCDDE9\r\n");
    EXPECT_FALSE(b.found);
    EXPECT_EQ(b.lastBlock, 0);
}

TEST(FirmwareImageBuild, LastSixteenBytesOfTheImageGiveTheLastBlock) {
    std::vector<std::uint8_t> data(16);
    for (int i = 0; i < 16; ++i) data[i] = static_cast<std::uint8_t>(i);
    Build b = BuildText("S0030000FC\r\n" + SRecord('2', 0x5FFF0, data) + "\r\n");
    ASSERT_TRUE(b.found);
    EXPECT_EQ(b.lastBlock, 3071);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), b.image->end() - 16));
}

TEST(FirmwareImageBuild, LastBlockIsThatOfTheLastDataRecordInFileOrder) {
    Build b = BuildText(
        "S0030000FC\r\nS1050400AABB00\r\nS1050080CCDD00\r\nS5030002FA\r\nS9030000FC\r\n\r\ntext\r\n");
    EXPECT_EQ(b.lastBlock, 1) << "0x81 lies in block 1, although block 8 was written before";
}

TEST(FirmwareImageBuild, LaterRecordOverwritesAnEarlierOne) {
    Build b = BuildText("S0030000FC\r\nS1070100AABBCCDDE9\r\nS10501021122C4\r\n");
    EXPECT_EQ(Written(*b.image),
              (std::map<std::int32_t, int>{{0x100, 0xAA}, {0x101, 0xBB}, {0x102, 0x11}, {0x103, 0x22}}));
}

TEST(FirmwareImageBuild, LowerCaseDigitsGiveTheSameImage) {
    Build upper = BuildText("S0030000FC\r\nS20702BCDEAABBCCFF\r\n");
    Build lower = BuildText("S0030000fc\r\nS20702bcdeaabbccff\r\n");
    EXPECT_EQ(Written(*lower.image),
              (std::map<std::int32_t, int>{{0x2BCDE, 0xAA}, {0x2BCDF, 0xBB}, {0x2BCE0, 0xCC}}));
    EXPECT_EQ(*lower.image, *upper.image);
    EXPECT_EQ(lower.lastBlock, upper.lastBlock);
}

TEST(FirmwareImageBuild, CrIsDroppedAndEofMarksCutLinesOrTheFile) {
    Build b = BuildFile(Fixtures + "/cr_and_eof_mark.ZRB");
    EXPECT_EQ(Written(*b.image), (std::map<std::int32_t, int>{{0x100, 0xAA},
                                                              {0x101, 0xBB},
                                                              {0x102, 0xCC},
                                                              {0x103, 0xDD},
                                                              {0x200, 0xAA},
                                                              {0x201, 0xBB},
                                                              {0x300, 0xEE},
                                                              {0x301, 0x11}}));
    EXPECT_EQ(b.lastBlock, 6) << "the record behind the mark at a line start is not read";
}

struct RecordCase {
    const char* name;
    std::string record;
    std::map<std::int32_t, int> written;
    std::int32_t lastBlock;
};

class RecordLines : public testing::TestWithParam<RecordCase> {};

TEST_P(RecordLines, PlaceWhatTheirFieldsSay) {
    Build b = BuildText("S0030000FC\r\n" + GetParam().record + "\r\n");
    EXPECT_EQ(Written(*b.image), GetParam().written);
    EXPECT_EQ(b.lastBlock, GetParam().lastBlock);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, RecordLines,
    testing::Values(
        RecordCase{
            "S3AddressIsTheOffset", "S30700012345AABB00", {{0x12345, 0xAA}, {0x12346, 0xBB}}, 0x12346 / 128},
        RecordCase{"LineEndingInsideTheLastFieldTakesTheDigitPresent",
                   "S1050100AAB",
                   {{0x100, 0xAA}, {0x101, 0x0B}},
                   2},
        RecordCase{"ChecksumAndTrailingTextAreNotRead", "S1040100AAzz trailing", {{0x100, 0xAA}}, 2},
        RecordCase{"CountWithoutDataPlacesNothingButMovesLastBlock", "S1030200", {}, 3},
        RecordCase{"CountBelowTheOverheadAtOffsetZeroGivesBlockZero", "S1000000", {}, 0},
        RecordCase{"S3WithoutDataJustPastTheImageEndGivesTheLastBlock", "S30000060004", {}, 3071},
        RecordCase{"LowerCaseRecordTypeIsIgnored", "s1070100AABBCCDDE9", {}, 0},
        RecordCase{"CountAndTerminationRecordsAreIgnored", "S5030001FBx", {}, 0},
        RecordCase{"S0FurtherOnIsIgnored", "S0070100AABBCCDDE9", {}, 0}),
    [](const testing::TestParamInfo<RecordCase>& info) { return info.param.name; });

// Conversion failures carry the field as read; a record outside the image refuses the whole
// file, naming the record's address.
struct FailureCase {
    const char* name;
    std::string record;
    std::string message;
    bool outsideImage;
};

class RecordFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(RecordFailures, StopTheBuildWithTheirMessage) {
    try {
        BuildText("S0030000FC\r\n" + GetParam().record + "\r\n");
        FAIL() << "no failure";
    } catch (const Exception& e) {
        EXPECT_EQ(String(e.what()), GetParam().message);
        if (GetParam().outsideImage)
            EXPECT_NE(dynamic_cast<const EImageRangeError*>(&e), nullptr);
        else
            EXPECT_NE(dynamic_cast<const EConvertError*>(&e), nullptr);
    }
}

String Outside(const char* address) {
    return "The record at address $" + String(address) + " does not fit in the firmware image ($0 to $5FFFF)";
}

INSTANTIATE_TEST_SUITE_P(
    Fields, RecordFailures,
    testing::Values(
        FailureCase{"LineEndingBeforeADataField", "S1050100AA", "'$' is not a valid integer value", false},
        FailureCase{"MissingCount", "S1", "'$' is not a valid integer value", false},
        FailureCase{"NonHexInTheCount", "S1G70100AABBCCDDE9", "'$G7' is not a valid integer value", false},
        FailureCase{"BlankInTheAddress", "S107 100AABBCCDDE9", "'$ 100' is not a valid integer value", false},
        FailureCase{"SignInAData", "S1070100AA-BCCDDE9", "'$-B' is not a valid integer value", false},
        FailureCase{"LineEndingBeforeTheAddress", "S107", "'$' is not a valid integer value", false},
        FailureCase{"StraddlingTheImageEnd", "S20805FFFE112233FF", Outside("5FFFE"), true},
        FailureCase{"BehindTheImageEnd", "S205060000AAFF", Outside("60000"), true},
        FailureCase{"S3FarAway", "S30AFFFFFFFFAABBCCDDFF", Outside("FFFFFFFF"), true},
        FailureCase{"WithoutDataButBlockBehindTheImageEnd", "S204070000FF", Outside("70000"), true}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST(RecordsOutsideTheImage, FixtureIsRefused) {
    EXPECT_THROW(BuildFile(Fixtures + "/outside_image.ZRB"), EImageRangeError);
}

TEST(FirmwareImageBuild, MissingFileRaisesTheOpenFailure) {
    EXPECT_THROW(BuildFile(Fixtures + "/KM317_NONE.ZRB"), EInOutError);
}

// The build of a write raises for a pipe or a socket what the preview shows for it: that it is no
// regular file.
TEST(FirmwareImageBuild, PipeOrSocketRaisesThatItIsNoRegularFile) {
    TempDir dir;
    for (const std::string& name : {dir.MakePipe("KM317_V0001.ZRB"), dir.MakeSocket("KM317_V0002.ZRB")}) {
        try {
            BuildFile(name);
            ADD_FAILURE() << name << " built";
        } catch (const EInOutError& e) {
            EXPECT_STREQ(e.what(), "Not a regular file") << name;
        }
    }
}

// --- the checksum ------------------------------------------------------------------------------

TEST(ImageChecksum, SpansFromAllZeroToAllErased) {
    auto image = std::make_unique<FirmwareImage>();
    image->fill(0);
    EXPECT_EQ(ImageChecksum(*image), 0x1FE0000u);
    image->fill(0xFF);
    EXPECT_EQ(ImageChecksum(*image), 0xFFu * 0x60000u + 0x1FE0000u);
    EXPECT_EQ(ChecksumText(0x1FE0000u), "     [CHECK SUM]    01FE0000");
}

// --- an independent reader as oracle -----------------------------------------------------------

TEST(FirmwareImageBuild, AgreesWithSrecCatOnAPlainFile) {
    if (std::system("command -v srec_cat >/dev/null 2>&1") != 0) GTEST_SKIP() << "srec_cat not installed";
    std::mt19937 rng(264);
    std::vector<String> records{SRecord('0', 0, {'K', 'M', '3', '1', '7'})};
    for (std::uint32_t address = 0; address < ImageSize; address += 0x1000) {
        // Records of the three kinds with gaps between them, none overlapping.
        std::vector<std::uint8_t> data(1 + rng() % 32);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        char type = "123"[(address / 0x1000) % 3];
        if (type == '1' && address > 0xFFFF) type = '2';
        records.push_back(SRecord(type, address + rng() % 0x800, data));
    }
    TempDir dir;
    std::string name = dir.Write("KM317_V0001.ZRB", UpdateFileText({}, records, false));
    std::string bin = (dir.Path() / "image.bin").string();
    std::string cmd = "srec_cat '" + name + "' -fill 0xFF 0 0x60000 -o '" + bin + "' -binary";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(bin, std::ios::binary);
    std::vector<std::uint8_t> expected((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
    Build b = BuildFile(name);
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(ImageSize));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), b.image->begin()));
}

}  // namespace
