// The run-time library's text pieces the file list and the settings file rely on: the strict
// integer conversion, the ordinal comparison and the date and time texts.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <ctime>

#include "vcl/datetime.h"
#include "vcl/sysutils.h"

namespace {

struct IntCase {
    const char* text;
    bool converts;
    std::int32_t value;
};
// Test names show the case's text, not its bytes.
void PrintTo(const IntCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class StrictIntegerConversion : public testing::TestWithParam<IntCase> {};

// Each case starts with the sentinel -77, so the test can tell whether TryStrToInt wrote to the
// value. When a case fails to convert, StrToInt must also raise EConvertError with the quoted text
// in its message.
TEST_P(StrictIntegerConversion, AcceptsExactlyTheIntegerForms) {
    const IntCase& c = GetParam();
    std::int32_t v = -77;
    EXPECT_EQ(TryStrToInt(c.text, v), c.converts) << '"' << c.text << '"';
    // For example, "7 " fails, so v stays -77. "$FFFFFFFF" succeeds and v becomes -1, because the
    // 32-bit pattern is read as a signed int32.
    EXPECT_EQ(v, c.converts ? c.value : -77) << "a failed conversion leaves the value alone";
    if (!c.converts) {
        try {
            StrToInt(c.text);
            ADD_FAILURE() << "no EConvertError for \"" << c.text << '"';
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message, "'" + String(c.text) + "' is not a valid integer value");
        }
    }
}

// The case's text, spelled with letters and digits only, as its test name.
std::string CaseName(const char* text, size_t index) {
    // Each non-alphanumeric byte becomes its two hex digits between underscores, so every name is
    // a valid test name. Appending the index keeps names unique when two texts spell the same.
    std::string name;
    for (const char* p = text; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (std::isalnum(c))
            name += static_cast<char>(c);
        else
            name += Format("_%02X_", c);
    }
    return (name.empty() ? std::string("Empty") : name) + "_" + std::to_string(index);
}

// The table covers leading blanks (accepted) against trailing blanks and tabs (rejected). It also
// covers the hex prefixes "$", "0x" and "x", signs, and the int32 limits exactly and one past
// them. "$100000000" needs 33 bits and is rejected.
INSTANTIATE_TEST_SUITE_P(
    Table, StrictIntegerConversion,
    testing::Values(IntCase{"3", true, 3}, IntCase{" 7", true, 7}, IntCase{"   12", true, 12},
                    IntCase{"7 ", false, 0}, IntCase{"\t7", false, 0}, IntCase{"", false, 0},
                    IntCase{"   ", false, 0}, IntCase{"abc", false, 0}, IntCase{"3a", false, 0},
                    IntCase{"$10", true, 16}, IntCase{"0x10", true, 16}, IntCase{"0X10", true, 16},
                    IntCase{"x10", true, 16}, IntCase{"X1f", true, 31}, IntCase{"$", false, 0},
                    IntCase{"0x", false, 0}, IntCase{"0$10", false, 0}, IntCase{"$1G", false, 0},
                    IntCase{"+4", true, 4}, IntCase{"-2", true, -2}, IntCase{"0", true, 0},
                    IntCase{"+", false, 0}, IntCase{"- 2", false, 0}, IntCase{"--2", false, 0},
                    IntCase{"2147483647", true, 2147483647}, IntCase{"-2147483648", true, INT32_MIN},
                    IntCase{"2147483648", false, 0}, IntCase{"-2147483649", false, 0},
                    IntCase{"99999999999999999999", false, 0}, IntCase{"0000000000000000000042", true, 42},
                    IntCase{"$FFFFFFFF", true, -1}, IntCase{"$80000000", true, INT32_MIN},
                    IntCase{"-$10", true, -16}, IntCase{"$000000000001", true, 1},
                    IntCase{"$100000000", false, 0}),
    [](const testing::TestParamInfo<IntCase>& info) { return CaseName(info.param.text, info.index); });

struct CompareCase {
    const char* a;
    const char* b;
    int sign;
};
void PrintTo(const CompareCase& c, std::ostream* os) { *os << '"' << c.a << "\" vs \"" << c.b << '"'; }

class OrdinalComparison : public testing::TestWithParam<CompareCase> {};

TEST_P(OrdinalComparison, ComparesBytesAsUnsignedValues) {
    const CompareCase& c = GetParam();
    int r = CompareStr(c.a, c.b);
    // CompareStr may return any magnitude, so (r > 0) - (r < 0) folds it to -1, 0 or 1. Swapping
    // the arguments must then flip that sign.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    int back = CompareStr(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OrdinalComparison,
    testing::Values(CompareCase{"abc", "abc", 0}, CompareCase{"a", "B", 1}, CompareCase{"km317", "KM317", 1},
                    CompareCase{"ab", "abc", -1}, CompareCase{"", "a", -1}, CompareCase{"\xE9", "z", 1},
                    CompareCase{"9:30:00", "10:15:00", 1}, CompareCase{"10/12/2012", "09/01/2013", 1}),
    [](const testing::TestParamInfo<CompareCase>& info) { return CaseName(info.param.a, info.index); });

// Sets the formats for one test and puts the previous ones back.
class DateTexts : public testing::Test {
protected:
    // ShortDateFormat and LongTimeFormat are shared globals. Saving them here and restoring them
    // in TearDown keeps one test's formats out of the next.
    void SetUp() override {
        savedDate_ = ShortDateFormat;
        savedTime_ = LongTimeFormat;
    }
    void TearDown() override {
        ShortDateFormat = savedDate_;
        LongTimeFormat = savedTime_;
        // After the restore, the locale formats are loaded once more, and the test fails if that
        // load does not succeed.
        ASSERT_TRUE(LoadLocaleFormats(""));
    }
    String savedDate_, savedTime_;
};

TEST_F(DateTexts, ShortDateThenBlankAndLongTime) {
    ShortDateFormat = "dd/mm/yyyy";
    LongTimeFormat = "h:nn:ss";
    TDateTime t = EncodeDate(2012, 12, 10) + EncodeTime(9, 30, 4, 0);
    EXPECT_EQ(DateTimeToStr(t), "10/12/2012 9:30:04");
    // An empty format gives the same text as DateTimeToStr: the short date, a blank, then the long
    // time.
    EXPECT_EQ(FormatDateTime("", t), "10/12/2012 9:30:04");
    // "dd" pads day 9 to "09", while "h" prints hour 22 unpadded.
    EXPECT_EQ(DateTimeToStr(EncodeDate(2013, 1, 9) + EncodeTime(22, 5, 0, 0)), "09/01/2013 22:05:00");
}

TEST_F(DateTexts, ExactMidnightHasNoTime) {
    ShortDateFormat = "yyyy-mm-dd";
    LongTimeFormat = "hh:nn:ss";
    // A value with no time part prints the date alone. Two seconds past midnight is enough to
    // bring the time back.
    EXPECT_EQ(DateTimeToStr(EncodeDate(2020, 2, 29)), "2020-02-29");
    EXPECT_EQ(DateTimeToStr(EncodeDate(2020, 2, 29) + EncodeTime(0, 0, 2, 0)), "2020-02-29 00:00:02");
}

TEST_F(DateTexts, FieldsOfTheFormatNotation) {
    TDateTime t = EncodeDate(2009, 3, 7) + EncodeTime(15, 4, 9, 0);  // a Saturday
    struct {
        const char* format;
        const char* text;
    } cases[] = {
        {"d/m/yy", "7/3/09"},       {"ddd dddd", "Sat Saturday"},
        {"mmm mmmm", "Mar March"},  {"h:m:s", "15:4:9"},
        {"hh:mm", "15:04"},         {"h:nn am/pm", "3:04 pm"},
        {"h:nn AM/PM", "3:04 PM"},  {"hh:nn a/p", "03:04 p"},
        {"hh:nn ampm", "03:04 PM"}, {"yyyy\"年\"mm\"月\"dd\"日\"", "2009年03月07日"},
        {"'d' d", "d 7"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.format, t), c.text) << c.format;
    // In twelve-hour form, hour 0 prints as "12" with "am".
    EXPECT_EQ(FormatDateTime("h:nn am/pm", EncodeDate(2009, 3, 7)), "12:00 am");
}

TEST_F(DateTexts, LocaleFormatsAreTranslatedFromTheCLibrary) {
    // Literal characters of the strftime pattern come out quoted, so the format notation leaves
    // them as they are.
    EXPECT_EQ(FormatFromStrftime("%d.%m.%Y"), "dd\".\"mm\".\"yyyy");
    EXPECT_EQ(FormatFromStrftime("%Y年%m月%d日"), "yyyy\"年\"mm\"月\"dd\"日\"");
    // "%e" maps to the unpadded day field "d".
    EXPECT_EQ(FormatFromStrftime("%e/%m/%y"), "d\"/\"mm\"/\"yy");
    EXPECT_EQ(FormatFromStrftime("%T"), "hh\":\"nn\":\"ss");
    EXPECT_EQ(FormatFromStrftime("%r"), "hh\":\"nn\":\"ss\" \"ampm");
    ASSERT_TRUE(LoadLocaleFormats("C"));
    TDateTime t = EncodeDate(2012, 12, 10) + EncodeTime(9, 30, 0, 0);
    // The "C" locale yields month/day/two-digit year and a padded 24-hour time.
    EXPECT_EQ(DateTimeToStr(t), "12/10/12 09:30:00");
    // A locale that fails to load returns false and leaves the formats as they were.
    EXPECT_FALSE(LoadLocaleFormats("xx_NOWHERE.UTF-8"));
    EXPECT_EQ(DateTimeToStr(t), "12/10/12 09:30:00") << "an unknown locale changes nothing";
}

TEST(PackedFileDate, HoldsLocalTimeWithEvenSeconds) {
    // TZ is saved so it can be put back; tzset makes the C library reread it after each change.
    const char* oldTz = std::getenv("TZ");
    String saved = oldTz != nullptr ? oldTz : "";
    setenv("TZ", "UTC-2", 1);  // two hours east of UTC, no daylight saving
    tzset();
    // 2012-12-10 07:30:05 UTC = 09:30:05 local.
    std::time_t t = 1355124605;
    std::int32_t packed = DateTimeToFileDate(t);
    // The high half holds the year minus 1980 (32) shifted by 9, the month shifted by 5, and the
    // day. The low half holds the hour shifted by 11, the minute shifted by 5, and the seconds
    // halved: 5 / 2 = 2.
    EXPECT_EQ(static_cast<std::uint32_t>(packed) >> 16, (32u << 9) | (12u << 5) | 10u);
    EXPECT_EQ(static_cast<std::uint32_t>(packed) & 0xFFFF, (9u << 11) | (30u << 5) | 2u);
    int y, mo, d, h, mi, s, ms;
    TDateTime dt = FileDateToDateTime(packed);
    DecodeDate(dt, y, mo, d);
    DecodeTime(dt, h, mi, s, ms);
    // Halving loses the odd second, so 09:30:05 decodes as 09:30:04.
    EXPECT_EQ((std::array<int, 7>{y, mo, d, h, mi, s, ms}), (std::array<int, 7>{2012, 12, 10, 9, 30, 4, 0}));
    // Before 1980 the packed form has no room: its first moment.
    EXPECT_EQ(DateTimeToFileDate(0), (1 << 21) | (1 << 16));
    if (oldTz != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(PackedFileDate, DaysBeforeTheEpochOfTheDateType) {
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
    // 1980-01-01 lies 29221 days after day 0, which is 1899-12-30.
    EXPECT_EQ(EncodeDate(1980, 1, 1), 29221.0);
    int y, m, d;
    // Day -1 decodes to the day before day 0.
    DecodeDate(-1, y, m, d);
    EXPECT_EQ((std::array<int, 3>{y, m, d}), (std::array<int, 3>{1899, 12, 29}));
}

}  // namespace
