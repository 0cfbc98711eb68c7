// The memo and the drop-down list as the preview and the port choice fill them: what the widget
// shows follows every change of the lines; a memo line is shown in the text encoding of the
// system when it is valid UTF-8, byte for byte otherwise, wrapped at the memo's width.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QScrollBar>

#include "vcl/formdata.h"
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

// A memo in the preview's font, sized so that exactly columns characters fit a row and rows rows
// the view, so that where each row breaks can be written out.
class Wrapped : public Lines {
protected:
    void Shape(int columns, int rows) {
        TFont font;
        font.Name = "Courier New";
        font.Height = -11;
        memo.SetFont(font);
        QFontMetrics fm(View()->font());
        ASSERT_EQ(fm.horizontalAdvance(QString(10, 'i')), fm.horizontalAdvance(QString(10, 'W')))
            << "a fixed-pitch font";
        const int frame = 2 * View()->frameWidth() + 2 * kMargin;
        memo.SetBounds(0, 0, columns * fm.horizontalAdvance('0') + frame, rows * fm.lineSpacing() + frame);
        memo.Widget()->show();
    }
    vcl::MemoView* View() const { return static_cast<vcl::MemoView*>(memo.Widget()); }
    std::vector<QString> Rows() const { return View()->Rows(); }
    void Show(const std::vector<std::string>& lines) {
        memo.Lines()->Clear();
        for (const std::string& l : lines) memo.Lines()->Add(l);
    }
    QImage Drawn() const { return View()->viewport()->grab().toImage(); }
    // Dark pixels of a row of the view as drawn, from x0 up to x1.
    int Ink(const QImage& image, int row, int x0, int x1) const {
        const int lineHeight = View()->fontMetrics().lineSpacing();
        int ink = 0;
        for (int y = kMargin + row * lineHeight;
             y < std::min(image.height(), kMargin + (row + 1) * lineHeight); ++y)
            for (int x = std::max(0, x0); x < std::min(image.width(), x1); ++x)
                if (qGray(image.pixel(x, y)) < 160) ++ink;
        return ink;
    }
    // Dark pixels in each row of the view, as drawn.
    std::vector<int> InkPerRow(int rows) const {
        const QImage image = Drawn();
        std::vector<int> ink;
        for (int r = 0; r < rows; ++r) ink.push_back(Ink(image, r, 0, image.width()));
        return ink;
    }

    static constexpr int kMargin = 4;  // the view's, between frame and text
};

TEST_F(Wrapped, LinesBreakAfterTheLastBlankThatFitsAndAWordWiderThanARowWhereItMust) {
    Shape(20, 8);
    struct Case {
        std::string line;
        std::vector<const char*> rows;
    } cases[] = {
        {"The quick brown fox jumps over the lazy dog",
         {"The quick brown fox", "jumps over the lazy", "dog"}},
        {"abcdefghij abcdefghi", {"abcdefghij abcdefghi"}},  // fills the row exactly
        {"abcdefghij abcdefghij", {"abcdefghij", "abcdefghij"}},
        {std::string(45, 'x'), {"xxxxxxxxxxxxxxxxxxxx", "xxxxxxxxxxxxxxxxxxxx", "xxxxx"}},
        {"short " + std::string(30, 'w') + " tail", {"short", "wwwwwwwwwwwwwwwwwwww", "wwwwwwwwww tail"}},
        // Blanks that reach past the edge end the row unseen; blanks at the start are kept.
        {"     [CHECK SUM]    07F7FF12", {"     [CHECK SUM]", "07F7FF12"}},
        {"a                         b", {"a", "b"}},
        {"Gr\xC3\xBC\xC3\x9F"
         "e                    Gr\xC3\xBC\xC3\x9F"
         "e",
         {"Grüße", "Grüße"}},
        {"", {""}},
        // Characters, not bytes, fill a row: in UTF-8 and byte for byte alike.
        {"Gr\xC3\xBC\xC3\x9F"
         "e Gr\xC3\xBC\xC3\x9F"
         "e Gr\xC3\xBC\xC3\x9F"
         "e Gr\xC3\xBC\xC3\x9F"
         "e",
         {"Grüße Grüße Grüße", "Grüße"}},
        {"Gr\xFC\xDF"
         "e Gr\xFC\xDF"
         "e Gr\xFC\xDF"
         "e Gr\xFC\xDF"
         "e",
         {"Grüße Grüße Grüße", "Grüße"}},
    };
    for (const Case& c : cases) {
        Show({c.line});
        std::vector<QString> expected;
        for (const char* r : c.rows) expected.push_back(QString::fromUtf8(r));
        EXPECT_EQ(Rows(), expected) << c.line;
    }
}

// In a font whose characters differ in width, a row takes every word that fits, and a word wider
// than a row as many characters as fit. The rows are measured in the font the memo has now.
TEST_F(Wrapped, InAProportionalFontARowTakesAllThatFits) {
    Shape(20, 8);
    Show({"first laid out in the preview's font"});
    ASSERT_EQ(Rows().size(), 2u);
    TFont font;
    font.Name = "Arial";
    font.Height = -12;
    memo.SetFont(font);
    memo.SetBounds(0, 0, 200, 400);
    const QFontMetrics fm(View()->font());
    ASSERT_NE(fm.horizontalAdvance('i'), fm.horizontalAdvance('W')) << "a proportional font";
    auto advance = [&fm](const QString& s) {
        int w = 0;
        for (QChar c : s) w += fm.horizontalAdvance(c);
        return w;
    };
    const int width = View()->viewport()->width() - 2 * kMargin;

    const QString words =
        "Will it wrap? In a font like this one, iii takes less room than WWW, and a row holds "
        "as many words as fit, be they wide or narrow: iiii WWWW iiii WWWW.";
    Show({words.toStdString()});
    std::vector<QString> rows = Rows();
    ASSERT_GE(rows.size(), 3u);
    QStringList joined;
    for (size_t r = 0; r < rows.size(); ++r) {
        joined << rows[r];
        EXPECT_LE(advance(rows[r]), width) << r;
        if (r + 1 < rows.size()) {
            EXPECT_GT(advance(rows[r] + ' ' + rows[r + 1].section(' ', 0, 0)), width)
                << "the next word fits in " << r;
        }
    }
    EXPECT_EQ(joined.join(' '), words);

    const QString word = QString(30, 'W') + QString(60, 'i') + QString(30, 'W');
    Show({word.toStdString()});
    rows = Rows();
    ASSERT_GE(rows.size(), 3u);
    for (size_t r = 0; r + 1 < rows.size(); ++r) {
        EXPECT_LE(advance(rows[r]), width) << r;
        EXPECT_GT(advance(rows[r] + rows[r + 1][0]), width) << "the next character fits in " << r;
    }
    EXPECT_EQ(QStringList(rows.begin(), rows.end()).join(QString()), word);
}

// A tab reaches the next stop of every 8 average character widths, 8 columns of the fixed-pitch
// preview font, in the wrap and in the drawing alike: a line of tab-separated words wider than the
// memo breaks into rows that lie inside it, each word after a tab drawn at the stop the wrap gave
// it, and a text that does not fit still rests with its last line, the checksum line, at the
// bottom.
TEST_F(Wrapped, TabsReachTheNextStopOfEveryEightColumnsInTheWrapAndTheDrawing) {
    Shape(20, 5);
    struct Case {
        std::vector<std::string> lines;
        std::vector<const char*> rows;
    } cases[] = {
        {{"one\ttwo\tthree\tfour\tfive\tsix\tseven\teight", "     [CHECK SUM]    07F7FF12"},
         {"three\tfour\tfive", "six\tseven", "eight", "     [CHECK SUM]", "07F7FF12"}},
        // A tab at a stop reaches the next one; tabs past the edge hang there unseen.
        {{"\tindented", "abcdefgh\tat a stop", "abcdefghijklmnop\t\tq"},
         {"\tindented", "abcdefgh\tat a", "stop", "abcdefghijklmnop", "q"}},
    };
    const int column = View()->fontMetrics().horizontalAdvance('0');
    const int edge = View()->viewport()->width() - kMargin;
    for (const Case& c : cases) {
        Show(c.lines);
        std::vector<QString> expected;
        for (const char* r : c.rows) expected.push_back(QString::fromUtf8(r));
        ASSERT_EQ(Rows(), expected) << c.lines.front();
        const QImage image = Drawn();
        for (int r = 0; r < static_cast<int>(expected.size()); ++r) {
            const QString& row = expected[static_cast<size_t>(r)];
            EXPECT_GT(Ink(image, r, 0, edge), 0) << row.toStdString();
            EXPECT_EQ(Ink(image, r, edge, image.width()), 0) << row.toStdString() << " reaches past the edge";
            int col = 0;
            for (QChar ch : row) {
                if (ch != '\t') {
                    ++col;
                    continue;
                }
                const int stop = (col / 8 + 1) * 8;
                const int x = kMargin + stop * column;
                EXPECT_EQ(Ink(image, r, kMargin + col * column + 1, x), 0)
                    << row.toStdString() << ": ink before the stop at column " << stop;
                EXPECT_GT(Ink(image, r, x, x + column), 0)
                    << row.toStdString() << ": no word at the stop at column " << stop;
                col = stop;
            }
        }
    }
}

// The memo adds each line at its caret and keeps the caret in sight: a text that does not fit
// shows the end of its last line on the bottom row. The view has no scroll bars; the disabled
// preview could not be scrolled anyway.
TEST_F(Wrapped, TextThatDoesNotFitRestsWithTheEndOfItsLastLineOnTheBottomRow) {
    Shape(20, 5);
    std::string huge;
    while (huge.size() < 2 * 1024 * 1024) huge += "0123456789 abcdefghi ";
    huge += "far right";
    std::vector<std::string> many;
    for (int i = 1; i <= 20000; ++i) many.push_back("Line " + std::to_string(i));
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::vector<QString> rows;
    } cases[] = {
        {"fits exactly", {"1", "2", "3", "4", "5"}, Q({"1", "2", "3", "4", "5"})},
        {"one line more", {"1", "2", "3", "4", "5", "6"}, Q({"2", "3", "4", "5", "6"})},
        {"last line wrapped",
         {"1", "2", "3", "4", "The quick brown fox jumps over the lazy dog"},
         Q({"3", "4", "The quick brown fox", "jumps over the lazy", "dog"})},
        {"a line of 2 MB",
         {"1", huge},
         Q({"0123456789 abcdefghi", "0123456789 abcdefghi", "0123456789 abcdefghi", "0123456789 abcdefghi",
            "far right"})},
        {"20,000 lines", many, Q({"Line 19996", "Line 19997", "Line 19998", "Line 19999", "Line 20000"})},
        {"two lines after a long text", {"a", "b"}, Q({"a", "b"})},
    };
    for (const Case& c : cases) {
        Show(c.lines);
        EXPECT_EQ(Rows(), c.rows) << c.what;
        std::vector<int> ink = InkPerRow(5);
        for (size_t r = 0; r < c.rows.size(); ++r)
            EXPECT_GT(ink[r], 0) << c.what << ": row " << r << " drawn";
        EXPECT_FALSE(View()->horizontalScrollBar()->isVisible()) << c.what;
        EXPECT_FALSE(View()->verticalScrollBar()->isVisible()) << c.what;
    }
}

// Refused rather than shown otherwise than the form asks.
TEST_F(Lines, FormDataMayKeepTheMemosWrapAndScrollBarsOnly) {
    TForm form(nullptr, "TNoFormData");
    auto ident = [](const char* s) {
        vcl::DfmValue v;
        v.kind = vcl::DfmValue::Ident;
        v.s = s;
        return v;
    };
    EXPECT_TRUE(memo.SetProperty("WordWrap", ident("True"), form));
    EXPECT_TRUE(memo.SetProperty("ScrollBars", ident("ssNone"), form));
    EXPECT_FALSE(memo.SetProperty("WordWrap", ident("False"), form));
    EXPECT_FALSE(memo.SetProperty("ScrollBars", ident("ssVertical"), form));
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
