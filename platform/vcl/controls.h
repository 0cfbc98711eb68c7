// Controls of the VCL stand-in, drawn with Qt 6 Widgets: the control base classes and the
// standard controls that the system's forms use.
#pragma once
#include <functional>
#include <memory>
#include <vector>

#include "vcl/classes.h"
#include "vcl/graphics.h"
#include "vcl/winapi.h"

class QWidget;
class QTimer;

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

class TButton : public TWinControl {
public:
    explicit TButton(TComponent* AOwner);
    void SetCaption(const String& s) override;
    bool SetProperty(const String& name, const vcl::DfmValue& value, const TEventRoot& root) override;
    // A button with a modal result hands it to its form before OnClick runs.
    void Click() override;
    bool Default = false;
    int ModalResult = 0;
};

class TLabel : public TGraphicControl {
public:
    explicit TLabel(TComponent* AOwner);
    void SetCaption(const String& s) override;
    void SetAlignment(TAlignment a);
    void SetWordWrap(bool w);
    bool SetProperty(const String& name, const vcl::DfmValue& value, const TEventRoot& root) override;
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

class TMemo : public TWinControl {
public:
    explicit TMemo(TComponent* AOwner);
    ~TMemo() override;
    TStrings* Lines() const { return lines_.get(); }
    bool SetProperty(const String& name, const vcl::DfmValue& value, const TEventRoot& root) override;

private:
    std::unique_ptr<TStrings> lines_;
};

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
    int min_ = 0, max_ = 100, position_ = 0;
    bool smooth_ = false;
    TColor barColor_ = clDefault;
};

enum TComboBoxStyle { csDropDown, csSimple, csDropDownList };

// A drop-down list. ItemIndex is -1 while nothing is selected: filling the list selects nothing,
// and deleting the selected item clears the selection. OnChange runs for a user's pick only.
class TComboBox : public TWinControl {
public:
    explicit TComboBox(TComponent* AOwner);
    ~TComboBox() override;
    TStrings* Items() const { return items_.get(); }
    int ItemIndex() const;
    // An index outside the items selects nothing.
    void SetItemIndex(int i);
    // csDropDownList: the selected item's text, or empty. csDropDown: the edit field's text.
    String Text() const;
    // csDropDownList selects the first item equal to s without regard to case, or none.
    void SetText(const String& s);
    TComboBoxStyle Style() const { return style_; }
    void SetStyle(TComboBoxStyle s);
    TNotifyEvent OnChange;
    bool SetProperty(const String& name, const vcl::DfmValue& value, const TEventRoot& root) override;
    void Loaded() override;

private:
    std::unique_ptr<TStrings> items_;
    TComboBoxStyle style_ = csDropDown;
    int loadedIndex_ = -1;
};

struct TStatusPanel {
    String Text;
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
    std::vector<QWidget*> panelWidgets_;
};

// The grid options of the form data; of them only goColSizing changes what the stand-in does.
enum TGridOption : unsigned {
    goFixedVertLine = 1,
    goFixedHorzLine = 2,
    goVertLine = 4,
    goHorzLine = 8,
    goRangeSelect = 16,
    goColSizing = 32,
    goRowSelect = 64,
};
using TGridOptions = unsigned;

// A grid of text cells with fixed (header) rows and a current row. OnClick is raised by a click on
// a non-fixed row and by every move of the current row by keyboard; Tab leaves the grid. With
// goColSizing the user drags a column's right border within a fixed row to size that column.
class TStringGrid : public TWinControl {
public:
    explicit TStringGrid(TComponent* AOwner);
    int ColCount() const { return colCount_; }
    int RowCount() const { return rowCount_; }
    int FixedRows() const { return fixedRows_; }
    int Row() const { return row_; }
    void SetColCount(int n);
    void SetRowCount(int n);
    void SetFixedRows(int n);
    void SetRow(int r);
    // Cells below the last row may be written and read, as in the VCL: a row can be filled
    // before the row count grows to show it. Rows cut off by a smaller row count lose their cells.
    String Cell(int col, int row) const;
    void SetCell(int col, int row, const String& s);
    void SetColWidth(int col, int w);
    int ColWidth(int col) const;
    TGridOptions Options() const { return options_; }
    void SetOptions(TGridOptions o) { options_ = o; }
    bool SetProperty(const String& name, const vcl::DfmValue& value, const TEventRoot& root) override;

    // What a user's click on the grid's row does (row index as the grid shows it).
    void UserClickRow(int row);
    // What the arrow and page keys do: moves the current row by delta within the selectable rows.
    void UserMoveRow(int delta);
    // Rows that the grid's height shows at once: the step of the page keys.
    int VisibleRowCount() const;

private:
    // Shows the cells, the fixed rows and the current row; rows above firstRow are taken as shown.
    void Refresh(int firstRow = 0);
    void RefreshCell(int col, int row);
    int colCount_ = 5;
    int rowCount_ = 5;
    int fixedRows_ = 1;
    int row_ = 1;
    int defaultRowHeight_ = 24;
    TGridOptions options_ = goFixedVertLine | goFixedHorzLine | goVertLine | goHorzLine | goRangeSelect;
    std::vector<int> colWidths_;
    std::vector<std::vector<String>> cells_;
    bool updating_ = false;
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
    QTimer* timer_ = nullptr;
};

// Components the Windows program carried for visual-style fixes; nothing depends on them here.
class TVistaAltFix : public TComponent {
public:
    using TComponent::TComponent;
};
class TXPManifest : public TComponent {
public:
    using TComponent::TComponent;
};
