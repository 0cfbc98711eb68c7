// U_Config: the Configuration dialog, in which the user picks the COM port the radio is written
// through, and the list of ports it offers, read from the registry's serial device map.
#pragma once
#include <cstdint>

#include "vcl/extctrls.h"
#include "vcl/forms.h"
#include "vcl/stdctrls.h"

class TCommX;

class TfrmConfig : public TForm {
public:
    explicit TfrmConfig(TComponent* AOwner);

    TButton* btnOk = nullptr;
    TButton* btnCancel = nullptr;
    TPanel* Panel1 = nullptr;
    TPanel* Panel2 = nullptr;
    TComboBox* cmbCom = nullptr;
    // Carried idle: nothing sets, opens or reads it.
    TCommX* CommX = nullptr;

    // The port number handed in by the main window before the dialog shows, and the chosen one
    // handed back on OK.
    std::int32_t FPortNo = 0;

    void FormCreate(TObject* Sender);
    void FormKeyDown(TObject* Sender, WORD& Key, TShiftState Shift);
    void btnOkClick(TObject* Sender);
    void btnCancelClick(TObject* Sender);

protected:
    void BindFields() override;
};

extern TfrmConfig* frmConfig;

// The beginnings of the serial device map's value names that are taken as serial ports.
extern const char* const SerialNamePrefixes[2];

// Clears List and fills it with the COM ports of the serial device map, in port-number order:
// "COMn", followed by "   (QIX-30)" or "   (QIX-32)" for the USB units the radio is used with.
// Ports of PCI devices and of modems are left out, and so is data other than "COM" and 0 to 999
// in plain decimal (no sign, blank or leading zero).
void EnumComPorts(TStrings* List);
bool IsSerialDeviceName(const String& ValueName);
// -1: neither a PCI device's nor a modem's port; 5: a PCI device's; 6: a modem's.
std::int32_t ClassifyPort(const String& PortName);
// The first "FriendlyName" of a device instance below KeyPath that holds "(PortName)", or empty.
void FindPciPortName(const String& KeyPath, const String& PortName, String& Output);
// The first "PORTNAME" of a device instance below KeyPath that equals PortName, or empty.
void FindModemPortName(const String& KeyPath, const String& PortName, String& Output);
