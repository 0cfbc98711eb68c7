/*
 * Gives controls their shared behaviour on top of Qt widgets. A TControl keeps bounds, visibility,
 * enabled state and font in its own fields. It pushes each change to the widget a subclass
 * attached, whenever one exists, and replays the stored state when the control gets a parent.
 * Parent links are kept on both sides: SetParent updates the parent's controls_ and reparents the
 * widget. Font changes flow down to children that follow their parent's font. A windowed control
 * creates its ControlWindow handle on first request, and messages sent to that handle reach
 * WndProc and DefaultHandler. Form data reaches controls through SetProperty, which falls back to
 * TComponent.
 */
#include "vcl/controls.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QFont>
#include <QMouseEvent>
#include <QPointer>
#include <algorithm>

#include "vcl/formdata.h"
#include "vcl/forms.h"

namespace vcl {

// The handle of a windowed control.
class ControlWindow : public WindowRecord {
public:
    explicit ControlWindow(TWinControl* c) : control_(c) {}
    // Messages sent to the handle go through the control's WndProc, so a form's override sees
    // them.
    void Dispatch(TMessage& msg) override { control_->WndProc(msg); }
    void SetShown(int cmd) override { control_->ShowCommand(cmd); }
    bool IsShown() const override { return control_->Visible(); }
    bool IsEnabled() const override { return control_->Enabled(); }
    void Activate() override {
        if (QWidget* w = control_->Widget()) w->activateWindow();
    }

private:
    TWinControl* control_;
};

namespace {

// Forwards a widget's mouse moves to its control. It takes them, so a control without a handler
// does not pass them on to its parent, as in the VCL.
class MouseFilter : public QObject {
public:
    explicit MouseFilter(TControl* c) : control_(c) {}
    bool eventFilter(QObject*, QEvent* e) override {
        // Only mouse moves are taken; every other event passes on to the widget.
        if (e->type() != QEvent::MouseMove) return false;
        auto* me = static_cast<QMouseEvent*>(e);
        if (control_->OnMouseMove) {
            TShiftState shift = 0;
            if (me->modifiers() & Qt::ShiftModifier) shift |= ssShift;
            if (me->modifiers() & Qt::ControlModifier) shift |= ssCtrl;
            if (me->modifiers() & Qt::AltModifier) shift |= ssAlt;
            if (me->buttons() & Qt::LeftButton) shift |= ssLeft;
            if (me->buttons() & Qt::RightButton) shift |= ssRight;
            QPoint p = me->position().toPoint();
            // Guard sends an exception from the handler to the application handler, so it does not
            // unwind through Qt's event dispatch.
            TControl::Guard([&] { control_->OnMouseMove(control_, shift, p.x(), p.y()); });
        }
        return true;
    }

private:
    TControl* control_;
};

QFont ToQFont(const TFont& f) {
    // The font name "System" is replaced by a concrete family.
    QFont q(QString::fromStdString(f.Name == "System" ? String("Liberation Sans") : f.Name));
    // A negative Height is a pixel size with its sign dropped, and 0 falls back to 11 pixels. For
    // example, -13 gives 13 px.
    q.setPixelSize(f.Height < 0 ? -f.Height : (f.Height > 0 ? f.Height : 11));
    q.setBold((f.Style & fsBold) != 0);
    q.setItalic((f.Style & fsItalic) != 0);
    q.setUnderline((f.Style & fsUnderline) != 0);
    return q;
}

// Returns a copy of base with one Font.* property applied, and sets handled to false for any other
// name. Font.Style is rebuilt wholly from the flags present. Font.Color and Font.Charset are
// accepted without effect.
TFont ReadFont(const TFont& base, const String& name, const DfmValue& v, bool& handled) {
    TFont f = base;
    handled = true;
    if (name == "Font.Name")
        f.Name = v.AsString();
    else if (name == "Font.Height")
        f.Height = v.AsInt();
    else if (name == "Font.Style")
        f.Style = (v.Has("fsBold") ? fsBold : 0) | (v.Has("fsItalic") ? fsItalic : 0) |
                  (v.Has("fsUnderline") ? fsUnderline : 0);
    else if (name == "Font.Color" || name == "Font.Charset")
        ;
    else
        handled = false;
    return f;
}

}  // namespace
}  // namespace vcl

using vcl::DfmValue;

struct TControl::WidgetRef {
    // QPointer turns null when Qt deletes the widget, for example with a parent widget, so
    // Widget() returns null instead of a dangling pointer.
    QPointer<QWidget> w;
    vcl::MouseFilter* filter = nullptr;
};

TControl::TControl(TComponent* AOwner) : TComponent(AOwner), widget_(std::make_unique<WidgetRef>()) {}

TControl::~TControl() {
    // Leaving the parent first drops this pointer from the parent's controls_ before the widget
    // goes.
    SetParent(nullptr);
    if (widget_->w) delete widget_->w.data();
}

void TControl::AttachWidget(QWidget* w) {
    widget_->w = w;
    widget_->filter = new vcl::MouseFilter(this);
    // The filter is a Qt child of the widget, so it is deleted with it.
    widget_->filter->setParent(w);
    // Mouse tracking makes Qt deliver moves while no button is pressed.
    w->setMouseTracking(true);
    w->installEventFilter(widget_->filter);
    // A scroll area receives mouse input on its viewport, so the filter is installed there too.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
        area->viewport()->setMouseTracking(true);
        area->viewport()->installEventFilter(widget_->filter);
    }
    // Gives the new widget the font already held.
    FontChanged();
}

QWidget* TControl::Widget() const { return widget_->w.data(); }

POINT TControl::ClientToScreen(const POINT& p) const {
    // Requires an attached widget.
    QPoint g = Widget()->mapToGlobal(QPoint(p.x, p.y));
    return POINT{g.x(), g.y()};
}

void TControl::SetParent(TWinControl* parent) {
    // Setting the same parent is a no-op, which keeps controls_ free of duplicates.
    if (parent_ == parent) return;
    if (parent_ != nullptr) {
        auto& v = parent_->controls_;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
    parent_ = parent;
    QWidget* w = Widget();
    if (parent_ != nullptr) {
        parent_->controls_.push_back(this);
        // Picks up the new parent's font while the control follows it.
        if (parentFont_) ApplyFont(parent_->Font());
        if (w != nullptr) {
            w->setParent(parent_->Widget());
            // Replays the stored bounds and visibility, which may have been set before the control
            // had a parent.
            w->setGeometry(left_, top_, width_, height_);
            w->setVisible(visible_);
        }
    } else if (w != nullptr && !dynamic_cast<TForm*>(this)) {
        w->hide();
        w->setParent(nullptr);
    }
}

int TControl::Left() const { return left_; }
int TControl::Top() const { return top_; }
int TControl::Width() const { return width_; }
int TControl::Height() const { return height_; }
void TControl::SetLeft(int v) { SetBounds(v, top_, width_, height_); }
void TControl::SetTop(int v) { SetBounds(left_, v, width_, height_); }
void TControl::SetWidth(int v) { SetBounds(left_, top_, v, height_); }
void TControl::SetHeight(int v) { SetBounds(left_, top_, width_, v); }

void TControl::SetBounds(int left, int top, int width, int height) {
    // The fields change even without a widget, so SetParent can apply these bounds later.
    left_ = left;
    top_ = top;
    width_ = width;
    height_ = height;
    if (QWidget* w = Widget()) w->setGeometry(left, top, width, height);
}

void TControl::SetVisible(bool v) {
    visible_ = v;
    // Without a parent the value is only stored, so the widget does not appear as a window of its
    // own; SetParent applies it later.
    if (QWidget* w = Widget(); w != nullptr && parent_ != nullptr) w->setVisible(v);
}

void TControl::SetEnabled(bool v) {
    enabled_ = v;
    if (QWidget* w = Widget()) w->setEnabled(v);
}

// Only stored; the controls that show a caption override this.
void TControl::SetCaption(const String& s) { caption_ = s; }

void TControl::SetFont(const TFont& f) {
    // Clears ParentFont first so that later font changes of the parent no longer overwrite this
    // font.
    parentFont_ = false;
    ApplyFont(f);
}

void TControl::SetParentFont(bool v) {
    parentFont_ = v;
    if (v && parent_ != nullptr) ApplyFont(parent_->Font());
}

void TControl::ApplyFont(const TFont& f) {
    font_ = f;
    FontChanged();
    // Recursive: each child that follows this font passes it on to its own following children.
    if (auto* self = dynamic_cast<TWinControl*>(this))
        for (TControl* c : self->controls_)
            if (c->parentFont_) c->ApplyFont(f);
}

void TControl::FontChanged() {
    if (QWidget* w = Widget()) w->setFont(vcl::ToQFont(font_));
}

String TControl::DisplayText(const String& s) {
    String out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // Drops the CR of each CR LF pair; a lone CR stays. For example, "a\r\nb" becomes "a\nb".
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
        out += s[i];
    }
    return out;
}

void TControl::Click() {
    if (OnClick) Guard([&] { OnClick(this); });
}

void TControl::Guard(const std::function<void()>& handler) {
    // Only std::exception is caught. Without an Application the exception is dropped, and other
    // exception types propagate.
    try {
        handler();
    } catch (const std::exception& e) {
        if (Application != nullptr) Application->HandleException(e);
    }
}

bool TControl::SetProperty(const String& name, const DfmValue& v, const TEventRoot& root) {
    bool fontProp = false;
    // Font properties are tried first; ReadFont returns an unchanged copy for any other name.
    TFont f = vcl::ReadFont(font_, name, v, fontProp);
    if (fontProp) {
        // Going through SetFont means that a font property in form data stops the control
        // following its parent's font.
        SetFont(f);
        return true;
    }
    // Event names are resolved against root while the form is read. A Color given as an identifier
    // rather than a number becomes clBtnFace. Names not listed here go to TComponent, which
    // accepts only Left and Top.
    if (name == "Left")
        SetLeft(v.AsInt());
    else if (name == "Top")
        SetTop(v.AsInt());
    else if (name == "Width")
        SetWidth(v.AsInt());
    else if (name == "Height")
        SetHeight(v.AsInt());
    else if (name == "Caption" || name == "Text")
        SetCaption(v.AsString());
    else if (name == "Visible")
        SetVisible(v.AsBool());
    else if (name == "Enabled")
        SetEnabled(v.AsBool());
    else if (name == "Color")
        SetColor(v.kind == DfmValue::Int ? v.AsInt() : clBtnFace);
    else if (name == "OnClick")
        OnClick = root.FindNotifyEvent(v.AsString());
    else if (name == "OnMouseMove")
        OnMouseMove = root.FindMouseMoveEvent(v.AsString());
    // Layout and look properties whose effect Qt gives by itself or which nothing here relies on.
    else if (name == "TabOrder")
        tabOrder_ = v.AsInt();
    else if (name == "ParentFont")
        SetParentFont(v.AsBool());
    else if (name == "ParentColor" || name == "TabStop" || name == "Anchors" || name == "Align" ||
             name == "Transparent" || name == "AutoSize" || name == "ParentShowHint" || name == "ShowHint")
        ;
    else
        return TComponent::SetProperty(name, v, root);
    // True tells the reader the property was handled.
    return true;
}

// ---- TWinControl

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {}

TWinControl::~TWinControl() {
    // Children may be owned elsewhere; they lose their parent, not their life.
    while (!controls_.empty()) controls_.back()->SetParent(nullptr);
}

HWND TWinControl::Handle() {
    // Created on first request and kept for the control's lifetime, so each call returns the same
    // handle.
    if (!window_) window_ = std::make_unique<vcl::ControlWindow>(this);
    return static_cast<vcl::WindowRecord*>(window_.get());
}

void TWinControl::WndProc(TMessage& msg) { DefaultHandler(msg); }

void TWinControl::CollectTabOrder(std::vector<TWinControl*>& out) const {
    std::vector<TWinControl*> kids;
    for (TControl* c : controls_)
        if (auto* w = dynamic_cast<TWinControl*>(c)) kids.push_back(w);
    // Stable, so children with equal TabOrder keep their insertion order. Controls whose tab order
    // was never read keep -1 and come first; for example, orders 1, -1 and 0 come out as -1, 0, 1.
    std::stable_sort(kids.begin(), kids.end(),
                     [](TWinControl* a, TWinControl* b) { return a->TabOrder() < b->TabOrder(); });
    for (TWinControl* k : kids) {
        out.push_back(k);
        k->CollectTabOrder(out);
    }
}

// Any command other than SW_HIDE shows the control.
void TWinControl::ShowCommand(int cmd) { SetVisible(cmd != SW_HIDE); }

// Messages that no override handles answer 0.
void TWinControl::DefaultHandler(TMessage& msg) { msg.Result = 0; }

void TWinControl::SetFocus() {
    if (QWidget* w = Widget()) w->setFocus(Qt::OtherFocusReason);
}

bool TWinControl::Focused() const {
    QWidget* w = Widget();
    // Compares against the focus widget of the control's top-level window, so this can be true
    // while that window is inactive.
    return w != nullptr && w->window()->focusWidget() == w;
}

LRESULT TWinControl::Perform(UINT msg, WPARAM wParam, LPARAM lParam) {
    // Delivered synchronously through WndProc, with Result starting at 0.
    TMessage m{msg, wParam, lParam, 0};
    WndProc(m);
    return m.Result;
}
