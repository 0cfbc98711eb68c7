// Reading update files: description lines, the firmware image with LastBlock, the checksum.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>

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

// A plain file of these record lines between a header and a termination record.
Build BuildRecords(const std::string& records) {
    return BuildText("S0030000FC\r\n" + records + "S9030000FC\r\n");
}

// The message of the file's refusal by the image build; empty when it built.
std::string RefusalOf(const std::string& name) {
    try {
        BuildFile(name);
    } catch (const EUpdateFileError& e) {
        return e.what();
    }
    return "";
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
        HeaderCase{"PlainHeaderEndsTheDescription", "one\r\nS0030000FC\r\nS1040000AA51\r\n", true, {"one"}},
        HeaderCase{
            "ScrambledHeaderEndsTheDescription", "one\r\ntwo\r\nVSxyz\r\nrest\r\n", true, {"one", "two"}},
        HeaderCase{"HeaderAsFirstLineLeavesNoDescription", "S0\r\n", true, {}},
        HeaderCase{"S0FurtherInIsDescription",
                   "xS0 and VS\r\n S0030000FC\r\nS0\r\n",
                   true,
                   {"xS0 and VS", " S0030000FC"}},
        HeaderCase{"LowerCaseS0IsNoHeader",
                   "s0030000FC\r\nvs\r\nS1040000AA51\r\n",
                   false,
                   {"s0030000FC", "vs", "S1040000AA51"}},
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

// A file that places no byte would be written as erased flash, with agreeing sums: whatever its
// other lines are, it is refused.
TEST(FirmwareImageBuild, FileWithoutDataIsRefused) {
    const std::vector<std::string> withoutData{
        "S0030000FC\r\n",
        "S0030000FC\r\nS9030000FC\r\n",
        // Lower-case, header and count records, text and an empty line are no data records.
        "S0030000FC\r\ns1070100AABBCCDDE9\r\nS0070100AABBCCDDE9\r\nS5030001FB\r\nnotes\r\n\r\nS9030000FC\r\n",
        // Records whose count leaves no data, one of them just past the image.
        "S0030000FC\r\nS1030200FA\r\nS30500060000F4\r\nS9030000FC\r\n",
        // Lone CRs are dropped, so the whole file is one line: its header.
        "S0030000FC\rS1070100AABBCCDDE9\rS9030000FC\r",
    };
    for (const std::string& bytes : withoutData) {
        TempDir dir;
        std::string name = dir.Write("KM317_V0000.ZRB", bytes);
        EXPECT_EQ(RefusalOf(name), name + " holds no data record") << bytes;
    }
}

TEST(FirmwareImageBuild, NoHeaderRecordGivesNoImage) {
    Build b = BuildText("KM317 notes\r\nS1070100AABBCCDDE9\r\n");
    EXPECT_FALSE(b.found);
    EXPECT_EQ(b.lastBlock, 0);
}

TEST(FirmwareImageBuild, LastSixteenBytesOfTheImageGiveTheLastBlock) {
    std::vector<std::uint8_t> data(16);
    for (int i = 0; i < 16; ++i) data[i] = static_cast<std::uint8_t>(i);
    Build b = BuildRecords(SRecord('2', 0x5FFF0, data) + "\r\n");
    ASSERT_TRUE(b.found);
    EXPECT_EQ(b.lastBlock, 3071);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), b.image->end() - 16));
}

// Records come in any order: the programming must reach the highest byte that any of them placed,
// whichever record came last and whatever lines follow it.
TEST(FirmwareImageBuild, LastBlockIsThatOfTheHighestBytePlaced) {
    Build b = BuildText(
        "S0030000FC\r\nS1050400AABB91\r\nS1050080CCDDD1\r\nS5030002FA\r\nS9030000FC\r\n\r\ntext\r\n");
    EXPECT_EQ(b.lastBlock, 8) << "0x401 lies in block 8, although the last record placed 0x81";
    // A record without data places no byte: one just past the image moves nothing.
    EXPECT_EQ(BuildRecords("S1050400AABB91\r\nS30500060000F4\r\n").lastBlock, 8);
}

TEST(FirmwareImageBuild, LaterRecordOverwritesAnEarlierOne) {
    Build b = BuildRecords("S1070100AABBCCDDE9\r\nS10501021122C4\r\n");
    EXPECT_EQ(Written(*b.image),
              (std::map<std::int32_t, int>{{0x100, 0xAA}, {0x101, 0xBB}, {0x102, 0x11}, {0x103, 0x22}}));
}

TEST(FirmwareImageBuild, LowerCaseDigitsGiveTheSameImage) {
    // Every letter digit stands in the address, the data and the checksum.
    Build upper = BuildText("S0030000FC\r\nS20705FCDEABCFEFB0\r\nS9030000FC\r\n");
    Build lower = BuildText("S0030000fc\r\nS20705fcdeabcfefb0\r\nS9030000fc\r\n");
    EXPECT_EQ(Written(*lower.image),
              (std::map<std::int32_t, int>{{0x5FCDE, 0xAB}, {0x5FCDF, 0xCF}, {0x5FCE0, 0xEF}}));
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
    Build b = BuildRecords(GetParam().record + "\r\n");
    EXPECT_EQ(Written(*b.image), GetParam().written);
    EXPECT_EQ(b.lastBlock, GetParam().lastBlock);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, RecordLines,
    testing::Values(
        RecordCase{
            "S3AddressIsTheOffset", "S30700012345AABB2A", {{0x12345, 0xAA}, {0x12346, 0xBB}}, 0x12346 / 128},
        RecordCase{"TextBehindTheChecksumIsNotRead", "S1040100AA50 trailing zz", {{0x100, 0xAA}}, 2},
        RecordCase{
            "CountWithoutDataPlacesNothingNorMovesLastBlock", "S1040000AA51\r\nS1030200FA", {{0, 0xAA}}, 0},
        RecordCase{"LowerCaseRecordTypeIsIgnored", "S1040000AA51\r\ns1070100AABBCCDDE9", {{0, 0xAA}}, 0},
        RecordCase{
            "CountAndTerminationRecordFieldsAreNotRead", "S1040000AA51\r\nS5zzx\r\nS9", {{0, 0xAA}}, 0},
        RecordCase{"S0FurtherOnIsIgnored", "S1040000AA51\r\nS0070100AABBCCDDE9", {{0, 0xAA}}, 0}),
    [](const testing::TestParamInfo<RecordCase>& info) { return info.param.name; });

// Conversion failures carry the field as read; a record outside the image refuses the whole
// file, naming the record's address; a damaged record refuses it, naming the file and the line.
enum class Refusal { Conversion, OutsideTheImage, Damaged };

struct FailureCase {
    const char* name;
    std::string record;
    Refusal refusal;
    std::string message;  // of a damaged record: what follows the file's name
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class RecordFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(RecordFailures, StopTheBuildWithTheirMessage) {
    TempDir dir;
    std::string name =
        dir.Write("KM317_V0000.ZRB", "S0030000FC\r\n" + GetParam().record + "\r\nS9030000FC\r\n");
    try {
        BuildFile(name);
        FAIL() << "no failure";
    } catch (const Exception& e) {
        switch (GetParam().refusal) {
            case Refusal::Conversion:
                EXPECT_NE(dynamic_cast<const EConvertError*>(&e), nullptr);
                EXPECT_EQ(String(e.what()), GetParam().message);
                break;
            case Refusal::OutsideTheImage:
                EXPECT_NE(dynamic_cast<const EImageRangeError*>(&e), nullptr);
                EXPECT_EQ(String(e.what()), GetParam().message);
                break;
            case Refusal::Damaged:
                EXPECT_NE(dynamic_cast<const EUpdateFileError*>(&e), nullptr);
                EXPECT_EQ(String(e.what()), name + GetParam().message);
                break;
        }
    }
}

String Outside(const char* address) {
    return "The record at address $" + String(address) + " does not fit in the firmware image ($0 to $5FFFF)";
}

// What follows the file's name when the record on line 2 is damaged.
String AtLine2(const String& what) { return " is damaged at line 2: " + what; }

String Short(const char* count) {
    return AtLine2("the record holds fewer digits than its count $" + String(count) + " calls for");
}

INSTANTIATE_TEST_SUITE_P(
    Fields, RecordFailures,
    testing::Values(
        FailureCase{"MissingCount", "S1", Refusal::Damaged, AtLine2("the record ends before its count")},
        FailureCase{"HalfACount", "S30", Refusal::Damaged, AtLine2("the record ends before its count")},
        FailureCase{"NonHexInTheCount", "S1G70100AABBCCDDE9", Refusal::Conversion,
                    "'$G7' is not a valid integer value"},
        FailureCase{"BlankInTheAddress", "S107 100AABBCCDDE9", Refusal::Conversion,
                    "'$ 100' is not a valid integer value"},
        FailureCase{"SignInAData", "S1070100AA-BCCDDE9", Refusal::Conversion,
                    "'$-B' is not a valid integer value"},
        FailureCase{"NonHexInTheChecksum", "S1040100AAzz", Refusal::Conversion,
                    "'$zz' is not a valid integer value"},
        FailureCase{"LineEndingBeforeTheAddress", "S107", Refusal::Damaged, Short("07")},
        FailureCase{"LineEndingBeforeADataField", "S1050100AA", Refusal::Damaged, Short("05")},
        FailureCase{"LineEndingInsideTheLastDataField", "S1050100AAB", Refusal::Damaged, Short("05")},
        FailureCase{"LineEndingInsideTheChecksum", "S1050100AABB9", Refusal::Damaged, Short("05")},
        FailureCase{"EofMarkInsideTheRecordCutsIt",
                    "S1050200AA\x1A"
                    "BB93",
                    Refusal::Damaged, Short("05")},
        FailureCase{"S3CutShort", "S30900001000AABBCCDD", Refusal::Damaged, Short("09")},
        FailureCase{"FlippedDataByte", "S1050100AABC94", Refusal::Damaged,
                    AtLine2("the record's checksum is $94 where its bytes give $93")},
        FailureCase{"FlippedChecksumDigit", "S20705FCDEABCFEFB1", Refusal::Damaged,
                    AtLine2("the record's checksum is $B1 where its bytes give $B0")},
        FailureCase{"CountBelowTheAddressAndChecksum", "S30400001000EB", Refusal::Damaged,
                    AtLine2("the record's count $04 leaves no room for its address and checksum")},
        FailureCase{"StraddlingTheImageEnd", "S20805FFFE112233444B", Refusal::OutsideTheImage,
                    Outside("5FFFE")},
        FailureCase{"BehindTheImageEnd", "S205060000AA4A", Refusal::OutsideTheImage, Outside("60000")},
        FailureCase{"S3FarAway", "S309FFFFFFFFAABBCCDDEC", Refusal::OutsideTheImage, Outside("FFFFFFFF")},
        FailureCase{"WithoutDataButBlockBehindTheImageEnd", "S204070000F4", Refusal::OutsideTheImage,
                    Outside("70000")}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// A damaged record stops the build wherever it stands and whatever came before it: one digit
// changed in a full-size file, or the file cut inside a record, plain or scrambled.
TEST(DamagedUpdateFile, IsRefusedNamingTheLineOfTheDamage) {
    std::vector<String> records{SRecord('0', 0, {'K', 'M', '3', '1', '7'})};
    for (std::uint32_t address = 0; address < ImageSize; address += 32) {
        std::vector<std::uint8_t> data(32);
        for (std::uint32_t i = 0; i < 32; ++i) data[i] = static_cast<std::uint8_t>((address + i) * 7);
        records.push_back(SRecord('2', address, data));
    }
    records.push_back("S804000000FB");
    const std::vector<String> description{"ZQV4100 firmware", "two description lines"};
    // Line 5000 of the file is record 4997, whose data begins at character 11.
    std::vector<String> flipped = records;
    String& line = flipped[4997];
    line[20] = line[20] == '0' ? '1' : '0';
    for (bool scrambled : {false, true}) {
        SCOPED_TRACE(scrambled ? "scrambled" : "plain");
        TempDir dir;
        std::string sound = UpdateFileText(description, records, scrambled);
        EXPECT_TRUE(BuildFile(dir.Write("KM317_V0001.ZRB", sound)).found);

        std::string name = dir.Write("KM317_V0002.ZRB", UpdateFileText(description, flipped, scrambled));
        try {
            BuildFile(name);
            ADD_FAILURE() << "a changed digit built";
        } catch (const EUpdateFileError& e) {
            EXPECT_THAT(e.what(),
                        testing::StartsWith(name + " is damaged at line 5000: the record's checksum is $"));
        }

        // Cut in the middle of line 6000's record.
        std::size_t cut = 0;
        for (int n = 1; n < 6000; ++n) cut = sound.find('\n', cut) + 1;
        name = dir.Write("KM317_V0003.ZRB", sound.substr(0, cut + 30));
        EXPECT_EQ(
            RefusalOf(name),
            name + " is damaged at line 6000: the record holds fewer digits than its count $24 calls for");

        // Cut between two records: line 6000 is whole, its records sound.
        std::size_t end = sound.find('\n', cut) + 1;
        name = dir.Write("KM317_V0004.ZRB", sound.substr(0, end));
        EXPECT_EQ(RefusalOf(name),
                  name +
                      " is cut short after line 6000: its last data record is followed by no "
                      "count or termination record");
    }
}

// After its last data record a file holds a count or termination record, whose fields are not read;
// lines behind it change nothing. Without one the file lost its end, and is refused naming the last
// line read.
TEST(CutShortFile, IsRefusedUnlessAnEndRecordFollowsTheLastDataRecord) {
    const std::string data = "notes\r\nS0030000FC\r\nS1040000AA51\r\n";  // lines 1 to 3
    const std::map<std::string, int> endings{
        {"S9030000FC\r\n", 0},
        {"S804000000FB\r\n", 0},
        {"S70500000000FA\r\n", 0},
        {"S5030001FB\r\n", 0},  // as srec_cat writes a file by default
        {"S604000001FA\r\n", 0},
        {"S5030001FB\r\nS9030000FC\r\n\r\ntext\r\n", 0},
        {"S9", 0},
        {"", 3},
        {"\r\ntext\r\n", 5},
        {"S9030000FC\r\nS1040001BB3F\r\n", 5},
        {"\x1AS9030000FC\r\n", 3},  // the mark ends the file before the termination record
        {"S4030000FC\r\n", 4},
        {"s9030000FC\r\n", 4},
    };
    for (const auto& [ending, cutAfter] : endings) {
        TempDir dir;
        std::string name = dir.Write("KM317_V0000.ZRB", data + ending);
        std::string says = cutAfter == 0 ? ""
                                         : name + " is cut short after line " + std::to_string(cutAfter) +
                                               ": its last data record is followed by no count or "
                                               "termination record";
        EXPECT_EQ(RefusalOf(name), says) << ending;
    }
}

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

// --- files too large to be update files ---------------------------------------------------------

// Both readings refuse a file above 32 MiB before reading any of it, though this one begins with a
// sound header; one of exactly 32 MiB is read. The files are sparse: the rest of them reads as zero
// bytes.
TEST(LargeFile, AboveTheBoundIsRefusedBeforeItIsRead) {
    TempDir dir;
    auto sparse = [&](const std::string& name, off_t size) {
        std::string path = dir.Write(name, "notes\r\nS0030000FC\r\nS1040000AA51\r\nS9030000FC\r\n");
        if (truncate(path.c_str(), size) != 0) throw std::runtime_error("truncate failed");
        return path;
    };
    std::string large = sparse("KM317_V0001.ZRB", 33554433);
    const std::string says =
        large + " is 33554433 bytes, more than an update file can be (33554432 bytes at most)";
    TStringList lines;
    try {
        ReadFileHeader(large, lines);
        ADD_FAILURE() << "the description was read";
    } catch (const EUpdateFileError& e) {
        EXPECT_EQ(e.what(), says);
    }
    EXPECT_EQ(lines.Count(), 0);
    try {
        BuildFile(large);
        ADD_FAILURE() << "the image was built";
    } catch (const EUpdateFileError& e) {
        EXPECT_EQ(e.what(), says);
    }

    std::string atTheBound = sparse("KM317_V0002.ZRB", 33554432);
    EXPECT_TRUE(ReadFileHeader(atTheBound, lines));
    EXPECT_EQ(Lines(lines), std::vector<String>{"notes"});
    EXPECT_TRUE(BuildFile(atTheBound).found);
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
    records.push_back("S9030000FC");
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
