#include "vcl/window_place.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace vcl {
namespace {

class FramePlacer : public QObject {
public:
    FramePlacer(QWidget* w, std::function<QPoint(QSize)> place)
        : QObject(w), window_(w), place_(std::move(place)) {
        setObjectName(Name);
        w->installEventFilter(this);
    }
    static constexpr const char* Name = "vcl-frame-placer";

    void Place() {
        placedFor_ = window_->frameGeometry().size();
        window_->move(place_(placedFor_));
        // Once the frame is wider than the client area, the window manager has framed it.
        if (window_->isVisible() && placedFor_ != window_->size()) deleteLater();
    }

    bool eventFilter(QObject*, QEvent* e) override {
        switch (e->type()) {
            case QEvent::Hide:
                deleteLater();
                break;
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
                if (window_->frameGeometry().size() != placedFor_) Place();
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
};

}  // namespace

void PlaceFramed(QWidget* w, std::function<QPoint(QSize)> place) {
    // Found by name: without a meta-object of its own, a cast would take any child for a placer.
    for (auto* old : w->findChildren<QObject*>(FramePlacer::Name, Qt::FindDirectChildrenOnly)) delete old;
    (new FramePlacer(w, std::move(place)))->Place();
}

QPoint CentreOnScreen(QSize frame, int x, int y) {
    QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    return {x >= 0 ? x : area.x() + (area.width() - frame.width()) / 2,
            y >= 0 ? y : area.y() + (area.height() - frame.height()) / 2};
}

}  // namespace vcl
