// The common controls of the VCL stand-in: progress bar and status bar.
#pragma once
#include <vector>

#include "vcl/controls.h"

// Position is clamped to Min and Max when it is set; the widget paints from these values and
// BarColor.
class TProgressBar : public TWinControl {
public:
    explicit TProgressBar(TComponent* AOwner);
    int Min() const { return min_; }
    int Max() const { return max_; }
    int Position() const { return position_; }
    bool Smooth() const { return smooth_; }
    void SetMin(int v);
    void SetMax(int v);
    void SetPosition(int v);
    void SetSmooth(bool v);
    TColor BarColor() const { return barColor_; }
    bool SetProperty(const String& name, const vcl::DfmValue& value, const TEventRoot& root) override;

protected:
    void DefaultHandler(TMessage& msg) override;

private:
    void Update();
    // By default the range is 0 to 100 with the position at 0, so a new bar shows nothing filled.
    int min_ = 0, max_ = 100, position_ = 0;
    bool smooth_ = false;
    // clDefault paints with the palette highlight colour; only PBM_SETBARCOLOR changes this value.
    TColor barColor_ = clDefault;
};

struct TStatusPanel {
    String Text;
    // The width a panel from form data gets when it names none.
    int Width = 50;
};

class TStatusBar : public TWinControl {
public:
    explicit TStatusBar(TComponent* AOwner);
    int PanelCount() const { return static_cast<int>(panels_.size()); }
    const TStatusPanel& Panel(int i) const { return panels_.at(static_cast<size_t>(i)); }
    void SetPanelText(int i, const String& text);
    void AddPanel(const TStatusPanel& p);
    bool SetProperty(const String& name, const vcl::DfmValue& value, const TEventRoot& root) override;

private:
    void Relayout();
    std::vector<TStatusPanel> panels_;
    // Element i is the QLabel for panels_[i]; the bar's widget owns them as Qt children.
    std::vector<QWidget*> panelWidgets_;
};
