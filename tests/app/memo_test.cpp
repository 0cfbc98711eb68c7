// The memo and the drop-down list as the preview and the port choice fill them: what the widget
// shows follows every change of the lines, and a memo line is shown in the text encoding of the
// system when it is valid UTF-8, byte for byte otherwise.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>

#include "vcl/controls.h"
#include "vcl/forms.h"

namespace {

class Lines : public testing::Test {
protected:
    static void SetUpTestSuite() { Application->Initialize(); }

    // The lines as the memo's widget shows them.
    static std::vector<QString> Shown(const TMemo& memo) {
        std::vector<QString> out;
        const QTextDocument* doc = static_cast<QPlainTextEdit*>(memo.Widget())->document();
        if (doc->isEmpty() && memo.Lines()->Count() == 0) return out;
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) out.push_back(b.text());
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
