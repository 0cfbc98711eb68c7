// Placing a top-level window by its frame. Under a window manager the frame's size is known only
// once the window has been shown and framed, so a window placed before that is placed again then.
// And keeping shown a window that the window manager may not minimise.
#pragma once
#include <QPoint>
#include <QRect>
#include <QSize>
#include <functional>

class QEvent;
class QWidget;

namespace vcl {

// Moves the frame of w to where place says for the frame's size, now and each time the frame's
// size changes until the window manager's frame is known (or the window hides).
void PlaceFramed(QWidget* w, std::function<QPoint(QSize frame)> place);

// The frame of a top-level window as it is, or as it is expected to be while the window manager
// has not framed it yet.
QRect ExpectedFrame(const QWidget* w);
// Moves a top-level window so that its frame's top-left corner lands at the point.
void MoveFrameTo(QWidget* w, QPoint at);

// For a window that may not be minimised, called with each event of the window: when the event
// tells that the window system minimised it, shows it again at once and returns true. Some window
// managers draw a minimise button on every window, whatever the window asks for.
bool RefuseMinimize(QWidget* w, QEvent* e);

// The frame position that centres a frame of this size on the primary screen's available area;
// a coordinate x or y of 0 or more is kept as it is.
QPoint CentreOnScreen(QSize frame, int x = -1, int y = -1);

}  // namespace vcl
