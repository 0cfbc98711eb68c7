// The main window and its boxes as a user sees them: fonts, frames, placement, the progress bar,
// and the keys of the message boxes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QImage>
#include <QKeyEvent>
#include <QPalette>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "U_Message.h"
#include "fw.h"
#include "main_window_env.h"

namespace {

auto* const env = MainWindowEnv::Register("krb264-look-");

// The offscreen screen frames its windows, as a window manager does: the frame, not the client
// area, is what lies centred.
TEST(Placement, MainWindowFrameIsCentredOnTheScreen) {
    QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget* w = frmMain->Widget();
    QRect frame = w->frameGeometry();
    ASSERT_NE(frame.size(), w->size()) << "the screen adds no frame; nothing to tell apart";
    EXPECT_EQ(frame.x(), area.x() + (area.width() - frame.width()) / 2);
    EXPECT_EQ(frame.y(), area.y() + (area.height() - frame.height()) / 2);
}

// A control without a font of its own shows its parent's: the window's Arial 12 px, drawn with
// the metric-compatible Liberation Sans.
TEST(Fonts, ControlsWithoutTheirOwnFontShowTheWindowsFont) {
    struct Case {
        TControl* control;
        const char* name;
        int height;
        bool bold;
    };
    const Case cases[] = {
        {frmMain->grdFileList, "Arial", -12, false},
        {frmMain->btnReload, "Arial", -12, false},
        {frmMain->btnConfig, "Arial", -12, false},
        {frmMain->btnBrowse, "Arial", -12, false},
        {frmMain->btnWRITE, "Arial", -12, false},
        {frmMain->btnClose, "Arial", -12, false},
        {frmMain->StatusBar1, "Arial", -12, false},
        {frmMain->Panel7, "Arial", -12, false},
        {frmMain->ProgressBar, "Arial", -12, false},
        // Their own fonts.
        {frmMain->Label3, "Arial", -12, true},
        {frmMain->Label2, "System", -12, true},
        {frmMain->Memo1, "Courier New", -11, false},
        {frmMain->Label1, "Tahoma", -11, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.control->Font().Name, c.name) << c.control->Name();
        EXPECT_EQ(c.control->Font().Height, c.height) << c.control->Name();
        EXPECT_EQ((c.control->Font().Style & fsBold) != 0, c.bold) << c.control->Name();
        QFontInfo shown(c.control->Widget()->font());
        EXPECT_EQ(shown.pixelSize(), -c.height) << c.control->Name();
        EXPECT_EQ(shown.bold(), c.bold) << c.control->Name();
        if (String(c.name) == "Arial") {
            EXPECT_EQ(shown.family().toStdString(), "Liberation Sans") << c.control->Name();
        }
    }
}

TEST(Fonts, ParentsFontIsFollowedUntilTheControlGetsItsOwn) {
    TForm form(nullptr, "TNoFormData");
    TPanel panel(nullptr);
    TButton button(nullptr);
    panel.SetParent(&form);
    button.SetParent(&panel);
    TFont big;
    big.Name = "Arial";
    big.Height = -20;
    form.SetFont(big);
    EXPECT_EQ(button.Font().Height, -20);
    EXPECT_EQ(QFontInfo(button.Widget()->font()).pixelSize(), 20);

    TFont own = big;
    own.Height = -9;
    button.SetFont(own);
    EXPECT_FALSE(button.ParentFont());
    big.Height = -14;
    form.SetFont(big);
    EXPECT_EQ(panel.Font().Height, -14);
    EXPECT_EQ(button.Font().Height, -9);
    button.SetParentFont(true);
    EXPECT_EQ(button.Font().Height, -14);
    button.SetParent(nullptr);
    panel.SetParent(nullptr);
}

// Panel7 as its form data gives it: a sunken single border, then a lowered outer bevel, then a
// raised inner bevel, one pixel each; the lit and shaded sides show which is which.
TEST(Panels, Panel7HasARaisedInnerBevelInsideALoweredOuterOne) {
    TPanel* panel = frmMain->Panel7;
    EXPECT_EQ(panel->BevelOuter(), bvLowered);
    EXPECT_EQ(panel->BevelInner(), bvRaised);
    EXPECT_TRUE(panel->SingleBorder());
    QImage shot = panel->Widget()->grab().toImage();
    QPalette pal = panel->Widget()->palette();
    QRgb lit = pal.color(QPalette::Light).rgb(), shade = pal.color(QPalette::Dark).rgb();
    ASSERT_NE(lit, shade);
    int y = shot.height() / 2, x = shot.width() / 2, right = shot.width() - 1, bottom = shot.height() - 1;
    struct Pixel {
        const char* what;
        int x, y;
        QRgb colour;
    };
    const Pixel pixels[] = {
        {"outer, left", 2, y, shade},
        {"outer, top", x, 2, shade},
        {"outer, right", right - 2, y, lit},
        {"outer, bottom", x, bottom - 2, lit},
        {"inner, left", 3, y, lit},
        {"inner, top", x, 3, lit},
        {"inner, right", right - 3, y, shade},
        {"inner, bottom", x, bottom - 3, shade},
    };
    for (const Pixel& p : pixels) EXPECT_EQ(shot.pixel(p.x, p.y), p.colour) << p.what;
}

// The runs of the bar colour along the middle row of a progress bar's picture: their count and
// how far the last one reaches.
struct BarRuns {
    int count = 0;
    int end = 0;
};
BarRuns RunsOfBarColour(TProgressBar& bar) {
    QImage shot = bar.Widget()->grab().toImage();
    const QRgb colour = qRgb(107, 194, 46);
    BarRuns runs;
    bool in = false;
    for (int x = 0; x < shot.width(); ++x) {
        bool here = shot.pixel(x, shot.height() / 2) == colour;
        if (here && !in) ++runs.count;
        if (here) runs.end = x + 1;
        in = here;
    }
    return runs;
}

TEST(ProgressBar, EmptyWithoutRangeSmoothInOnePieceOtherwiseInBlocks) {
    TProgressBar bar(nullptr);
    bar.SetBounds(0, 0, 207, 25);
    bar.Perform(PBM_SETBARCOLOR, 0, 0x002EC26B);
    struct Case {
        const char* what;
        int max, position;
        bool smooth;
        int minRuns, maxRuns;
    };
    // The writing of a one-block image: Max 0, so there is nothing to show, and no busy animation.
    const Case cases[] = {
        {"Max 0, segmented", 0, 0, false, 0, 0},        {"Max 0, smooth", 0, 0, true, 0, 0},
        {"half, segmented", 100, 50, false, 3, 1000},   {"half, smooth", 100, 50, true, 1, 1},
        {"full, segmented", 100, 100, false, 10, 1000}, {"nothing yet", 100, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        bar.SetMin(0);
        bar.SetMax(c.max);
        bar.SetPosition(c.position);
        bar.SetSmooth(c.smooth);
        BarRuns runs = RunsOfBarColour(bar);
        EXPECT_GE(runs.count, c.minRuns) << c.what;
        EXPECT_LE(runs.count, c.maxRuns) << c.what;
        // Blocks are drawn whole: the bar may pass the position by up to one block.
        if (c.position == 50) {
            EXPECT_NEAR(runs.end, 207 / 2, 16) << c.what;
        }
        if (c.position == 100) {
            EXPECT_GE(runs.end, 207 - 12) << c.what;
        }
    }
}

// Shows a box with show() and, once it is open, presses key at its focused control as a user's
// keyboard would. A box that the key leaves open is closed by its frame, so the test ends.
int PressInBox(Qt::Key key, const std::function<int()>& show) {
    QTimer::singleShot(0, [key] {
        QWidget* box = QApplication::activeModalWidget();
        if (box == nullptr) {
            ADD_FAILURE() << "no box open";
            return;
        }
        QWidget* target = box->focusWidget() != nullptr ? box->focusWidget() : box;
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &press);
        QCoreApplication::sendEvent(target, &release);
        // Bound to the box: it goes with the box once the key has closed it.
        QTimer::singleShot(0, box, [box] {
            if (QApplication::activeModalWidget() != box) return;
            ADD_FAILURE() << "the key left the box open";
            box->close();
        });
    });
    return show();
}

TEST(MessageBoxKeys, EnterPressesTheDefaultButtonEscapeCancelsOrConfirmsAnOkOnlyBox) {
    struct Case {
        const char* what;
        TMsgDlgButtons buttons;
        Qt::Key key;
        int result;
    };
    const Case cases[] = {
        {"OK and Cancel, Enter: OK", mbOK | mbCancel, Qt::Key_Return, mrOk},
        {"OK and Cancel, keypad Enter: OK", mbOK | mbCancel, Qt::Key_Enter, mrOk},
        {"OK and Cancel, Escape: Cancel", mbOK | mbCancel, Qt::Key_Escape, mrCancel},
        {"OK alone, Enter: OK", mbOK, Qt::Key_Return, mrOk},
        {"OK alone, Escape: OK", mbOK, Qt::Key_Escape, mrOk},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            PressInBox(c.key, [&] { return ShowMsgAt("Problem on COM port", mtError, c.buttons, 50, 50); }),
            c.result)
            << c.what;
        EXPECT_EQ(PressInBox(c.key, [&] { return ShowMsg("COM port Setting Error", mtError, c.buttons); }),
                  c.result)
            << c.what << ", centred";
    }
}

}  // namespace
