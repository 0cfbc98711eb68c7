// The Configuration dialog: lists the COM ports with the configured one preselected, and hands
// the chosen port number back to the main window on OK.
#include "U_Config.h"

#include <memory>

#include "CommX.h"
#include "U_Global.h"
#include "U_Message.h"

TfrmConfig* frmConfig = nullptr;

namespace {

constexpr WORD kKeyP = 0x50;

// The port number of a list entry: up to four characters after "COM", blanks and control
// characters around them removed; false when they are no number.
bool EntryPortNumber(const String& entry, std::int32_t& number) {
    String digits = entry.size() > 3 ? entry.substr(3, 4) : String();
    size_t first = 0, last = digits.size();
    while (first < last && static_cast<unsigned char>(digits[first]) <= ' ') ++first;
    while (last > first && static_cast<unsigned char>(digits[last - 1]) <= ' ') --last;
    return TryStrToInt(std::string_view(digits).substr(first, last - first), number);
}

}  // namespace

TfrmConfig::TfrmConfig(TComponent* AOwner) : TForm(AOwner, "TfrmConfig") {
    RegisterCommX();
    PublishEvent("FormCreate", [this](TObject* s) { FormCreate(s); });
    PublishEvent("btnOkClick", [this](TObject* s) { btnOkClick(s); });
    PublishEvent("btnCancelClick", [this](TObject* s) { btnCancelClick(s); });
    PublishKeyEvent("FormKeyDown", [this](TObject* s, WORD& k, TShiftState sh) { FormKeyDown(s, k, sh); });
}

void TfrmConfig::BindFields() {
    BindField(btnOk, "btnOk");
    BindField(btnCancel, "btnCancel");
    BindField(Panel1, "Panel1");
    BindField(Panel2, "Panel2");
    BindField(cmbCom, "cmbCom");
    BindField(CommX, "CommX");
}

void TfrmConfig::FormCreate(TObject*) {
    cmbCom->Items()->Clear();
    {
        auto ports = std::make_unique<TStringList>();
        EnumComPorts(ports.get());
        cmbCom->Items()->AddStrings(*ports);
    }
    int selected = -1;
    for (int i = 0; i < cmbCom->Items()->Count() && selected < 0; ++i) {
        std::int32_t number = 0;
        if (EntryPortNumber(cmbCom->Items()->Get(i), number) && number == ComPortNo) selected = i;
    }
    if (selected < 0 && cmbCom->Items()->Count() > 0) selected = 0;
    cmbCom->SetItemIndex(selected);
}

void TfrmConfig::FormKeyDown(TObject* Sender, WORD& Key, TShiftState Shift) {
    if (Shift & ssAlt) {
        if (Key == kKeyP && cmbCom->Enabled()) cmbCom->SetFocus();
    } else if (Key == VK_ESCAPE) {
        btnCancelClick(Sender);
    }
}

void TfrmConfig::btnOkClick(TObject*) {
    if (cmbCom->ItemIndex() < 0) {
        ShowMsg("COM port Setting Error", mtError, mbOK);
    } else {
        std::int32_t number = 0;
        FPortNo = EntryPortNumber(cmbCom->Text(), number) ? number : ComPortNo;
    }
    ModalResult = mrOk;
}

void TfrmConfig::btnCancelClick(TObject*) { ModalResult = mrCancel; }
