#include "vcl/window_place.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace vcl {
namespace {

bool Framed(const QWidget* w) { return w->frameGeometry().size() != w->size(); }

// The frame around the client area: the real one once the window manager has framed the window,
// else that of another framed window of the program, as the frames of one window manager are
// alike; none when no window is framed yet.
QMargins FrameMargins(const QWidget* w) {
    auto margins = [](const QWidget* x) {
        QRect f = x->frameGeometry(), g = x->geometry();
        return QMargins(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(),
                        f.bottom() - g.bottom());
    };
    if (Framed(w)) return margins(w);
    for (const QWidget* other : QApplication::topLevelWidgets())
        if (other != w && other->isVisible() && Framed(other)) return margins(other);
    return {};
}

class FramePlacer : public QObject {
public:
    static constexpr const char* Name = "vcl-frame-placer";

    FramePlacer(QWidget* w, std::function<QPoint(QSize)> place)
        : QObject(w), window_(w), place_(std::move(place)) {
        setObjectName(Name);
        w->installEventFilter(this);
    }

    void Place() {
        placedFor_ = ExpectedFrame(window_).size();
        MoveFrameTo(window_, place_(placedFor_));
        bool framed = Framed(window_);
        settled_ =
            framed || (window_->testAttribute(Qt::WA_WState_Created) && !FrameMargins(window_).isNull());
        if (framed && window_->isVisible()) deleteLater();
    }

    bool eventFilter(QObject*, QEvent* e) override {
        switch (e->type()) {
            case QEvent::Hide:
                deleteLater();
                break;
            // Qt learns of the frame when it next asks: a window that the window manager framed
            // in place shows it first when it is painted or activated, without a move.
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Paint:
            case QEvent::WindowActivate:
                if ((Framed(window_) && !settled_) || ExpectedFrame(window_).size() != placedFor_) Place();
                break;
            default:
                break;
        }
        return false;
    }

private:
    QWidget* window_;
    std::function<QPoint(QSize)> place_;
    QSize placedFor_;
    bool settled_ = false;
};

}  // namespace

QRect ExpectedFrame(const QWidget* w) { return w->geometry().marginsAdded(FrameMargins(w)); }

void MoveFrameTo(QWidget* w, QPoint at) {
    // Until Qt knows the frame, a window that exists is moved by its client area: the frame's place
    // is reached by adding the frame that is expected.
    if (Framed(w) || !w->testAttribute(Qt::WA_WState_Created)) {
        w->move(at);
    } else {
        QMargins frame = FrameMargins(w);
        w->move(at + QPoint(frame.left(), frame.top()));
    }
}

void PlaceFramed(QWidget* w, std::function<QPoint(QSize)> place) {
    // Found by name: without a meta-object of its own, a cast would take any child for a placer.
    for (auto* old : w->findChildren<QObject*>(FramePlacer::Name, Qt::FindDirectChildrenOnly)) delete old;
    (new FramePlacer(w, std::move(place)))->Place();
}

bool RefuseMinimize(QWidget* w, QEvent* e) {
    if (e->type() != QEvent::WindowStateChange || !w->isMinimized()) return false;
    w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    return true;
}

QPoint CentreOnScreen(QSize frame, int x, int y) {
    QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    return {x >= 0 ? x : area.x() + (area.width() - frame.width()) / 2,
            y >= 0 ? y : area.y() + (area.height() - frame.height()) / 2};
}

}  // namespace vcl
