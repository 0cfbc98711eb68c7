// The standard controls of the VCL stand-in: push button, label, memo and drop-down list.
#pragma once
#include <memory>

#include "vcl/controls.h"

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

class TMemo : public TWinControl {
public:
    explicit TMemo(TComponent* AOwner);
    ~TMemo() override;
    TStrings* Lines() const { return lines_.get(); }
    bool SetProperty(const String& name, const vcl::DfmValue& value, const TEventRoot& root) override;

private:
    std::unique_ptr<TStrings> lines_;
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
