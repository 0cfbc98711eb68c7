// The stand-in pieces the shell relies on: form data, pictures, the strict number conversion.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "vcl/formdata.h"
#include "vcl/graphics.h"

namespace {

// The form text holds one property of each value kind, in order: a quoted string joined to
// character codes, a negative integer, a set, a hex blob, a string list and a collection of items,
// then a nested object. The six properties of F land in props in file order; the button goes to
// children instead.
TEST(FormData, ReadsNestedObjectsAndEveryValueKind) {
    auto o = vcl::ParseFormData(R"(object F: TForm
  Caption = 'It''s' + #13#10'two'
  Size = -12
  Flags = [a, b]
  Blob = {0aFF}
  Lines.Strings = ('x' 'y')
  Panels = <
    item
      Width = 5
    end>
  object C: TButton
    Enabled = False
  end
end)");
    EXPECT_EQ(o.className, "TForm");
    ASSERT_EQ(o.props.size(), 6u);
    // Traced: 'It''s' collapses the doubled quote, #13#10 adds CR and LF, and + joins 'two',
    // giving "It's\r\ntwo".
    EXPECT_EQ(o.props[0].value.AsString(), "It's\r\ntwo");
    EXPECT_EQ(o.props[1].value.AsInt(), -12);
    EXPECT_TRUE(o.props[2].value.Has("b"));
    EXPECT_EQ(o.props[3].value.bytes, (std::vector<std::uint8_t>{0x0A, 0xFF}));
    EXPECT_EQ(o.props[4].value.items, (std::vector<String>{"x", "y"}));
    EXPECT_EQ(o.props[5].value.entries.at(0).at(0).value.AsInt(), 5);
    ASSERT_EQ(o.children.size(), 1u);
    EXPECT_FALSE(o.children[0].props[0].value.AsBool());
}

TEST(FormData, SyntaxErrorNamesTheLine) {
    try {
        vcl::ParseFormData("object F: TForm\n  X = \n  'unterminated\nend");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_NE(String(e.Message).find("line 3"), String::npos) << e.Message;
    }
}

std::vector<std::uint8_t> ReadFile(const String& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

TEST(Pictures, LampJpegDecodesToSixteenBySixteen) {
    auto jpeg = ReadFile(KRB_PICTURES "/lamp_green.jpg");
    ASSERT_FALSE(jpeg.empty());
    TBitmapData bmp;
    String err;
    ASSERT_TRUE(DecodeJpeg(jpeg.data(), jpeg.size(), bmp, err)) << err;
    EXPECT_EQ(bmp.Width, 16);
    EXPECT_EQ(bmp.Height, 16);
    // The centre of the green lamp is green.
    std::uint32_t c = bmp.Pixels[8 * 16 + 8];
    // Pixels run row by row, 16 to a row, so index 8 * 16 + 8 = 136 is row 8, column 8; the byte
    // in bits 8 to 15 must exceed the one in bits 16 to 23.
    EXPECT_GT((c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

TEST(Pictures, BrokenJpegIsAnErrorNotAnExit) {
    auto jpeg = ReadFile(KRB_PICTURES "/lamp_red.jpg");
    TBitmapData bmp;
    String err;
    std::vector<std::uint8_t> truncated(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2));
    EXPECT_FALSE(DecodeJpeg(truncated.data(), truncated.size(), bmp, err));
    EXPECT_FALSE(err.empty());
    std::vector<std::uint8_t> garbage(100, 0x42);
    EXPECT_FALSE(DecodeJpeg(garbage.data(), garbage.size(), bmp, err));
    EXPECT_FALSE(DecodeJpeg(nullptr, 0, bmp, err));
    EXPECT_TRUE(bmp.Empty());
}

TEST(Pictures, StoredPictureNamesItsClass) {
    auto jpeg = ReadFile(KRB_PICTURES "/lamp_yellow.jpg");
    // The stored form: a length byte (10), a class name of that many characters, the JPEG size as
    // four bytes, low byte first, then the JPEG itself.
    std::vector<std::uint8_t> data = {10, 'T', 'J', 'P', 'E', 'G', 'I', 'm', 'a', 'g', 'e'};
    auto n = static_cast<std::uint32_t>(jpeg.size());
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    data.insert(data.end(), jpeg.begin(), jpeg.end());
    EXPECT_EQ(ReadPictureData(data).Width, 16);
    data[1] = 'X';
    EXPECT_THROW(ReadPictureData(data), Exception);
    // Twenty bytes keep the 11 name bytes and the 4 size bytes but only 5 bytes of the JPEG, far
    // fewer than the size field claims.
    data.resize(20);
    EXPECT_THROW(ReadPictureData(data), Exception);
}

}  // namespace
