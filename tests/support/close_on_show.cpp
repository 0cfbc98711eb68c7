// Preloaded (LD_PRELOAD) into the built program by its tests: closes the first window that is
// shown, once the message loop serves it, as a press of the window frame's close button does. So
// a test ends the program the way a user does, with no window system and no guess at timing.
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace {

class CloseOnShow : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() != QEvent::Show || !watched->isWidgetType()) return false;
        QPointer<QWidget> window = static_cast<QWidget*>(watched);
        if (!window->isWindow()) return false;
        QCoreApplication::instance()->removeEventFilter(this);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [window] {
                if (window) window->close();
            },
            Qt::QueuedConnection);
        return false;
    }
};

void InstallCloseOnShow() { QCoreApplication::instance()->installEventFilter(new CloseOnShow); }

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallCloseOnShow)
