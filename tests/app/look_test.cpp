// The main window and its boxes as a user sees them: fonts, frames, placement, the progress bar,
// and the keys of the message boxes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QWidget>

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

}  // namespace
