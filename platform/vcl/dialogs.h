// Modal message boxes of the VCL stand-in, and the seam through which tests see and answer every
// modal box and modal form as it opens.
#pragma once
#include <functional>
#include <vector>

#include "vcl/sysutils.h"

class TForm;

enum TMsgDlgType { mtWarning = 0, mtError = 1, mtInformation = 2, mtConfirmation = 3, mtCustom = 4 };
// Button set bits.
enum TMsgDlgBtn {
    mbYes = 1 << 0,
    mbNo = 1 << 1,
    mbOK = 1 << 2,
    mbCancel = 1 << 3,
    mbAbort = 1 << 4,
    mbRetry = 1 << 5,
    mbIgnore = 1 << 6,
    mbAll = 1 << 7,
    mbNoToAll = 1 << 8,
    mbYesToAll = 1 << 9,
    mbHelp = 1 << 10
};
using TMsgDlgButtons = unsigned;

// Shows a modal message box at X, Y (a negative coordinate centres it along that axis) and returns
// the modal result of the button pressed; closing it by its frame gives mrCancel.
int MessageDlgPos(const String& msg, TMsgDlgType type, TMsgDlgButtons buttons, int helpCtx, int x, int y);

namespace vcl {
// What a test sees of a modal box or form at the moment it opens.
struct ModalInfo {
    bool isForm = false;
    TForm* form = nullptr;  // the modal form, for ShowModal
    String text;            // message text
    String caption;         // window caption
    int type = 0;           // TMsgDlgType
    unsigned buttons = 0;   // TMsgDlgButtons
    int left = 0, top = 0;  // frame position on screen, as placed
    int width = 0, height = 0;
    String path;  // folder-browse dialog: the folder selected as it opens
};
// How the test answers: press a button (mrOk, mrCancel ...), or close the window by its frame.
// A folder-browse dialog first selects selectPath, when given, as a user's click would.
struct ModalAnswer {
    int modalResult = 1;
    bool closeByFrame = false;
    String selectPath;
    static ModalAnswer Press(int mr) { return {mr, false, {}}; }
    static ModalAnswer CloseByFrame() { return {0, true, {}}; }
    static ModalAnswer Choose(const String& folder) { return {1, false, folder}; }
};
using ModalObserver = std::function<ModalAnswer(const ModalInfo&)>;
// With an observer, each modal box or form calls it once it is open and placed, and is answered
// as it says. Without one, boxes wait for the user.
void SetModalObserver(ModalObserver observer);
bool HasModalObserver();
ModalAnswer ObserveModal(const ModalInfo& info);
// Disables the enabled forms while a modal box or dialog is up, as the VCL's modal loop does.
class DisableForms {
public:
    DisableForms();
    ~DisableForms();
    DisableForms(const DisableForms&) = delete;
    DisableForms& operator=(const DisableForms&) = delete;

private:
    std::vector<TForm*> forms_;
};
// The application's box for an exception that escaped a handler: error icon, OK, its caption.
void ShowExceptionBox(const String& msg, const String& caption);
}  // namespace vcl
