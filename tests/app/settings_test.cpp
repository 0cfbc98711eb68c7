// The settings file: ReadSettings and WriteSettings on files of every kind.
#include "settings_fixture.h"
#include "update_file/U_FileAccess.h"

MainWindowEnv* const env = static_cast<MainWindowEnv*>(testing::AddGlobalTestEnvironment(new MainWindowEnv));

namespace {

namespace fs = std::filesystem;

struct ReadCase {
    const char* name;
    const char* content;
    std::int32_t port;
};
// Test names show the case's name, not its bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class SettingsRead : public Settings, public testing::WithParamInterface<ReadCase> {};

TEST_P(SettingsRead, FirstLineGivesThePortOrOne) {
    dir.Write("KRB264.ini", GetParam().content);
    ComPortNo = 99;
    EXPECT_TRUE(ReadSettings());
    EXPECT_EQ(ComPortNo, GetParam().port);
    EXPECT_EQ(Content(Ini()), GetParam().content) << "reading never rewrites the file";
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsRead,
    testing::Values(ReadCase{"Digit", "3", 3}, ReadCase{"SecondLineIgnored", "3\r\n5", 3},
                    ReadCase{"LineFeedOnly", "3\n5\n", 3}, ReadCase{"LeadingBlank", " 7", 7},
                    ReadCase{"TrailingBlank", "7 ", 1}, ReadCase{"Empty", "", 1},
                    ReadCase{"Blanks", "   ", 1}, ReadCase{"Letters", "COM3", 1},
                    ReadCase{"DollarHex", "$10", 16}, ReadCase{"ZeroXHex", "0x10", 16},
                    ReadCase{"PlusSign", "+4", 4}, ReadCase{"AboveRange", "2147483648", 1},
                    ReadCase{"BelowRange", "-2147483649", 1}, ReadCase{"Zero", "0", 0},
                    ReadCase{"Negative", "-2", -2}, ReadCase{"EmptyFirstLine", "\r\n3", 1}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST_F(Settings, MissingOrUnopenableFileReadsAsFalseAndChangesNothing) {
    ComPortNo = 99;
    EXPECT_FALSE(ReadSettings());
    fs::create_directory(Ini());
    EXPECT_FALSE(ReadSettings());
    fs::remove(Ini());
    // Neither a pipe (whose open would wait for a writer, whose read gives an empty line) nor a
    // socket is a settings file.
    for (auto make : {&TestFolder::MakePipe, &TestFolder::MakeSocket}) {
        (dir.*make)("KRB264.ini");
        EXPECT_FALSE(ReadSettings());
        fs::remove(Ini());
    }
    if (geteuid() != 0) {  // permissions do not stop root
        dir.Write("KRB264.ini", "3");
        fs::permissions(Ini(), fs::perms::none);
        EXPECT_FALSE(ReadSettings());
    }
    EXPECT_EQ(ComPortNo, 99);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Settings, WriteLeavesOnlyTheDecimalNumber) {
    dir.Write("KRB264.ini", "12345\r\nold\r\n");
    for (std::int32_t port : {7, -2, 0, 12, 2147483647}) {
        ComPortNo = port;
        EXPECT_TRUE(WriteSettings());
        EXPECT_EQ(Content(Ini()), std::to_string(port));
    }
}

TEST_F(Settings, WriteThatCannotCreateTheFileReportsFalse) {
    fs::create_directory(Ini());
    ComPortNo = 4;
    EXPECT_FALSE(WriteSettings());
    EXPECT_TRUE(fs::is_directory(Ini()));
    EXPECT_EQ(ComPortNo, 4);
}

TEST_F(Settings, WriteFailureAfterTheCreateIsRaised) {
    fs::create_symlink("/dev/full", Ini());  // opens for writing, takes no byte
    ComPortNo = 3;
    EXPECT_THROW(WriteSettings(), EInOutError);
}

TEST_F(Settings, ReadFailureAfterTheOpenIsRaised) {
    fs::create_symlink("/proc/self/mem", Ini());  // opens for reading; its first page is no memory
    ComPortNo = 99;
    EXPECT_THROW(ReadSettings(), EInOutError);
    EXPECT_EQ(ComPortNo, 99);
}

}  // namespace
