// Controls of the VCL stand-in, drawn with Qt 6 Widgets: the base classes that every control
// shares (position, visibility, font, parent and tab order, the window handle).
#pragma once
#include <functional>
#include <memory>
#include <vector>

#include "vcl/classes.h"
#include "vcl/graphics.h"
#include "vcl/winapi.h"

class QWidget;

namespace vcl {
class ControlWindow;
}  // namespace vcl

enum TShiftBits { ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32 };

enum TAlignment { taLeftJustify, taRightJustify, taCenter };

class TWinControl;

class TControl : public TComponent {
public:
    explicit TControl(TComponent* AOwner);
    ~TControl() override;

    TWinControl* Parent() const { return parent_; }
    virtual void SetParent(TWinControl* parent);

    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;
    void SetLeft(int v);
    void SetTop(int v);
    void SetWidth(int v);
    void SetHeight(int v);
    virtual void SetBounds(int left, int top, int width, int height);
    // A point of the client area in screen coordinates.
    POINT ClientToScreen(const POINT& p) const;

    bool Visible() const { return visible_; }
    virtual void SetVisible(bool v);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    bool Enabled() const { return enabled_; }
    virtual void SetEnabled(bool v);

    const String& Caption() const { return caption_; }
    virtual void SetCaption(const String& s);
    const TFont& Font() const { return font_; }
    // A font of the control's own: it no longer follows its parent's.
    virtual void SetFont(const TFont& f);
    // While set, the control shows its parent's font and follows each change of it.
    bool ParentFont() const { return parentFont_; }
    void SetParentFont(bool v);
    TColor Color() const { return color_; }
    virtual void SetColor(TColor c) { color_ = c; }

    TNotifyEvent OnClick;
    TMouseMoveEvent OnMouseMove;

    int TabOrder() const { return tabOrder_; }

    // Runs OnClick as a click of the user would.
    virtual void Click();

    bool SetProperty(const String& name, const vcl::DfmValue& value, const TEventRoot& root) override;

    QWidget* Widget() const;
    // Runs a handler the way the message loop does: an exception that escapes it goes to the
    // application's handler.
    static void Guard(const std::function<void()>& handler);

protected:
    void StoreEnabled(bool v) { enabled_ = v; }
    // Records bounds the window system changed, without moving the widget again.
    void StoreBounds(int left, int top, int width, int height) {
        left_ = left;
        top_ = top;
        width_ = width;
        height_ = height;
    }
    // Subclasses give the control its widget once, in their constructor.
    void AttachWidget(QWidget* w);
    virtual void FontChanged();
    // Shows f, and hands it on to the children that follow this control's font.
    void ApplyFont(const TFont& f);
    // The text as the widget shows it: CR LF as a line break.
    static String DisplayText(const String& s);

private:
    TWinControl* parent_ = nullptr;
    bool visible_ = true;
    bool enabled_ = true;
    String caption_;
    TFont font_;
    bool parentFont_ = true;
    TColor color_ = clDefault;
    int tabOrder_ = -1;
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    struct WidgetRef;
    std::unique_ptr<WidgetRef> widget_;
};

class TWinControl : public TControl {
public:
    explicit TWinControl(TComponent* AOwner);
    ~TWinControl() override;
    HWND Handle();
    int ControlCount() const { return static_cast<int>(controls_.size()); }
    TControl* Controls(int i) const { return controls_.at(static_cast<size_t>(i)); }
    // The window's own message handling; forms override it to route their message handlers.
    virtual void WndProc(TMessage& msg);
    LRESULT Perform(UINT msg, WPARAM wParam, LPARAM lParam);
    // The windowed controls below this one, depth first, each parent's children in tab order.
    void CollectTabOrder(std::vector<TWinControl*>& out) const;
    // What ShowWindow does to this window.
    virtual void ShowCommand(int cmd);
    void SetFocus();
    // Whether this control is the one its window gives the keys to.
    bool Focused() const;

protected:
    virtual void DefaultHandler(TMessage& msg);
    friend class TControl;
    std::vector<TControl*> controls_;
    std::unique_ptr<vcl::ControlWindow> window_;
};

class TGraphicControl : public TControl {
public:
    using TControl::TControl;
};

enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };

// Components the Windows program carried for visual-style fixes; nothing depends on them here.
class TVistaAltFix : public TComponent {
public:
    using TComponent::TComponent;
};
class TXPManifest : public TComponent {
public:
    using TComponent::TComponent;
};
