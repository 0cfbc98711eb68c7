/*
 * Wraps Qt widgets as the push button, label, memo and combo box controls. Each constructor makes
 * its widget and hands it to AttachWidget, and each SetProperty override applies form-data
 * properties and passes unknown names up to its base class. The memo and combo box keep their
 * lines in a ControlStrings, which holds the text and reports each change through five hooks;
 * MemoLines and ComboItems turn those hooks into widget calls. The combo box blocks the widget's
 * signals around every change made from code, so its OnChange handler sees only picks made in the
 * widget. A form-data ItemIndex is held until Loaded, after the items are in.
 */
#include "vcl/stdctrls.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <cctype>

#include "vcl/formdata.h"
#include "vcl/forms.h"
#include "vcl/memo_view.h"

using vcl::DfmValue;

// ---- TButton

TButton::TButton(TComponent* AOwner) : TWinControl(AOwner) {
    auto* b = new QPushButton;
    // Enter presses the focused button, as on Windows; Qt does that for auto-default buttons only.
    b->setAutoDefault(true);
    // Every click of the widget, by mouse or by key, goes through Click, so a modal result reaches
    // the form before the handlers run.
    QObject::connect(b, &QPushButton::clicked, [this] { Click(); });
    AttachWidget(b);
}

void TButton::SetCaption(const String& s) {
    TControl::SetCaption(s);
    static_cast<QPushButton*>(Widget())->setText(QString::fromStdString(s));
}

void TButton::Click() {
    if (ModalResult != mrNone) {
        // Walks up the parents to the nearest form; a button that sits on no form sets nothing.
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
    // Cancel is accepted and has no effect, so forms that set it still load.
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
    // Plain text, so a caption that contains markup characters shows them as typed.
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    AttachWidget(l);
}

void TLabel::SetCaption(const String& s) {
    TControl::SetCaption(s);
    static_cast<QLabel*>(Widget())->setText(QString::fromStdString(DisplayText(s)));
}

void TLabel::SetAlignment(TAlignment a) {
    // Only the horizontal part varies; every alignment keeps the text at the top.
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
    // Layout is accepted and ignored, so the label stays top-aligned.
    if (name == "Layout") return true;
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
        // Flushing first makes the widget show every line, so index i names the same line in
        // items_ and in the widget.
        Flush();
        items_[static_cast<size_t>(i)] = s;
        Replaced(i);
    }
    int Add(const String& s) override {
        items_.push_back(s);
        // Inside an update the line waits in items_ until the update ends; outside one it reaches
        // the widget at once.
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
        // After the flush shown_ equals Count; erasing and then decrementing keeps them equal, so
        // Deleted(i) indexes the widget's own lines.
        Flush();
        items_.erase(items_.begin() + i);
        --shown_;
        Deleted(i);
    }
    void Insert(int i, const String& s) override {
        Check(i, Count() + 1);
        // An insert at the end goes through Add so it keeps the update batching; an insert before
        // the end must reach the widget in place.
        if (i == Count()) {
            Add(s);
            return;
        }
        Flush();
        items_.insert(items_.begin() + i, s);
        // The flush above made shown_ equal Count, and the increment keeps it so.
        ++shown_;
        Inserted(i);
    }

    const std::vector<String>& Items() const { return items_; }

protected:
    void SetUpdateState(bool updating) override {
        // Ending an update sends every line added during it in a single Appended call.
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
    // The view reads the lines straight from items_. Appended only tells it where the new lines
    // start, and every other change makes it reread them all through Reset.
    void Appended(int first) override { View()->Appended(first); }
    void Cleared() override { View()->Reset(); }
    void Replaced(int) override { View()->Reset(); }
    void Deleted(int) override { View()->Reset(); }
    void Inserted(int) override { View()->Reset(); }
    TMemo* memo_;
};
}  // namespace

TMemo::TMemo(TComponent* AOwner) : TWinControl(AOwner) {
    // The lines are made before the view, which is built over a reference to their vector; moving
    // the unique_ptr afterwards leaves that vector where it is.
    auto lines = std::make_unique<MemoLines>(this);
    AttachWidget(new vcl::MemoView(lines->Items()));
    lines_ = std::move(lines);
}

TMemo::~TMemo() = default;

bool TMemo::SetProperty(const String& name, const DfmValue& v, const TEventRoot& root) {
    if (name == "Lines.Strings") {
        // Each form line goes through Add, so outside an update it reaches the view at once.
        for (const String& s : v.items) lines_->Add(s);
        return true;
    }
    if (name == "ReadOnly") return true;
    // The memo always wraps and has no scroll bars, the defaults the forms keep: a form that asks
    // otherwise is refused rather than shown wrongly.
    if (name == "WordWrap") return v.AsBool();
    if (name == "ScrollBars") return v.AsString() == "ssNone";
    return TWinControl::SetProperty(name, v, root);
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
    // Collects the lines from first to the end for one insertItems call; cur is read before the
    // insert and put back with signals blocked, so no OnChange runs.
    void Appended(int first) override {
        QStringList texts;
        for (size_t i = static_cast<size_t>(first); i < Items().size(); ++i) texts << Display(Items()[i]);
        int cur = Box()->currentIndex();
        QSignalBlocker block(Box());
        Box()->insertItems(first, texts);
        Box()->setCurrentIndex(cur);
    }
    // A replaced text changes no index, so the selection needs no repair.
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
        // A removed selection becomes -1, and a selection after i moves down by one. Example: with
        // cur 3, removing item 1 gives 2.
        Box()->setCurrentIndex(cur == i ? -1 : (cur > i ? cur - 1 : cur));
    }
    void Inserted(int i) override {
        int cur = Box()->currentIndex();
        QSignalBlocker block(Box());
        Box()->insertItem(i, Display(Items()[static_cast<size_t>(i)]));
        // No selection stays none, and a selection at or after i moves up by one. Example: with
        // cur 2, inserting at 1 gives 3; with cur 0, inserting at 1 keeps 0.
        Box()->setCurrentIndex(cur < 0 ? -1 : (cur >= i ? cur + 1 : cur));
    }
    TComboBox* combo_;
};
}  // namespace

TComboBox::TComboBox(TComponent* AOwner) : TWinControl(AOwner) {
    auto* b = new QComboBox;
    // Editable matches csDropDown, the style that style_ starts with.
    b->setEditable(true);
    b->setFocusPolicy(Qt::StrongFocus);
    // Signals are blocked while the stand-in changes the selection, so this is the user's pick.
    QObject::connect(b, &QComboBox::currentIndexChanged, [this] {
        if (OnChange) Guard([&] { OnChange(this); });
    });
    AttachWidget(b);
    // ComboItems reaches the widget through combo_->Widget() on every change, so the widget is
    // attached first.
    items_ = std::make_unique<ComboItems>(this);
}

TComboBox::~TComboBox() = default;

int TComboBox::ItemIndex() const { return static_cast<QComboBox*>(Widget())->currentIndex(); }

void TComboBox::SetItemIndex(int i) {
    auto* b = static_cast<QComboBox*>(Widget());
    QSignalBlocker block(b);
    // Signals are blocked, so setting the index from code runs no OnChange. Example: with 3 items,
    // an index of 5 gives -1.
    b->setCurrentIndex(i >= 0 && i < items_->Count() ? i : -1);
}

String TComboBox::Text() const {
    // The editable styles give the edit field's text, which may match no item.
    if (style_ != csDropDownList)
        return static_cast<QComboBox*>(Widget())->currentText().toLocal8Bit().toStdString();
    int i = ItemIndex();
    // csDropDownList takes the text from items_, not from the widget.
    return i >= 0 ? items_->Get(i) : String();
}

void TComboBox::SetText(const String& s) {
    auto* b = static_cast<QComboBox*>(Widget());
    if (style_ != csDropDownList) {
        QSignalBlocker block(b);
        // Only the edit field changes; no item is selected or added.
        b->setEditText(QString::fromLocal8Bit(s.c_str()));
        return;
    }
    auto lower = [](String t) {
        // Casting through unsigned char keeps bytes above 127 valid input for tolower.
        for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    int found = -1;
    // The loop stops at the first match, so among duplicates the lowest index wins, and no match
    // gives -1. Example: with items Apple and APPLE, the text apple selects 0.
    for (int i = 0; i < items_->Count() && found < 0; ++i)
        if (lower(items_->Get(i)) == lower(s)) found = i;
    SetItemIndex(found);
}

void TComboBox::SetStyle(TComboBoxStyle s) {
    style_ = s;
    auto* b = static_cast<QComboBox*>(Widget());
    QSignalBlocker block(b);
    // The index is read before setEditable and put back after it with signals blocked, so a style
    // change keeps the selection and runs no OnChange.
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
        // At least one visible row, whatever number the form gives.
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
    // Applied once all properties are read, so the index is checked against the full list;
    // resetting to -1 keeps a later Loaded from applying it again.
    if (loadedIndex_ >= 0) SetItemIndex(loadedIndex_);
    loadedIndex_ = -1;
}
