/*
 * Draws a progress bar and a status bar as windowed controls with Qt widgets. TProgressBar holds
 * the range, position, style and colour, and repaints its BarWidget after each change; the widget
 * reads those values back through the control when it paints. The bar colour changes only through
 * the PBM_SETBARCOLOR message in DefaultHandler. TStatusBar keeps its panels in parallel with one
 * QLabel child per panel and lays them out left to right after each change. Both bars are filled
 * from form data through SetProperty.
 */
#include "vcl/comctrls.h"

#include <qdrawutil.h>

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <algorithm>

#include "vcl/formdata.h"

using vcl::DfmValue;

// ---- TProgressBar

namespace {
// The bar: a sunken edge, then the stretch from Min to Position in the bar colour, in one piece
// when smooth and in blocks otherwise. A bar whose Max does not exceed its Min has nothing to
// show and stays empty.
class BarWidget : public QWidget {
public:
    // Holds a plain pointer back to its control; the control deletes the widget in its own
    // destructor.
    explicit BarWidget(TProgressBar* b) : bar_(b) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QRect r = rect();
        qDrawShadePanel(&p, r, palette(), true, 1, &palette().brush(QPalette::Window));
        r.adjust(2, 2, -2, -2);
        // The span is computed in 64 bits so that Max - Min cannot overflow int, for example with
        // Min at INT_MIN.
        long long span = static_cast<long long>(bar_->Max()) - bar_->Min();
        if (span <= 0 || r.width() <= 0) return;
        // The filled width is proportional to the position. For example, an inner width of 200
        // with Min 0, Max 100 and Position 25 gives 200*25/100 = 50 pixels.
        int filled =
            static_cast<int>(r.width() * (static_cast<long long>(bar_->Position()) - bar_->Min()) / span);
        TColor c = bar_->BarColor();
        // TColor keeps red in the low byte, then green, then blue; clDefault uses the palette's
        // highlight colour.
        QColor colour = c == clDefault ? palette().color(QPalette::Highlight)
                                       : QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
        if (bar_->Smooth()) {
            p.fillRect(r.x(), r.y(), filled, r.height(), colour);
            return;
        }
        // Blocks two thirds as wide as the bar is high, two pixels apart.
        int block = std::max(1, r.height() * 2 / 3);
        // A block starts only while x < filled, but it may run past filled; the clip stops it at
        // the inner edge. For example, a height of 18 gives blocks 12 wide, 14 apart.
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
    // Clamps to the current range. For example, with Min 0 and Max 100, SetPosition(150) stores
    // 100.
    position_ = v < min_ ? min_ : (v > max_ ? max_ : v);
    Update();
}
void TProgressBar::SetSmooth(bool v) {
    smooth_ = v;
    Update();
}

void TProgressBar::Update() { Widget()->update(); }

void TProgressBar::DefaultHandler(TMessage& msg) {
    // LParam carries the new colour, and Result returns the previous one.
    if (msg.Msg == PBM_SETBARCOLOR) {
        TColor old = barColor_;
        barColor_ = static_cast<TColor>(msg.LParam);
        Update();
        msg.Result = old;
        return;
    }
    // Other messages go to the base handler, which answers 0.
    TWinControl::DefaultHandler(msg);
}

bool TProgressBar::SetProperty(const String& name, const DfmValue& v, const TEventRoot& root) {
    // Step is accepted but has no effect on this bar.
    if (name == "Min")
        SetMin(v.AsInt());
    else if (name == "Max")
        SetMax(v.AsInt());
    else if (name == "Position")
        SetPosition(v.AsInt());
    else if (name == "Smooth")
        SetSmooth(v.AsBool());
    else if (name == "Step")
        ;
    else
        return TWinControl::SetProperty(name, v, root);
    return true;
}

// ---- TStatusBar

TStatusBar::TStatusBar(TComponent* AOwner) : TWinControl(AOwner) {
    auto* f = new QFrame;
    // Fills the background so the space around the panels is painted.
    f->setAutoFillBackground(true);
    AttachWidget(f);
}

void TStatusBar::AddPanel(const TStatusPanel& p) {
    panels_.push_back(p);
    // Each label is a child of the bar's widget, so Qt frees it with that widget. lower() keeps
    // the label below its siblings, and its index matches its panel in panels_.
    auto* l = new QLabel(Widget());
    l->setFrameShape(QFrame::Panel);
    l->setFrameShadow(QFrame::Sunken);
    l->setTextFormat(Qt::PlainText);
    l->lower();
    panelWidgets_.push_back(l);
    Relayout();
}

void TStatusBar::SetPanelText(int i, const String& text) {
    // at() throws std::out_of_range for a bad index.
    panels_.at(static_cast<size_t>(i)).Text = text;
    Relayout();
}

void TStatusBar::Relayout() {
    int x = 0;
    for (size_t i = 0; i < panels_.size(); ++i) {
        auto* l = static_cast<QLabel*>(panelWidgets_[i]);
        // The last panel takes the remaining width, but never less than its own width. For
        // example, on a bar 300 wide with panels of 100 and 50, the second gets max(50, 200) =
        // 200.
        int w = i + 1 == panels_.size() ? std::max(panels_[i].Width, Width() - x) : panels_[i].Width;
        // Leaves a 2 pixel gap to the right and at the top.
        l->setGeometry(x, 2, w - 2, Height() - 2);
        l->setText(QString::fromStdString(" " + panels_[i].Text));
        x += w;
    }
}

bool TStatusBar::SetProperty(const String& name, const DfmValue& v, const TEventRoot& root) {
    if (name == "Panels") {
        // Each collection item is a list of properties; any except Width and Text are ignored, and
        // a panel without Width keeps 50.
        for (const auto& entry : v.entries) {
            TStatusPanel p;
            for (const vcl::DfmProp& pr : entry) {
                if (pr.name == "Width")
                    p.Width = pr.value.AsInt();
                else if (pr.name == "Text")
                    p.Text = pr.value.AsString();
            }
            AddPanel(p);
        }
        return true;
    }
    // Accepted and ignored.
    if (name == "SimplePanel" || name == "SizeGrip") return true;
    bool r = TWinControl::SetProperty(name, v, root);
    // A base property such as Width or Height can change the space, so the panels are laid out
    // again.
    Relayout();
    return r;
}
