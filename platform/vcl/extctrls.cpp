/*
 * Draws panels with their border, bevels and caption, shows pictures read from form data, and
 * ticks timers on either the real or a stepped clock. Each class reads its own properties from
 * form data in SetProperty and passes the rest to its base. A panel's setters store the value and
 * then repaint the panel or rebuild its caption label. A timer's setters restart its QTimer, whose
 * timeout calls OnTimer.
 */
#include "vcl/extctrls.h"

#include <qdrawutil.h>

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "vcl/formdata.h"
#include "win32/kernel.h"

using vcl::DfmValue;

// ---- TPanel

namespace {
// One pixel of bevel: a raised one is lit at its top and left, a lowered one at its bottom and right.
void DrawBevel(QPainter& p, QRect& r, TBevelCut cut, const QPalette& pal) {
    // bvNone takes no room; bvSpace draws nothing but still takes its pixel on each side.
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
    // Shrinks the rectangle so the next bevel is drawn just inside this one.
    r.adjust(1, 1, -1, -1);
}

class PanelWidget : public QWidget {
public:
    explicit PanelWidget(TPanel* p) : panel_(p) { setAutoFillBackground(true); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QRect r = rect();
        // The sunken border takes two pixels per side: with it and a raised outer bevel, a 100 by
        // 50 panel's inner bevel starts at (3, 3).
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

// Any unknown name gives bvNone.
TBevelCut BevelCut(const String& s) {
    return s == "bvLowered" ? bvLowered : s == "bvRaised" ? bvRaised : s == "bvSpace" ? bvSpace : bvNone;
}
}  // namespace

TPanel::TPanel(TComponent* AOwner) : TWinControl(AOwner) { AttachWidget(new PanelWidget(this)); }

// Each of these setters repaints the panel at once.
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
    // Once the label exists, it keeps the panel's font.
    if (captionLabel_ != nullptr) captionLabel_->setFont(Widget()->font());
}

// The caption lies under the panel's controls and lets the pointer through to the panel.
void TPanel::ShowCaption() {
    // The label is made on the first non-empty caption and kept after that, so a later empty
    // caption only clears its text. Its layout, with one-pixel margins, fills the panel, and
    // lower() puts the label below its sibling controls.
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
    // Example: "&File && go" becomes "<u>F</u>ile&nbsp;&amp;&nbsp;go". A lone "&" at the very end
    // is shown as it stands.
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
    // An unknown alignment is left-aligned; the caption is always centred vertically.
    Qt::Alignment h = alignment_ == taCenter         ? Qt::AlignHCenter
                      : alignment_ == taRightJustify ? Qt::AlignRight
                                                     : Qt::AlignLeft;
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
    // Any style but bsSingle clears the border.
    if (name == "BorderStyle") {
        SetSingleBorder(v.AsString() == "bsSingle");
        return true;
    }
    if (name == "Alignment") {
        const String& s = v.AsString();
        // An unknown name gives taCenter.
        SetAlignment(s == "taLeftJustify"    ? taLeftJustify
                     : s == "taRightJustify" ? taRightJustify
                                             : taCenter);
        return true;
    }
    // Accepted and ignored, so form data that holds them still loads.
    if (name == "BevelWidth" || name == "BorderWidth") return true;
    return TWinControl::SetProperty(name, v, root);
}

// ---- TImage

TImage::TImage(TComponent* AOwner) : TGraphicControl(AOwner) {
    // The label shows the picture at its natural size in the top left corner.
    auto* l = new QLabel;
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l->setAttribute(Qt::WA_TranslucentBackground);
    AttachWidget(l);
}

void TImage::LoadPicture(const std::vector<std::uint8_t>& data) {
    picture_ = ReadPictureData(data);
    // The QImage only wraps picture_'s pixels, four bytes each, with rows Width*4 bytes apart.
    // copy() detaches the result from that buffer before it becomes the pixmap.
    QImage img(reinterpret_cast<const uchar*>(picture_.Pixels.data()), picture_.Width, picture_.Height,
               picture_.Width * 4, QImage::Format_ARGB32);
    static_cast<QLabel*>(Widget())->setPixmap(QPixmap::fromImage(img.copy()));
}

bool TImage::SetProperty(const String& name, const DfmValue& v, const TEventRoot& root) {
    if (name == "Picture.Data") {
        // Any other kind of value is an error, not ignored.
        if (v.kind != DfmValue::Binary) throw Exception("Form data: picture data expected");
        LoadPicture(v.bytes);
        return true;
    }
    if (name == "Stretch" || name == "Center" || name == "Proportional") return true;
    return TGraphicControl::SetProperty(name, v, root);
}

// ---- TTimer

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) {
    // It has no parent, so the destructor deletes it.
    timer_ = new QTimer;
    timer_->setSingleShot(false);
    QObject::connect(timer_, &QTimer::timeout, [this] {
        // Started on a stepped clock, which moves only while the program sleeps: the timer looks
        // at every pass of the message loop whether its time has come.
        if (timer_->interval() == 0) {
            // Only stepped mode starts the timer at a zero interval, and that is how the handler
            // tells the two modes apart. The next due time counts from now, so a late pass never
            // brings a burst of ticks.
            if (win32::ScaledNowMs() < due_) return;
            due_ = win32::ScaledNowMs() + interval_;
        }
        // Fires only while enabled and with a handler set, run through TControl::Guard.
        if (enabled_ && OnTimer) TControl::Guard([&] { OnTimer(this); });
    });
    // Enabled with 1000 ms by default, so a new timer runs at once when an application exists.
    Restart();
}

TTimer::~TTimer() { delete timer_; }

void TTimer::SetEnabled(bool v) {
    // An unchanged value leaves the running interval alone; SetInterval does the same.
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
    // Without a Qt application the QTimer is left stopped.
    if (enabled_ && interval_ > 0 && QCoreApplication::instance() != nullptr) {
        if (win32::ClockStepped()) {
            due_ = win32::ScaledNowMs() + interval_;
            timer_->start(0);
            return;
        }
        // Never early, as a Windows timer: a coarse timer may fire up to 5 % before its interval,
        // and rounding down would shorten it.
        double real = win32::RealMsFor(interval_);
        timer_->setTimerType(Qt::PreciseTimer);
        // Example: 16.2 ms rounds up to 17, and 0.3 ms to 1. The floor of 1 also keeps a
        // real-clock timer from starting at zero, which the handler would read as stepped mode.
        timer_->start(std::max(1, static_cast<int>(std::ceil(real))));
    }
}

bool TTimer::SetProperty(const String& name, const DfmValue& v, const TEventRoot& root) {
    if (name == "Enabled")
        SetEnabled(v.AsBool());
    else if (name == "Interval")
        SetInterval(static_cast<DWORD>(v.AsInt()));
    else if (name == "OnTimer")
        OnTimer = root.FindNotifyEvent(v.AsString());
    else
        return TComponent::SetProperty(name, v, root);
    return true;
}
