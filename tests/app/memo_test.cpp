// The memo and the drop-down list as the preview and the port choice fill them: what the widget
// shows follows every change of the lines, and a memo line is shown in the text encoding of the
// system when it is valid UTF-8, byte for byte otherwise.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QScrollBar>

#include "vcl/forms.h"
#include "vcl/memo_view.h"
#include "vcl/stdctrls.h"

namespace {

class Lines : public testing::Test {
protected:
    static void SetUpTestSuite() { Application->Initialize(); }

    // The lines as the memo's widget shows them.
    static std::vector<QString> Shown(const TMemo& memo) {
        auto* view = static_cast<vcl::MemoView*>(memo.Widget());
        std::vector<QString> out;
        for (int i = 0; i < view->LineCount(); ++i) out.push_back(view->LineText(i));
        return out;
    }
    static std::vector<QString> Shown(const TComboBox& box) {
        std::vector<QString> out;
        auto* b = static_cast<QComboBox*>(box.Widget());
        for (int i = 0; i < b->count(); ++i) out.push_back(b->itemText(i));
        return out;
    }
    static std::vector<QString> Q(std::initializer_list<const char*> texts) {
        std::vector<QString> out;
        for (const char* t : texts) out.push_back(QString::fromUtf8(t));
        return out;
    }

    TMemo memo{nullptr};
};

TEST_F(Lines, MemoShowsEveryChangeOfItsLines) {
    TStringList description;
    for (const char* s : {"", "first", "", "third"}) description.Add(s);
    memo.Lines()->AddStrings(description);
    EXPECT_EQ(Shown(memo), Q({"", "first", "", "third"})) << "an empty first line is a line";
    memo.Lines()->Add("     [CHECK SUM]    07F7FF12");
    EXPECT_EQ(Shown(memo), Q({"", "first", "", "third", "     [CHECK SUM]    07F7FF12"}));

    memo.Lines()->Put(0, "zero");
    memo.Lines()->Delete(2);
    memo.Lines()->Insert(1, "one");
    EXPECT_EQ(Shown(memo), Q({"zero", "one", "first", "third", "     [CHECK SUM]    07F7FF12"}));

    memo.Lines()->BeginUpdate();
    memo.Lines()->Add("added");
    memo.Lines()->Delete(0);  // a change inside an update shows the lines added before it
    memo.Lines()->Add("last");
    memo.Lines()->EndUpdate();
    EXPECT_EQ(Shown(memo), Q({"one", "first", "third", "     [CHECK SUM]    07F7FF12", "added", "last"}));

    memo.Lines()->Clear();
    EXPECT_EQ(Shown(memo), Q({}));
    memo.Lines()->Add("");
    memo.Lines()->Add("after");
    EXPECT_EQ(Shown(memo), Q({"", "after"}));
}

TEST_F(Lines, MemoShowsValidUtf8AsUtf8AndOtherLinesByteForByte) {
    struct Case {
        const char* bytes;
        const char* shown;  // as UTF-8
    } cases[] = {
        {"KM317 firmware V1.02", "KM317 firmware V1.02"},
        {"Gr\xC3\xBC\xC3\x9F"
         "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\xBB",
         "Grüße 日本 📻"},
        {"Gr\xFC\xDF"
         "e",
         "Grüße"},                                                 // Latin-1
        {"\xC3\xBC then \xFC", "\xC3\x83\xC2\xBC then \xC3\xBC"},  // UTF-8 and Latin-1 mixed
        {"\xC0\xAF", "\xC3\x80\xC2\xAF"},                          // overlong
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},              // a surrogate
        {"cut \xE6\x97", "cut \xC3\xA6\xC2\x97"},                  // sequence cut off
    };
    for (const Case& c : cases) memo.Lines()->Add(c.bytes);
    std::vector<QString> shown = Shown(memo);
    ASSERT_EQ(shown.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(shown[i], QString::fromUtf8(cases[i].shown)) << i;
        EXPECT_EQ(memo.Lines()->Get(static_cast<int>(i)), cases[i].bytes) << "the line keeps its bytes";
    }
}

// Dark pixels in each text row of the memo's viewport, as drawn.
std::vector<int> InkPerRow(TMemo& memo, int rows) {
    auto* view = static_cast<vcl::MemoView*>(memo.Widget());
    QImage image = view->viewport()->grab().toImage();
    const int lineHeight = view->fontMetrics().lineSpacing();
    std::vector<int> ink(static_cast<size_t>(rows), 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 160 && (y - 4) / lineHeight < rows && y >= 4)
                ++ink[static_cast<size_t>((y - 4) / lineHeight)];
    return ink;
}

TEST_F(Lines, MemoDrawsTheVisibleLinesAndTheVisiblePartOfALongOne) {
    memo.SetBounds(0, 0, 341, 176);
    memo.Widget()->show();
    for (const char* s : {"", "KM317 firmware V1.02", ""}) memo.Lines()->Add(s);
    memo.Lines()->Add(std::string(2 * 1024 * 1024, ' ') + "far right");
    std::vector<int> ink = InkPerRow(memo, 4);
    EXPECT_EQ(ink[0], 0);
    EXPECT_GT(ink[1], 0);
    EXPECT_EQ(ink[2], 0);
    EXPECT_EQ(ink[3], 0) << "the long line's text lies beyond the width";
    auto* view = static_cast<vcl::MemoView*>(memo.Widget());
    view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->maximum());
    ink = InkPerRow(memo, 4);
    EXPECT_EQ(ink[1], 0);
    EXPECT_GT(ink[3], 0) << "scrolled to its end, the long line shows its last characters";
}

TEST_F(Lines, ListFilledInOneUpdateShowsEveryItemAndKeepsItsSelection) {
    TComboBox box(nullptr);
    box.Items()->Add("COM1");
    box.SetItemIndex(0);
    TStringList more;
    for (const char* s : {"COM3", "COM5"}) more.Add(s);
    box.Items()->AddStrings(more);
    EXPECT_EQ(Shown(box), Q({"COM1", "COM3", "COM5"}));
    EXPECT_EQ(box.ItemIndex(), 0);
    box.Items()->Clear();
    box.Items()->AddStrings(more);
    EXPECT_EQ(Shown(box), Q({"COM3", "COM5"}));
    EXPECT_EQ(box.ItemIndex(), -1) << "filling the list selects nothing";
}

}  // namespace
