#include "vcl/forms.h"

#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFont>
#include <QKeyEvent>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QWindowStateChangeEvent>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "vcl/dialogs.h"
#include "vcl/formdata.h"
#include "vcl/window_place.h"

TApplication* Application = new TApplication;

namespace {

// The top-level window of a form; it turns the window system's events into the form's messages.
class FormWidget : public QWidget {
public:
    explicit FormWidget(TForm* f) : form_(f) {}
    bool quiet = false;  // set while the stand-in itself changes the window state

protected:
    void closeEvent(QCloseEvent* e) override {
        e->ignore();
        // A disabled window cannot be closed from its frame either, nor one without a system menu:
        // it offers no close command, though a window manager may still draw a close button.
        if (!form_->Enabled() || !form_->HasSystemMenu()) return;
        TControl::Guard([&] { form_->Close(); });
    }
    void moveEvent(QMoveEvent*) override { Sync(); }
    void resizeEvent(QResizeEvent*) override { Sync(); }
    void changeEvent(QEvent* e) override {
        if (e->type() == QEvent::WindowStateChange && !quiet) {
            // A disabled window takes no click on its frame, and one without a minimise button
            // offers no minimise command: the window manager's minimise never reaches the form.
            quiet = true;
            bool refused = !(form_->Enabled() && form_->HasMinimizeButton()) && vcl::RefuseMinimize(this, e);
            quiet = false;
            auto old = static_cast<QWindowStateChangeEvent*>(e)->oldState();
            bool nowMin = windowState() & Qt::WindowMinimized;
            bool wasMin = old & Qt::WindowMinimized;
            if (!refused && nowMin != wasMin)
                form_->Perform(WM_SYSCOMMAND, nowMin ? SC_MINIMIZE : SC_RESTORE, 0);
        }
        QWidget::changeEvent(e);
    }
    bool event(QEvent* e) override {
        if (e->type() == QEvent::WindowActivate)
            form_->Perform(WM_ACTIVATE, WA_ACTIVE, 0);
        else if (e->type() == QEvent::WindowDeactivate)
            form_->Perform(WM_ACTIVATE, WA_INACTIVE, 0);
        return QWidget::event(e);
    }

private:
    void Sync();
    TForm* form_;
};

// Hands the key presses of a form's widgets to the form first. A key passes the filter once for
// each widget it propagates through; the form takes it only at the widget it was sent to, the
// window's focus widget (or the window itself when no control has the focus).
class KeyPreviewFilter : public QObject {
public:
    explicit KeyPreviewFilter(TForm* f) : form_(f) {}
    bool eventFilter(QObject* obj, QEvent* e) override {
        if (e->type() != QEvent::KeyPress || !obj->isWidgetType()) return false;
        auto* w = static_cast<QWidget*>(obj);
        QWidget* top = form_->Widget();
        if (w->window() != top) return false;
        QWidget* first = top->focusWidget() != nullptr ? top->focusWidget() : top;
        if (w != first) return false;
        auto* ke = static_cast<QKeyEvent*>(e);
        return form_->PreviewKey(w, ke->key(), static_cast<int>(ke->modifiers()));
    }

private:
    TForm* form_;
};

WORD VirtualKey(int key) {
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        return static_cast<WORD>(key);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return static_cast<WORD>(VK_F1 + (key - Qt::Key_F1));
    switch (key) {
        case Qt::Key_Backspace:
            return VK_BACK;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return VK_TAB;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return VK_RETURN;
        case Qt::Key_Shift:
            return VK_SHIFT;
        case Qt::Key_Control:
            return VK_CONTROL;
        case Qt::Key_Alt:
            return VK_MENU;
        case Qt::Key_Escape:
            return VK_ESCAPE;
        case Qt::Key_Space:
            return VK_SPACE;
        case Qt::Key_PageUp:
            return VK_PRIOR;
        case Qt::Key_PageDown:
            return VK_NEXT;
        case Qt::Key_End:
            return VK_END;
        case Qt::Key_Home:
            return VK_HOME;
        case Qt::Key_Left:
            return VK_LEFT;
        case Qt::Key_Up:
            return VK_UP;
        case Qt::Key_Right:
            return VK_RIGHT;
        case Qt::Key_Down:
            return VK_DOWN;
        case Qt::Key_Insert:
            return VK_INSERT;
        case Qt::Key_Delete:
            return VK_DELETE;
        default:
            return 0;
    }
}

}  // namespace

void FormWidget::Sync() {
    QRect fr = frameGeometry();
    form_->WindowMoved(fr.x(), fr.y(), fr.width(), fr.height());
}

namespace {
// A disabled window of Windows takes no input but keeps its look: its lamps stay coloured and
// its texts stay black while a write runs. Qt's own disabling would grey every child, so a
// disabled form's input is swallowed here instead. The window system hands its input to the
// window, which passes it on to the widget under the mouse or with the focus and, for a press,
// moves the focus to that widget before any filter of the widget sees the event: the input is
// refused at the window, so that neither the focus nor anything else of the window changes. Input
// sent to a widget directly is refused at the widget.
class InputBlocker : public QObject {
public:
    static InputBlocker& Instance() {
        static InputBlocker* b = [] {
            auto* blocker = new InputBlocker;
            QCoreApplication::instance()->installEventFilter(blocker);
            return blocker;
        }();
        return *b;
    }
    void SetBlocked(QWidget* window, bool blocked) {
        if (blocked)
            blocked_.insert(window);
        else
            blocked_.erase(window);
    }
    bool eventFilter(QObject* target, QEvent* e) override {
        if (blocked_.empty() || !IsInput(e->type())) return false;
        if (target->isWindowType()) {
            auto* window = static_cast<QWindow*>(target);
            return std::any_of(blocked_.begin(), blocked_.end(),
                               [window](QWidget* w) { return w->windowHandle() == window; });
        }
        return target->isWidgetType() && blocked_.count(static_cast<QWidget*>(target)->window()) != 0;
    }

private:
    static bool IsInput(QEvent::Type t) {
        switch (t) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::MouseMove:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::Wheel:
            case QEvent::Shortcut:
            case QEvent::ShortcutOverride:
            case QEvent::ContextMenu:
            case QEvent::TouchBegin:
            case QEvent::TouchUpdate:
            case QEvent::TouchEnd:
                return true;
            default:
                return false;
        }
    }
    std::set<QWidget*> blocked_;
};
}  // namespace

// ---- TForm

TForm::TForm(TComponent* AOwner, const char* className) : TWinControl(AOwner), className_(className) {
    auto* w = new FormWidget(this);
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    AttachWidget(w);
    SetVisible(false);
    if (QCoreApplication::instance() != nullptr) {
        auto* filter = new KeyPreviewFilter(this);
        filter->setParent(w);
        QCoreApplication::instance()->installEventFilter(filter);
    }
}

TForm::~TForm() {
    if (QCoreApplication::instance() != nullptr) InputBlocker::Instance().SetBlocked(Widget(), false);
    // The components go first: their widgets live inside this form's window.
    DestroyComponents();
    if (Application != nullptr && Application->MainForm() == this) Application->MainFormClosed(this);
}

void TForm::InitializeForm() {
    std::string_view text = vcl::FindFormData(className_);
    if (!text.empty()) {
        vcl::DfmObject obj = vcl::ParseFormData(text);
        vcl::LoadFormData(this, obj, *this);
    }
    BindFields();
    std::vector<TWinControl*> chain;
    CollectTabOrder(chain);
    for (size_t i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1]->Widget(), chain[i]->Widget());
    TCreateParams params;
    CreateParams(params);
    vcl::WindowRecord* rec = static_cast<vcl::WindowRecord*>(Handle());
    rec->exStyle = params.ExStyle;
    rec->style = params.Style;
    ApplyWindowFlags();
    initialized_ = true;
    if (OnCreate) Guard([&] { OnCreate(this); });
}

void TForm::CreateParams(TCreateParams& params) {
    params.Style = 0;
    params.ExStyle = 0;
}

void TForm::ApplyWindowFlags() {
    QWidget* w = Widget();
    // Forms other than the main form belong to the application's window and have no taskbar entry
    // of their own: on the window system they are dialogs, which window managers leave out of it.
    bool owned =
        Application != nullptr && Application->MainForm() != nullptr && Application->MainForm() != this;
    Qt::WindowFlags f = (owned || borderStyle_ == bsDialog ? Qt::Dialog : Qt::Window) |
                        Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (borderStyle_ == bsDialog) {
        if (systemMenu_) f |= Qt::WindowCloseButtonHint;
    } else {
        if (systemMenu_) f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        if (HasMinimizeButton()) f |= Qt::WindowMinimizeButtonHint;
        if (maximizeIcon_ && borderStyle_ == bsSizeable) f |= Qt::WindowMaximizeButtonHint;
    }
    if (formStyle_ == fsStayOnTop) f |= Qt::WindowStaysOnTopHint;
    bool shown = w->isVisible();
    w->setWindowFlags(f);
    if (borderStyle_ != bsSizeable) w->setFixedSize(clientWidth_, clientHeight_);
    if (shown) w->show();
}

void TForm::SetCaption(const String& s) {
    TControl::SetCaption(s);
    Widget()->setWindowTitle(QString::fromStdString(s));
}

void TForm::SetVisible(bool v) {
    TControl::SetVisible(v);
    QWidget* w = Widget();
    if (v) {
        bool opening = !w->isVisible();
        if (opening) PlaceOnShow();
        w->show();
        if (opening && w->focusWidget() == nullptr) FocusFirstControl();
    } else {
        w->hide();
    }
}

// Centred by the window's frame, as the user sees it: the frame is placed again once the window
// system has framed the window.
void TForm::PlaceOnShow() {
    TForm* main = Application != nullptr ? Application->MainForm() : nullptr;
    if (position_ == poMainFormCenter && main != nullptr && main != this) {
        QWidget* over = main->Widget();
        vcl::PlaceFramed(Widget(), [over](QSize size) {
            QRect r = over->frameGeometry();
            return QPoint(r.x() + (r.width() - size.width()) / 2, r.y() + (r.height() - size.height()) / 2);
        });
    } else if (position_ == poScreenCenter || position_ == poDesktopCenter || position_ == poMainFormCenter) {
        vcl::PlaceFramed(Widget(), [](QSize size) { return vcl::CentreOnScreen(size); });
    }
}

// A form opens with the focus on its first control in tab order that can take it.
void TForm::FocusFirstControl() {
    std::vector<TWinControl*> chain;
    CollectTabOrder(chain);
    for (TWinControl* c : chain) {
        QWidget* cw = c->Widget();
        if (cw != nullptr && (cw->focusPolicy() & Qt::TabFocus) && cw->isEnabled() &&
            cw->isVisibleTo(Widget())) {
            c->SetFocus();
            return;
        }
    }
}

bool TForm::PreviewKey(QWidget* target, int qtKey, int qtModifiers) {
    if (!OnKeyDown || (!KeyPreview && target != Widget())) return false;
    WORD key = VirtualKey(qtKey);
    if (key == 0) return false;
    TShiftState shift = 0;
    if (qtModifiers & Qt::ShiftModifier) shift |= ssShift;
    if (qtModifiers & Qt::ControlModifier) shift |= ssCtrl;
    if (qtModifiers & Qt::AltModifier) shift |= ssAlt;
    Guard([&] { OnKeyDown(this, key, shift); });
    return key == 0;
}

void TForm::SetEnabled(bool v) {
    StoreEnabled(v);
    if (QCoreApplication::instance() != nullptr) InputBlocker::Instance().SetBlocked(Widget(), !v);
}

void TForm::SetBounds(int left, int top, int width, int height) {
    StoreBounds(left, top, width, height);
    Widget()->move(left, top);
}

void TForm::SetClientSize(int width, int height) {
    clientWidth_ = width;
    clientHeight_ = height;
    Widget()->resize(width, height);
    if (borderStyle_ != bsSizeable) Widget()->setFixedSize(width, height);
}

void TForm::ShowCommand(int cmd) {
    auto* w = static_cast<FormWidget*>(Widget());
    w->quiet = true;
    if (cmd == SW_MINIMIZE || cmd == SW_SHOWMINIMIZED) {
        TControl::SetVisible(true);
        w->showMinimized();
    } else if (cmd == SW_RESTORE) {
        TControl::SetVisible(true);
        w->showNormal();
    } else {
        SetVisible(cmd != SW_HIDE);
    }
    w->quiet = false;
}

bool TForm::Minimized() const { return Widget()->isMinimized(); }

bool TForm::Active() const { return QApplication::activeWindow() == Widget(); }

void TForm::Close() {
    if (inModal_) {
        ModalResult = mrCancel;
        return;
    }
    Hide();
    if (Application != nullptr && Application->MainForm() == this) Application->MainFormClosed(this);
}

void TForm::SetModalResult(int r) { ModalResult = r; }

int TForm::ShowModal() {
    // Every other enabled form is disabled while this one is modal, as the VCL does.
    std::vector<TForm*> disabled;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top == Widget() || !top->isVisible()) continue;
        for (int i = 0; Application != nullptr && i < Application->ComponentCount(); ++i)
            if (auto* f = dynamic_cast<TForm*>(Application->Components(i));
                f && f->Widget() == top && f->Enabled()) {
                f->SetEnabled(false);
                disabled.push_back(f);
            }
    }
    ModalResult = mrNone;
    inModal_ = true;
    Widget()->setWindowModality(Qt::ApplicationModal);
    Show();
    if (vcl::HasModalObserver()) {
        QTimer::singleShot(0, Widget(), [this] {
            vcl::ModalInfo info;
            info.isForm = true;
            info.form = this;
            info.caption = Caption();
            QRect fr = Widget()->frameGeometry();
            info.left = fr.x();
            info.top = fr.y();
            info.width = fr.width();
            info.height = fr.height();
            vcl::ModalAnswer a = vcl::ObserveModal(info);
            if (a.closeByFrame)
                Widget()->close();
            else if (ModalResult == mrNone)
                ModalResult = a.modalResult;
        });
    }
    QEventLoop loop;
    while (ModalResult == mrNone && Widget()->isVisible()) loop.processEvents(QEventLoop::WaitForMoreEvents);
    inModal_ = false;
    Hide();
    Widget()->setWindowModality(Qt::NonModal);
    for (TForm* f : disabled) f->SetEnabled(true);
    return ModalResult == mrNone ? mrCancel : ModalResult;
}

void TForm::PublishEvent(const String& name, TNotifyEvent handler) { events_[name] = std::move(handler); }

void TForm::PublishMouseMove(const String& name, TMouseMoveEvent handler) {
    mouseEvents_[name] = std::move(handler);
}

void TForm::PublishKeyEvent(const String& name, TKeyEvent handler) { keyEvents_[name] = std::move(handler); }

TKeyEvent TForm::FindKeyEvent(const String& name) const {
    auto it = keyEvents_.find(name);
    if (it == keyEvents_.end()) throw Exception("Form data of " + className_ + ": no method " + name);
    return it->second;
}

TNotifyEvent TForm::FindNotifyEvent(const String& name) const {
    auto it = events_.find(name);
    if (it == events_.end()) throw Exception("Form data of " + className_ + ": no method " + name);
    return it->second;
}

TMouseMoveEvent TForm::FindMouseMoveEvent(const String& name) const {
    auto it = mouseEvents_.find(name);
    if (it == mouseEvents_.end()) throw Exception("Form data of " + className_ + ": no method " + name);
    return it->second;
}

void TForm::DefaultHandler(TMessage& msg) {
    if (msg.Msg == WM_SYSCOMMAND) {
        WPARAM cmd = msg.WParam & 0xFFF0;
        if (cmd == SC_MINIMIZE)
            ShowCommand(SW_MINIMIZE);
        else if (cmd == SC_RESTORE)
            ShowCommand(SW_RESTORE);
        else if (cmd == SC_CLOSE)
            Close();
    }
    msg.Result = 0;
}

bool TForm::SetProperty(const String& name, const vcl::DfmValue& v, const TEventRoot& root) {
    if (name == "ClientWidth")
        SetClientSize(v.AsInt(), clientHeight_);
    else if (name == "ClientHeight")
        SetClientSize(clientWidth_, v.AsInt());
    else if (name == "Width" || name == "Height")
        ;  // the client size decides
    else if (name == "OnCreate")
        OnCreate = root.FindNotifyEvent(v.AsString());
    else if (name == "OnKeyDown")
        OnKeyDown = root.FindKeyEvent(v.AsString());
    else if (name == "KeyPreview")
        KeyPreview = v.AsBool();
    else if (name == "BorderStyle") {
        const String& s = v.AsString();
        borderStyle_ = s == "bsDialog"   ? bsDialog
                       : s == "bsNone"   ? bsNone
                       : s == "bsSingle" ? bsSingle
                                         : bsSizeable;
        ApplyWindowFlags();
    } else if (name == "BorderIcons") {
        systemMenu_ = v.Has("biSystemMenu");
        minimizeIcon_ = v.Has("biMinimize");
        maximizeIcon_ = v.Has("biMaximize");
        ApplyWindowFlags();
    } else if (name == "FormStyle") {
        formStyle_ = v.AsString() == "fsStayOnTop" ? fsStayOnTop : fsNormal;
        ApplyWindowFlags();
    } else if (name == "Position") {
        const String& s = v.AsString();
        position_ = s == "poScreenCenter"     ? poScreenCenter
                    : s == "poDesktopCenter"  ? poDesktopCenter
                    : s == "poMainFormCenter" ? poMainFormCenter
                                              : poDesigned;
    } else if (name == "OldCreateOrder" || name == "PixelsPerInch" || name == "TextHeight" ||
               name == "Scaled")
        ;
    else
        return TWinControl::SetProperty(name, v, root);
    return true;
}

// ---- TApplication

// The application object's own top-level window. It is never drawn: it only carries the
// taskbar entry that the program may take away from it.
struct TApplication::AppWindow : vcl::WindowRecord {
    bool shown = true;
    void Dispatch(TMessage& msg) override { msg.Result = 0; }
    void SetShown(int cmd) override { shown = cmd != SW_HIDE; }
    bool IsShown() const override { return shown; }
    bool IsEnabled() const override { return true; }
    void Activate() override {
#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
        QApplication::setActiveWindow(nullptr);
#endif
    }
};

TApplication::TApplication() : TComponent(nullptr), window_(std::make_unique<AppWindow>()) {}

TApplication::~TApplication() = default;

namespace {
// Qt ends the process with an abort and advice to reinstall when it cannot reach a display. While
// the toolkit starts, its messages are held back; a fatal one is replaced by one line that says
// what is wrong and how to set it, and the program ends with status 1.
std::vector<std::pair<QtMsgType, QString>>* heldMessages = nullptr;

void HoldStartMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtFatalMsg) {
        // A platform named in QT_QPA_PLATFORM that is not installed is no matter of the display:
        // Qt's own account names it and lists the platforms there are. One that Qt tried of its
        // own accord (Wayland, in a Wayland session) is: only the X display would have done.
        bool pluginMissing = heldMessages != nullptr && !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
                             std::any_of(heldMessages->begin(), heldMessages->end(), [](const auto& m) {
                                 return m.second.contains("Could not find the Qt platform plugin");
                             });
        if (pluginMissing) {
            for (const auto& held : *heldMessages) std::fprintf(stderr, "%s\n", qPrintable(held.second));
            std::fprintf(stderr, "%s\n", qPrintable(text));
        } else {
            // Only an X display will do: the program places its windows itself, which Qt's X11
            // platform allows, and no platform for another kind of display is installed with it.
            std::fputs(
                "krb264: no display could be opened; set DISPLAY to the X display to show the window on\n",
                stderr);
        }
        std::_Exit(1);
    }
    if (heldMessages != nullptr) heldMessages->emplace_back(type, text);
}
}  // namespace

void TApplication::Initialize() {
    if (QApplication::instance() != nullptr) return;
    static int argc = 1;
    static char name[] = "krb264";
    static char* argv[] = {name, nullptr};
    std::vector<std::pair<QtMsgType, QString>> held;
    heldMessages = &held;
    QtMessageHandler previous = qInstallMessageHandler(HoldStartMessage);
    auto* app = new QApplication(argc, argv);
    qInstallMessageHandler(previous);
    heldMessages = nullptr;
    for (const auto& [type, text] : held) qt_message_output(type, QMessageLogContext(), text);
    app->setQuitOnLastWindowClosed(false);
    terminated_ = false;
}

void TApplication::Run() {
    if (mainForm_ == nullptr || terminated_) return;
    QApplication::exec();
}

void TApplication::ProcessMessages() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    vcl::ServeSentMessages();
}

void TApplication::Terminate() {
    terminated_ = true;
    QCoreApplication::quit();
}

void TApplication::MainFormClosed(TForm* form) {
    if (form != mainForm_) return;
    Terminate();
}

String TApplication::ExeName() const {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? String(buf, static_cast<size_t>(n)) : String();
}

HWND TApplication::Handle() { return static_cast<vcl::WindowRecord*>(window_.get()); }

void TApplication::HandleException(const std::exception& e) {
    String msg = e.what();
    // As the VCL shows it: a message that does not end in punctuation gets a full stop.
    if (!msg.empty() && static_cast<unsigned char>(msg.back()) > '.') msg += '.';
    vcl::ShowExceptionBox(msg, title_);
}
