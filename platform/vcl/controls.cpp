#include "vcl/controls.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <qdrawutil.h>

#include "vcl/forms.h"
#include "vcl/formdata.h"
#include "vcl/memo_view.h"
#include "win32/kernel.h"

namespace vcl {

// The handle of a windowed control.
class ControlWindow : public WindowRecord {
public:
    explicit ControlWindow(TWinControl* c) : control_(c) {}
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
            TControl::Guard([&] { control_->OnMouseMove(control_, shift, p.x(), p.y()); });
        }
        return true;
    }

private:
    TControl* control_;
};

QFont ToQFont(const TFont& f) {
    QFont q(QString::fromStdString(f.Name == "System" ? String("Liberation Sans") : f.Name));
    q.setPixelSize(f.Height < 0 ? -f.Height : (f.Height > 0 ? f.Height : 11));
    q.setBold((f.Style & fsBold) != 0);
    q.setItalic((f.Style & fsItalic) != 0);
    q.setUnderline((f.Style & fsUnderline) != 0);
    return q;
}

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
    QPointer<QWidget> w;
    vcl::MouseFilter* filter = nullptr;
};

TControl::TControl(TComponent* AOwner) : TComponent(AOwner), widget_(std::make_unique<WidgetRef>()) {}

TControl::~TControl() {
    SetParent(nullptr);
    if (widget_->w) delete widget_->w.data();
}

void TControl::AttachWidget(QWidget* w) {
    widget_->w = w;
    widget_->filter = new vcl::MouseFilter(this);
    widget_->filter->setParent(w);
    w->setMouseTracking(true);
    w->installEventFilter(widget_->filter);
    if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
        area->viewport()->setMouseTracking(true);
        area->viewport()->installEventFilter(widget_->filter);
    }
    FontChanged();
}

QWidget* TControl::Widget() const { return widget_->w.data(); }

POINT TControl::ClientToScreen(const POINT& p) const {
    QPoint g = Widget()->mapToGlobal(QPoint(p.x, p.y));
    return POINT{g.x(), g.y()};
}

void TControl::SetParent(TWinControl* parent) {
    if (parent_ == parent) return;
    if (parent_ != nullptr) {
        auto& v = parent_->controls_;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
    parent_ = parent;
    QWidget* w = Widget();
    if (parent_ != nullptr) {
        parent_->controls_.push_back(this);
        if (parentFont_) ApplyFont(parent_->Font());
        if (w != nullptr) {
            w->setParent(parent_->Widget());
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
    left_ = left;
    top_ = top;
    width_ = width;
    height_ = height;
    if (QWidget* w = Widget()) w->setGeometry(left, top, width, height);
}

void TControl::SetVisible(bool v) {
    visible_ = v;
    if (QWidget* w = Widget(); w != nullptr && parent_ != nullptr) w->setVisible(v);
}

void TControl::SetEnabled(bool v) {
    enabled_ = v;
    if (QWidget* w = Widget()) w->setEnabled(v);
}

void TControl::SetCaption(const String& s) { caption_ = s; }

void TControl::SetFont(const TFont& f) {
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
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
        out += s[i];
    }
    return out;
}

void TControl::Click() {
    if (OnClick) Guard([&] { OnClick(this); });
}

void TControl::Guard(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        if (Application != nullptr) Application->HandleException(e);
    }
}

bool TControl::SetProperty(const String& name, const DfmValue& v, const TEventRoot& root) {
    bool fontProp = false;
    TFont f = vcl::ReadFont(font_, name, v, fontProp);
    if (fontProp) {
        SetFont(f);
        return true;
    }
    if (name == "Left") SetLeft(v.AsInt());
    else if (name == "Top") SetTop(v.AsInt());
    else if (name == "Width") SetWidth(v.AsInt());
    else if (name == "Height") SetHeight(v.AsInt());
    else if (name == "Caption" || name == "Text") SetCaption(v.AsString());
    else if (name == "Visible") SetVisible(v.AsBool());
    else if (name == "Enabled") SetEnabled(v.AsBool());
    else if (name == "Color") SetColor(v.kind == DfmValue::Int ? v.AsInt() : clBtnFace);
    else if (name == "OnClick") OnClick = root.FindNotifyEvent(v.AsString());
    else if (name == "OnMouseMove") OnMouseMove = root.FindMouseMoveEvent(v.AsString());
    // Layout and look properties whose effect Qt gives by itself or which nothing here relies on.
    else if (name == "TabOrder") tabOrder_ = v.AsInt();
    else if (name == "ParentFont") SetParentFont(v.AsBool());
    else if (name == "ParentColor" || name == "TabStop" ||
             name == "Anchors" || name == "Align" || name == "Transparent" || name == "AutoSize" ||
             name == "ParentShowHint" || name == "ShowHint")
        ;
    else
        return TComponent::SetProperty(name, v, root);
    return true;
}

// ---- TWinControl

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {}

TWinControl::~TWinControl() {
    // Children may be owned elsewhere; they lose their parent, not their life.
    while (!controls_.empty()) controls_.back()->SetParent(nullptr);
}

HWND TWinControl::Handle() {
    if (!window_) window_ = std::make_unique<vcl::ControlWindow>(this);
    return static_cast<vcl::WindowRecord*>(window_.get());
}

void TWinControl::WndProc(TMessage& msg) { DefaultHandler(msg); }

void TWinControl::CollectTabOrder(std::vector<TWinControl*>& out) const {
    std::vector<TWinControl*> kids;
    for (TControl* c : controls_)
        if (auto* w = dynamic_cast<TWinControl*>(c)) kids.push_back(w);
    std::stable_sort(kids.begin(), kids.end(),
                     [](TWinControl* a, TWinControl* b) { return a->TabOrder() < b->TabOrder(); });
    for (TWinControl* k : kids) {
        out.push_back(k);
        k->CollectTabOrder(out);
    }
}

void TWinControl::ShowCommand(int cmd) { SetVisible(cmd != SW_HIDE); }

void TWinControl::DefaultHandler(TMessage& msg) { msg.Result = 0; }

void TWinControl::SetFocus() {
    if (QWidget* w = Widget()) w->setFocus(Qt::OtherFocusReason);
}

bool TWinControl::Focused() const {
    QWidget* w = Widget();
    return w != nullptr && w->window()->focusWidget() == w;
}

LRESULT TWinControl::Perform(UINT msg, WPARAM wParam, LPARAM lParam) {
    TMessage m{msg, wParam, lParam, 0};
    WndProc(m);
    return m.Result;
}

// ---- TPanel

namespace {
// One pixel of bevel: a raised one is lit at its top and left, a lowered one at its bottom and right.
void DrawBevel(QPainter& p, QRect& r, TBevelCut cut, const QPalette& pal) {
    if (cut == bvNone) return;
    if (cut != bvSpace) {
        QColor lit = pal.color(QPalette::Light), shade = pal.color(QPalette::Dark);
        p.setPen(cut == bvRaised ? lit : shade);
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.setPen(cut == bvRaised ? shade : lit);
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomRight());
    }
    r.adjust(1, 1, -1, -1);
}

class PanelWidget : public QWidget {
public:
    explicit PanelWidget(TPanel* p) : panel_(p) { setAutoFillBackground(true); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QRect r = rect();
        if (panel_->SingleBorder()) {
            qDrawWinPanel(&p, r, palette(), true);
            r.adjust(2, 2, -2, -2);
        }
        DrawBevel(p, r, panel_->BevelOuter(), palette());
        DrawBevel(p, r, panel_->BevelInner(), palette());
    }

private:
    TPanel* panel_;
};

TBevelCut BevelCut(const String& s) {
    return s == "bvLowered" ? bvLowered : s == "bvRaised" ? bvRaised : s == "bvSpace" ? bvSpace : bvNone;
}
}  // namespace

TPanel::TPanel(TComponent* AOwner) : TWinControl(AOwner) { AttachWidget(new PanelWidget(this)); }

void TPanel::SetBevelOuter(TBevelCut b) {
    bevelOuter_ = b;
    Widget()->update();
}

void TPanel::SetBevelInner(TBevelCut b) {
    bevelInner_ = b;
    Widget()->update();
}

void TPanel::SetSingleBorder(bool b) {
    singleBorder_ = b;
    Widget()->update();
}

void TPanel::SetCaption(const String& s) {
    TControl::SetCaption(s);
    ShowCaption();
}

void TPanel::SetAlignment(TAlignment a) {
    alignment_ = a;
    ShowCaption();
}

void TPanel::FontChanged() {
    TWinControl::FontChanged();
    if (captionLabel_ != nullptr) captionLabel_->setFont(Widget()->font());
}

// The caption lies under the panel's controls and lets the pointer through to the panel.
void TPanel::ShowCaption() {
    if (captionLabel_ == nullptr) {
        if (Caption().empty()) return;
        auto* l = new QLabel(Widget());
        l->setTextFormat(Qt::RichText);
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* layout = new QHBoxLayout(Widget());
        layout->setContentsMargins(1, 1, 1, 1);
        layout->addWidget(l);
        l->lower();
        captionLabel_ = l;
    }
    // "&&" is an ampersand; "&x" underlines x. Blanks are kept as they stand.
    QString html;
    const String& c = Caption();
    for (size_t i = 0; i < c.size(); ++i) {
        QString ch = QString::fromStdString(String(1, c[i]));
        if (c[i] == '&' && i + 1 < c.size()) {
            ++i;
            ch = QString::fromStdString(String(1, c[i])).toHtmlEscaped();
            html += c[i] == '&' ? ch : "<u>" + ch + "</u>";
            continue;
        }
        html += c[i] == ' ' ? QString("&nbsp;") : ch.toHtmlEscaped();
    }
    auto* l = static_cast<QLabel*>(captionLabel_);
    l->setText(html);
    Qt::Alignment h = alignment_ == taCenter ? Qt::AlignHCenter : alignment_ == taRightJustify ? Qt::AlignRight : Qt::AlignLeft;
    l->setAlignment(h | Qt::AlignVCenter);
}

bool TPanel::SetProperty(const String& name, const DfmValue& v, const TEventRoot& root) {
    if (name == "BevelOuter") {
        SetBevelOuter(BevelCut(v.AsString()));
        return true;
    }
    if (name == "BevelInner") {
        SetBevelInner(BevelCut(v.AsString()));
        return true;
    }
    if (name == "BorderStyle") {
        SetSingleBorder(v.AsString() == "bsSingle");
        return true;
    }
    if (name == "Alignment") {
        const String& s = v.AsString();
        SetAlignment(s == "taLeftJustify" ? taLeftJustify : s == "taRightJustify" ? taRightJustify : taCenter);
        return true;
    }
    if (name == "BevelWidth" || name == "BorderWidth") return true;
    return TWinControl::SetProperty(name, v, root);
}

// ---- TButton

TButton::TButton(TComponent* AOwner) : TWinControl(AOwner) {
    auto* b = new QPushButton;
    // Enter presses the focused button, as on Windows; Qt does that for auto-default buttons only.
    b->setAutoDefault(true);
    QObject::connect(b, &QPushButton::clicked, [this] { Click(); });
    AttachWidget(b);
}

void TButton::SetCaption(const String& s) {
    TControl::SetCaption(s);
    static_cast<QPushButton*>(Widget())->setText(QString::fromStdString(s));
}

void TButton::Click() {
    if (ModalResult != mrNone) {
        TWinControl* p = Parent();
        while (p != nullptr && dynamic_cast<TForm*>(p) == nullptr) p = p->Parent();
        if (p != nullptr) static_cast<TForm*>(p)->SetModalResult(ModalResult);
    }
    TWinControl::Click();
}

bool TButton::SetProperty(const String& name, const DfmValue& v, const TEventRoot& root) {
    if (name == "Default") {
        Default = v.AsBool();
        static_cast<QPushButton*>(Widget())->setDefault(Default);
        return true;
    }
    if (name == "Cancel") return true;
    if (name == "ModalResult") {
        ModalResult = v.AsInt();
        return true;
    }
    return TWinControl::SetProperty(name, v, root);
}

// ---- TLabel

TLabel::TLabel(TComponent* AOwner) : TGraphicControl(AOwner) {
    auto* l = new QLabel;
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    AttachWidget(l);
}

void TLabel::SetCaption(const String& s) {
    TControl::SetCaption(s);
    static_cast<QLabel*>(Widget())->setText(QString::fromStdString(DisplayText(s)));
}

void TLabel::SetAlignment(TAlignment a) {
    Qt::Alignment h = a == taCenter ? Qt::AlignHCenter : a == taRightJustify ? Qt::AlignRight : Qt::AlignLeft;
    static_cast<QLabel*>(Widget())->setAlignment(h | Qt::AlignTop);
}

void TLabel::SetWordWrap(bool w) { static_cast<QLabel*>(Widget())->setWordWrap(w); }

bool TLabel::SetProperty(const String& name, const DfmValue& v, const TEventRoot& root) {
    if (name == "Alignment") {
        const String& s = v.AsString();
        SetAlignment(s == "taCenter" ? taCenter : s == "taRightJustify" ? taRightJustify : taLeftJustify);
        return true;
    }
    if (name == "WordWrap") {
        SetWordWrap(v.AsBool());
        return true;
    }
    if (name == "Layout") return true;
    return TGraphicControl::SetProperty(name, v, root);
}

// ---- TImage

TImage::TImage(TComponent* AOwner) : TGraphicControl(AOwner) {
    auto* l = new QLabel;
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l->setAttribute(Qt::WA_TranslucentBackground);
    AttachWidget(l);
}

void TImage::LoadPicture(const std::vector<std::uint8_t>& data) {
    picture_ = ReadPictureData(data);
    QImage img(reinterpret_cast<const uchar*>(picture_.Pixels.data()), picture_.Width, picture_.Height,
               picture_.Width * 4, QImage::Format_ARGB32);
    static_cast<QLabel*>(Widget())->setPixmap(QPixmap::fromImage(img.copy()));
}

bool TImage::SetProperty(const String& name, const DfmValue& v, const TEventRoot& root) {
    if (name == "Picture.Data") {
        if (v.kind != DfmValue::Binary) throw Exception("Form data: picture data expected");
        LoadPicture(v.bytes);
        return true;
    }
    if (name == "Stretch" || name == "Center" || name == "Proportional") return true;
    return TGraphicControl::SetProperty(name, v, root);
}

// ---- Lines of a control

namespace {
// A control's lines, kept beside the widget that shows them. The widget learns of added lines by
// appending them alone, and inside an update (AddStrings, BeginUpdate ... EndUpdate) once, at its
// end, so filling a control costs time linear in the text added. Other changes reach the widget
// at once.
class ControlStrings : public TStrings {
public:
    int Count() const override { return static_cast<int>(items_.size()); }
    const String& Get(int i) const override {
        Check(i, Count());
        return items_[static_cast<size_t>(i)];
    }
    void Put(int i, const String& s) override {
        Check(i, Count());
        Flush();
        items_[static_cast<size_t>(i)] = s;
        Replaced(i);
    }
    int Add(const String& s) override {
        items_.push_back(s);
        if (!Updating()) Flush();
        return Count() - 1;
    }
    void Clear() override {
        items_.clear();
        shown_ = 0;
        Cleared();
    }
    void Delete(int i) override {
        Check(i, Count());
        Flush();
        items_.erase(items_.begin() + i);
        --shown_;
        Deleted(i);
    }
    void Insert(int i, const String& s) override {
        Check(i, Count() + 1);
        if (i == Count()) {
            Add(s);
            return;
        }
        Flush();
        items_.insert(items_.begin() + i, s);
        ++shown_;
        Inserted(i);
    }

    const std::vector<String>& Items() const { return items_; }

protected:
    void SetUpdateState(bool updating) override {
        if (!updating) Flush();
    }
    // The widget is to show the lines from first to the end behind those it shows.
    virtual void Appended(int first) = 0;
    virtual void Replaced(int i) = 0;
    virtual void Cleared() = 0;
    virtual void Deleted(int i) = 0;
    virtual void Inserted(int i) = 0;

private:
    void Flush() {
        if (shown_ == Count()) return;
        int first = shown_;
        shown_ = Count();
        Appended(first);
    }
    std::vector<String> items_;
    int shown_ = 0;  // the leading lines that the widget shows
};
}  // namespace

// ---- TMemo

namespace {
class MemoLines : public ControlStrings {
public:
    explicit MemoLines(TMemo* m) : memo_(m) {}

private:
    vcl::MemoView* View() const { return static_cast<vcl::MemoView*>(memo_->Widget()); }
    void Appended(int first) override { View()->Appended(first); }
    void Cleared() override { View()->Reset(); }
    void Replaced(int) override { View()->Reset(); }
    void Deleted(int) override { View()->Reset(); }
    void Inserted(int) override { View()->Reset(); }
    TMemo* memo_;
};
}  // namespace

TMemo::TMemo(TComponent* AOwner) : TWinControl(AOwner) {
    auto lines = std::make_unique<MemoLines>(this);
    AttachWidget(new vcl::MemoView(lines->Items()));
    lines_ = std::move(lines);
}

TMemo::~TMemo() = default;

bool TMemo::SetProperty(const String& name, const DfmValue& v, const TEventRoot& root) {
    if (name == "Lines.Strings") {
        for (const String& s : v.items) lines_->Add(s);
        return true;
    }
    if (name == "ReadOnly" || name == "ScrollBars" || name == "WordWrap") return true;
    return TWinControl::SetProperty(name, v, root);
}

// ---- TProgressBar

namespace {
// The bar: a sunken edge, then the part from Min to Position in the bar colour, in one piece
// when smooth and in blocks otherwise. A bar whose Max does not exceed its Min has nothing to
// show and stays empty.
class BarWidget : public QWidget {
public:
    explicit BarWidget(TProgressBar* b) : bar_(b) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QRect r = rect();
        qDrawShadePanel(&p, r, palette(), true, 1, &palette().brush(QPalette::Window));
        r.adjust(2, 2, -2, -2);
        long long span = static_cast<long long>(bar_->Max()) - bar_->Min();
        if (span <= 0 || r.width() <= 0) return;
        int filled = static_cast<int>(r.width() * (static_cast<long long>(bar_->Position()) - bar_->Min()) / span);
        TColor c = bar_->BarColor();
        QColor colour = c == clDefault ? palette().color(QPalette::Highlight)
                                       : QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
        if (bar_->Smooth()) {
            p.fillRect(r.x(), r.y(), filled, r.height(), colour);
            return;
        }
        // Blocks two thirds as wide as the bar is high, two pixels apart.
        int block = std::max(1, r.height() * 2 / 3);
        p.setClipRect(r);
        for (int x = 0; x < filled; x += block + 2) p.fillRect(r.x() + x, r.y(), block, r.height(), colour);
    }

private:
    TProgressBar* bar_;
};
}  // namespace

TProgressBar::TProgressBar(TComponent* AOwner) : TWinControl(AOwner) { AttachWidget(new BarWidget(this)); }

void TProgressBar::SetMin(int v) {
    min_ = v;
    Update();
}
void TProgressBar::SetMax(int v) {
    max_ = v;
    Update();
}
void TProgressBar::SetPosition(int v) {
    position_ = v < min_ ? min_ : (v > max_ ? max_ : v);
    Update();
}
void TProgressBar::SetSmooth(bool v) {
    smooth_ = v;
    Update();
}

void TProgressBar::Update() { Widget()->update(); }

void TProgressBar::DefaultHandler(TMessage& msg) {
    if (msg.Msg == PBM_SETBARCOLOR) {
        TColor old = barColor_;
        barColor_ = static_cast<TColor>(msg.LParam);
        Update();
        msg.Result = old;
        return;
    }
    TWinControl::DefaultHandler(msg);
}

bool TProgressBar::SetProperty(const String& name, const DfmValue& v, const TEventRoot& root) {
    if (name == "Min") SetMin(v.AsInt());
    else if (name == "Max") SetMax(v.AsInt());
    else if (name == "Position") SetPosition(v.AsInt());
    else if (name == "Smooth") SetSmooth(v.AsBool());
    else if (name == "Step") ;
    else return TWinControl::SetProperty(name, v, root);
    return true;
}

// ---- TComboBox

namespace {
// Qt selects the first item of a list that was empty and a neighbour of a removed current item;
// the VCL does neither, so every change puts back the selection it should leave.
class ComboItems : public ControlStrings {
public:
    explicit ComboItems(TComboBox* c) : combo_(c) {}

private:
    static QString Display(const String& s) { return QString::fromLocal8Bit(s.c_str()); }
    QComboBox* Box() const { return static_cast<QComboBox*>(combo_->Widget()); }
    void Appended(int first) override {
        QStringList texts;
        for (size_t i = static_cast<size_t>(first); i < Items().size(); ++i) texts << Display(Items()[i]);
        int cur = Box()->currentIndex();
        QSignalBlocker block(Box());
        Box()->insertItems(first, texts);
        Box()->setCurrentIndex(cur);
    }
    void Replaced(int i) override { Box()->setItemText(i, Display(Items()[static_cast<size_t>(i)])); }
    void Cleared() override {
        QSignalBlocker block(Box());
        Box()->clear();
        Box()->setCurrentIndex(-1);
    }
    void Deleted(int i) override {
        int cur = Box()->currentIndex();
        QSignalBlocker block(Box());
        Box()->removeItem(i);
        Box()->setCurrentIndex(cur == i ? -1 : (cur > i ? cur - 1 : cur));
    }
    void Inserted(int i) override {
        int cur = Box()->currentIndex();
        QSignalBlocker block(Box());
        Box()->insertItem(i, Display(Items()[static_cast<size_t>(i)]));
        Box()->setCurrentIndex(cur < 0 ? -1 : (cur >= i ? cur + 1 : cur));
    }
    TComboBox* combo_;
};
}  // namespace

TComboBox::TComboBox(TComponent* AOwner) : TWinControl(AOwner) {
    auto* b = new QComboBox;
    b->setEditable(true);
    b->setFocusPolicy(Qt::StrongFocus);
    // Signals are blocked while the stand-in changes the selection, so this is the user's pick.
    QObject::connect(b, &QComboBox::currentIndexChanged, [this] {
        if (OnChange) Guard([&] { OnChange(this); });
    });
    AttachWidget(b);
    items_ = std::make_unique<ComboItems>(this);
}

TComboBox::~TComboBox() = default;

int TComboBox::ItemIndex() const { return static_cast<QComboBox*>(Widget())->currentIndex(); }

void TComboBox::SetItemIndex(int i) {
    auto* b = static_cast<QComboBox*>(Widget());
    QSignalBlocker block(b);
    b->setCurrentIndex(i >= 0 && i < items_->Count() ? i : -1);
}

String TComboBox::Text() const {
    if (style_ != csDropDownList) return static_cast<QComboBox*>(Widget())->currentText().toLocal8Bit().toStdString();
    int i = ItemIndex();
    return i >= 0 ? items_->Get(i) : String();
}

void TComboBox::SetText(const String& s) {
    auto* b = static_cast<QComboBox*>(Widget());
    if (style_ != csDropDownList) {
        QSignalBlocker block(b);
        b->setEditText(QString::fromLocal8Bit(s.c_str()));
        return;
    }
    auto lower = [](String t) {
        for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    int found = -1;
    for (int i = 0; i < items_->Count() && found < 0; ++i)
        if (lower(items_->Get(i)) == lower(s)) found = i;
    SetItemIndex(found);
}

void TComboBox::SetStyle(TComboBoxStyle s) {
    style_ = s;
    auto* b = static_cast<QComboBox*>(Widget());
    QSignalBlocker block(b);
    int cur = b->currentIndex();
    b->setEditable(s != csDropDownList);
    b->setCurrentIndex(cur);
    FontChanged();
}

bool TComboBox::SetProperty(const String& name, const DfmValue& v, const TEventRoot& root) {
    if (name == "Style") {
        const String& s = v.AsString();
        SetStyle(s == "csDropDownList" ? csDropDownList : s == "csSimple" ? csSimple : csDropDown);
    } else if (name == "Items.Strings") {
        for (const String& s : v.items) items_->Add(s);
    } else if (name == "ItemIndex") {
        loadedIndex_ = v.AsInt();  // the items come later in form data
    } else if (name == "Text") {
        SetText(v.AsString());
    } else if (name == "DropDownCount") {
        static_cast<QComboBox*>(Widget())->setMaxVisibleItems(std::max(1, v.AsInt()));
    } else if (name == "OnChange") {
        OnChange = root.FindNotifyEvent(v.AsString());
    } else if (name == "ItemHeight") {
    } else {
        return TWinControl::SetProperty(name, v, root);
    }
    return true;
}

void TComboBox::Loaded() {
    if (loadedIndex_ >= 0) SetItemIndex(loadedIndex_);
    loadedIndex_ = -1;
}

// ---- TStatusBar

TStatusBar::TStatusBar(TComponent* AOwner) : TWinControl(AOwner) {
    auto* f = new QFrame;
    f->setAutoFillBackground(true);
    AttachWidget(f);
}

void TStatusBar::AddPanel(const TStatusPanel& p) {
    panels_.push_back(p);
    auto* l = new QLabel(Widget());
    l->setFrameShape(QFrame::Panel);
    l->setFrameShadow(QFrame::Sunken);
    l->setTextFormat(Qt::PlainText);
    l->lower();
    panelWidgets_.push_back(l);
    Relayout();
}

void TStatusBar::SetPanelText(int i, const String& text) {
    panels_.at(static_cast<size_t>(i)).Text = text;
    Relayout();
}

void TStatusBar::Relayout() {
    int x = 0;
    for (size_t i = 0; i < panels_.size(); ++i) {
        auto* l = static_cast<QLabel*>(panelWidgets_[i]);
        int w = i + 1 == panels_.size() ? std::max(panels_[i].Width, Width() - x) : panels_[i].Width;
        l->setGeometry(x, 2, w - 2, Height() - 2);
        l->setText(QString::fromStdString(" " + panels_[i].Text));
        x += w;
    }
}

bool TStatusBar::SetProperty(const String& name, const DfmValue& v, const TEventRoot& root) {
    if (name == "Panels") {
        for (const auto& entry : v.entries) {
            TStatusPanel p;
            for (const vcl::DfmProp& pr : entry) {
                if (pr.name == "Width") p.Width = pr.value.AsInt();
                else if (pr.name == "Text") p.Text = pr.value.AsString();
            }
            AddPanel(p);
        }
        return true;
    }
    if (name == "SimplePanel" || name == "SizeGrip") return true;
    bool r = TWinControl::SetProperty(name, v, root);
    Relayout();
    return r;
}

// ---- TStringGrid

namespace {

// The grid's widget. Qt's view moves a current cell of its own by its keys (Tab, type-to-search,
// the arrows); here every key that moves the highlight goes through the grid's row change and its
// OnClick, so the highlighted row is always the one whose OnClick ran last.
class GridWidget : public QTableWidget {
public:
    explicit GridWidget(TStringGrid* g) : grid_(g) {
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setSelectionBehavior(QAbstractItemView::SelectRows);
        setSelectionMode(QAbstractItemView::SingleSelection);
        horizontalHeader()->hide();
        verticalHeader()->hide();
        setFocusPolicy(Qt::StrongFocus);
    }
    // Sizing goes before the control's mouse-move forwarding, which takes every move.
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched != viewport()) return false;
        switch (e->type()) {
            case QEvent::MouseButtonPress: {
                auto* me = static_cast<QMouseEvent*>(e);
                int col = me->button() == Qt::LeftButton ? SizingColumnAt(me->position().toPoint()) : -1;
                if (col < 0) return false;
                sizingCol_ = col;
                sizingStartX_ = me->position().toPoint().x();
                sizingStartWidth_ = grid_->ColWidth(col);
                return true;
            }
            case QEvent::MouseMove: {
                QPoint p = static_cast<QMouseEvent*>(e)->position().toPoint();
                if (sizingCol_ >= 0)
                    SizeTo(p.x());
                else if (SizingColumnAt(p) >= 0)
                    viewport()->setCursor(Qt::SplitHCursor);
                else
                    viewport()->unsetCursor();
                return false;
            }
            case QEvent::MouseButtonRelease: {
                if (sizingCol_ < 0) return false;
                SizeTo(static_cast<QMouseEvent*>(e)->position().toPoint().x());
                sizingCol_ = -1;
                return true;
            }
            default:
                return false;
        }
    }

protected:
    void mouseReleaseEvent(QMouseEvent* e) override {
        QModelIndex idx = indexAt(e->position().toPoint());
        if (idx.isValid() && e->button() == Qt::LeftButton) grid_->UserClickRow(idx.row());
        e->accept();
    }
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }
    void keyPressEvent(QKeyEvent* e) override {
        switch (e->key()) {
            case Qt::Key_Up: grid_->UserMoveRow(-1); break;
            case Qt::Key_Down: grid_->UserMoveRow(1); break;
            case Qt::Key_PageUp: grid_->UserMoveRow(-grid_->VisibleRowCount()); break;
            case Qt::Key_PageDown: grid_->UserMoveRow(grid_->VisibleRowCount()); break;
            case Qt::Key_Home: grid_->UserMoveRow(-grid_->RowCount()); break;
            case Qt::Key_End: grid_->UserMoveRow(grid_->RowCount()); break;
            default:
                // Other keys would change the widget's cursor or selection behind the grid's back.
                // Tab is one of them: refused here, it goes on to the next control of the form,
                // as in a grid without goTabs.
                if (!e->text().isEmpty() && e->text().at(0).isPrint() &&
                    !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
                    keyboardSearch(e->text());
                else
                    e->ignore();
        }
    }
    // A typed text goes to the next row, after the current one and round, whose first cell begins
    // with it (letter case aside). Each key searches alone: a search that gathered keys within a
    // time window would depend on how fast they came.
    void keyboardSearch(const QString& text) override {
        int rows = grid_->RowCount();
        for (int i = 1; i < rows; ++i) {
            int r = (grid_->Row() + i) % rows;
            if (r >= grid_->FixedRows() &&
                QString::fromLocal8Bit(grid_->Cell(0, r).c_str()).startsWith(text, Qt::CaseInsensitive)) {
                grid_->UserMoveRow(r - grid_->Row());
                return;
            }
        }
    }

private:
    // The column whose right border lies under p in a fixed row, or -1. Of two borders within
    // reach the right one wins, so a column sized down to nothing can be widened again.
    int SizingColumnAt(QPoint p) const {
        if (!(grid_->Options() & goColSizing)) return -1;
        int row = rowAt(p.y());
        if (row < 0 || row >= grid_->FixedRows()) return -1;
        for (int c = grid_->ColCount() - 1; c >= 0; --c) {
            // Qt draws a cell's grid line on its last pixel.
            int line = columnViewportPosition(c) + columnWidth(c) - 1;
            if (std::abs(p.x() - line) <= kSizingReach) return c;
        }
        return -1;
    }
    void SizeTo(int x) { grid_->SetColWidth(sizingCol_, std::max(1, sizingStartWidth_ + x - sizingStartX_)); }

    static constexpr int kSizingReach = 2;
    TStringGrid* grid_;
    int sizingCol_ = -1;
    int sizingStartX_ = 0;
    int sizingStartWidth_ = 0;
};

}  // namespace

TStringGrid::TStringGrid(TComponent* AOwner) : TWinControl(AOwner) {
    auto* w = new GridWidget(this);
    AttachWidget(w);
    // Installed after the control's own filter, so it sees the viewport's mouse events first.
    w->viewport()->installEventFilter(w);
    colWidths_.assign(static_cast<size_t>(colCount_), 64);
    cells_.assign(5, std::vector<String>(static_cast<size_t>(colCount_)));
    Refresh();
}

void TStringGrid::SetColCount(int n) {
    colCount_ = std::max(1, n);
    colWidths_.resize(static_cast<size_t>(colCount_), 64);
    for (auto& r : cells_) r.resize(static_cast<size_t>(colCount_));
    Refresh();
}

// A grid keeps at least one row that can be current: fewer rows than fixed rows plus one take the
// fixed rows down with them, and the header becomes an ordinary row.
void TStringGrid::SetRowCount(int n) {
    n = std::max(1, n);
    if (n < rowCount_ || cells_.size() < static_cast<size_t>(n))
        cells_.resize(static_cast<size_t>(n), std::vector<String>(static_cast<size_t>(colCount_)));
    int oldFixed = fixedRows_;
    int unchanged = std::min(rowCount_, n);
    rowCount_ = n;
    if (fixedRows_ >= n) fixedRows_ = n - 1;
    if (row_ >= n) row_ = n - 1;
    if (row_ < fixedRows_) row_ = fixedRows_;
    // A list filled row by row would otherwise redraw every row at each new one.
    Refresh(fixedRows_ == oldFixed ? unchanged : 0);
}

void TStringGrid::SetFixedRows(int n) {
    if (n >= RowCount()) throw Exception("Fixed row count must be less than row count");
    fixedRows_ = std::max(0, n);
    if (row_ < fixedRows_) row_ = fixedRows_;
    Refresh();
}

void TStringGrid::SetRow(int r) {
    if (r < fixedRows_ || r >= RowCount()) throw Exception("Grid index out of range");
    row_ = r;
    Refresh();
}

String TStringGrid::Cell(int col, int row) const {
    if (col < 0 || col >= colCount_ || row < 0 || static_cast<size_t>(row) >= cells_.size()) return {};
    return cells_[static_cast<size_t>(row)][static_cast<size_t>(col)];
}

void TStringGrid::SetCell(int col, int row, const String& s) {
    if (col < 0 || col >= colCount_ || row < 0) throw Exception("Grid index out of range");
    if (static_cast<size_t>(row) >= cells_.size())
        cells_.resize(static_cast<size_t>(row) + 1, std::vector<String>(static_cast<size_t>(colCount_)));
    cells_[static_cast<size_t>(row)][static_cast<size_t>(col)] = s;
    if (!updating_ && row < rowCount_) RefreshCell(col, row);
}

void TStringGrid::RefreshCell(int col, int row) {
    auto* t = static_cast<QTableWidget*>(Widget());
    if (t == nullptr) return;
    if (auto* item = t->item(row, col))
        item->setText(QString::fromLocal8Bit(cells_[static_cast<size_t>(row)][static_cast<size_t>(col)].c_str()));
    else
        Refresh();
}

int TStringGrid::VisibleRowCount() const { return std::max(1, Height() / std::max(1, defaultRowHeight_) - 1); }

void TStringGrid::SetColWidth(int col, int w) {
    colWidths_.at(static_cast<size_t>(col)) = w;
    if (auto* t = static_cast<QTableWidget*>(Widget())) t->setColumnWidth(col, w);
}

int TStringGrid::ColWidth(int col) const { return colWidths_.at(static_cast<size_t>(col)); }

void TStringGrid::UserClickRow(int row) {
    if (row < fixedRows_ || row >= RowCount()) return;
    row_ = row;
    Refresh();
    Click();
}

void TStringGrid::UserMoveRow(int delta) {
    int target = std::clamp(row_ + delta, fixedRows_, RowCount() - 1);
    if (target == row_) return;
    row_ = target;
    Refresh();
    Click();
}

void TStringGrid::Refresh(int firstRow) {
    auto* t = static_cast<QTableWidget*>(Widget());
    if (t == nullptr) return;
    QSignalBlocker block(t);
    t->setColumnCount(colCount_);
    t->setRowCount(RowCount());
    for (int c = 0; c < colCount_; ++c) t->setColumnWidth(c, colWidths_[static_cast<size_t>(c)]);
    for (int r = firstRow; r < RowCount(); ++r) {
        t->setRowHeight(r, defaultRowHeight_);
        for (int c = 0; c < colCount_; ++c) {
            auto* item = t->item(r, c);
            if (item == nullptr) {
                item = new QTableWidgetItem;
                t->setItem(r, c, item);
            }
            item->setText(QString::fromLocal8Bit(cells_[static_cast<size_t>(r)][static_cast<size_t>(c)].c_str()));
            bool fixed = r < fixedRows_;
            item->setFlags(fixed ? Qt::ItemIsEnabled : (Qt::ItemIsEnabled | Qt::ItemIsSelectable));
            item->setBackground(fixed ? QApplication::palette().button() : QApplication::palette().base());
        }
    }
    t->clearSelection();
    if (row_ >= fixedRows_ && row_ < RowCount()) t->selectRow(row_);
}

bool TStringGrid::SetProperty(const String& name, const DfmValue& v, const TEventRoot& root) {
    if (name == "ColCount") SetColCount(v.AsInt());
    else if (name == "RowCount") SetRowCount(v.AsInt());
    else if (name == "FixedRows") SetFixedRows(v.AsInt());
    else if (name == "FixedCols") ;
    else if (name == "DefaultRowHeight") {
        defaultRowHeight_ = v.AsInt();
        Refresh();
    } else if (name == "ColWidths") {
        // "ColWidths = (133 132)" would not parse as strings; the form data gives them one by one.
        return false;
    } else if (name.rfind("ColWidths.", 0) == 0) {
        SetColWidth(std::stoi(name.substr(10)), v.AsInt());
    } else if (name == "Options") {
        static const std::pair<const char*, TGridOption> kNames[] = {
            {"goFixedVertLine", goFixedVertLine}, {"goFixedHorzLine", goFixedHorzLine},
            {"goVertLine", goVertLine},           {"goHorzLine", goHorzLine},
            {"goRangeSelect", goRangeSelect},     {"goColSizing", goColSizing},
            {"goRowSelect", goRowSelect}};
        TGridOptions o = 0;
        for (const auto& [n, bit] : kNames)
            if (v.Has(n)) o |= bit;
        SetOptions(o);
    } else if (name == "ScrollBars" || name == "DefaultColWidth")
        ;
    else return TWinControl::SetProperty(name, v, root);
    return true;
}

// ---- TTimer

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) {
    timer_ = new QTimer;
    timer_->setSingleShot(false);
    QObject::connect(timer_, &QTimer::timeout, [this] {
        if (enabled_ && OnTimer) TControl::Guard([&] { OnTimer(this); });
    });
    Restart();
}

TTimer::~TTimer() { delete timer_; }

void TTimer::SetEnabled(bool v) {
    if (v == enabled_) return;
    enabled_ = v;
    Restart();
}

void TTimer::SetInterval(DWORD ms) {
    if (ms == interval_) return;
    interval_ = ms;
    Restart();
}

// Switching on, or a new interval while on, starts a full interval on the stand-in's clock.
void TTimer::Restart() {
    timer_->stop();
    if (enabled_ && interval_ > 0 && QCoreApplication::instance() != nullptr) {
        // Never early, as a Windows timer: a coarse timer may fire up to 5 % before its interval,
        // and rounding down would shorten it.
        double real = win32::RealMsFor(interval_);
        timer_->setTimerType(Qt::PreciseTimer);
        timer_->start(std::max(1, static_cast<int>(std::ceil(real))));
    }
}

bool TTimer::SetProperty(const String& name, const DfmValue& v, const TEventRoot& root) {
    if (name == "Enabled") SetEnabled(v.AsBool());
    else if (name == "Interval") SetInterval(static_cast<DWORD>(v.AsInt()));
    else if (name == "OnTimer") OnTimer = root.FindNotifyEvent(v.AsString());
    else return TComponent::SetProperty(name, v, root);
    return true;
}
