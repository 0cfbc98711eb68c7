// Panels, images and the timer of the VCL stand-in.
#pragma once
#include <cstdint>
#include <vector>

#include "vcl/controls.h"

class QTimer;

// A panel shows its caption centred on one line unless told otherwise; "&" marks an accelerator
// letter, which is drawn underlined. Its edge, from the outside in: a sunken border when it has a
// single border, then the outer bevel, then the inner bevel, each one pixel wide.
class TPanel : public TWinControl {
public:
    explicit TPanel(TComponent* AOwner);
    void SetCaption(const String& s) override;
    TAlignment Alignment() const { return alignment_; }
    void SetAlignment(TAlignment a);
    TBevelCut BevelOuter() const { return bevelOuter_; }
    TBevelCut BevelInner() const { return bevelInner_; }
    bool SingleBorder() const { return singleBorder_; }
    void SetBevelOuter(TBevelCut b);
    void SetBevelInner(TBevelCut b);
    void SetSingleBorder(bool b);
    bool SetProperty(const String& name, const vcl::DfmValue& value, const TEventRoot& root) override;

protected:
    void FontChanged() override;

private:
    void ShowCaption();
    TAlignment alignment_ = taCenter;
    TBevelCut bevelOuter_ = bvRaised;
    TBevelCut bevelInner_ = bvNone;
    bool singleBorder_ = false;
    QWidget* captionLabel_ = nullptr;
};

class TImage : public TGraphicControl {
public:
    explicit TImage(TComponent* AOwner);
    // Loads the picture from its stored form (see ReadPictureData).
    void LoadPicture(const std::vector<std::uint8_t>& data);
    const TBitmapData& Picture() const { return picture_; }
    bool SetProperty(const String& name, const vcl::DfmValue& value, const TEventRoot& root) override;

private:
    TBitmapData picture_;
};

class TTimer : public TComponent {
public:
    explicit TTimer(TComponent* AOwner);
    ~TTimer() override;
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool v);
    DWORD Interval() const { return interval_; }
    void SetInterval(DWORD ms);
    TNotifyEvent OnTimer;
    bool SetProperty(const String& name, const vcl::DfmValue& value, const TEventRoot& root) override;

private:
    void Restart();
    bool enabled_ = true;
    DWORD interval_ = 1000;
    double due_ = 0;  // when the next tick is due, on the stand-in's clock
    QTimer* timer_ = nullptr;
};
