/*
 * Wraps MessageDlgPos, narrowing its result to 16 bits, and drives the three lamp images on the
 * main form.
 */
#include "U_Message.h"

#include "fw.h"

std::uint16_t ShowMsg(const String& Msg, std::uint8_t Kind, std::uint16_t Buttons) {
    // Passes -1, -1 unchanged to MessageDlgPos as the box's position.
    return ShowMsgAt(Msg, Kind, Buttons, -1, -1);
}

std::uint16_t ShowMsgAt(const String& Msg, std::uint8_t Kind, std::uint16_t Buttons, std::int32_t X,
                        std::int32_t Y) {
    return static_cast<std::uint16_t>(MessageDlgPos(Msg, static_cast<TMsgDlgType>(Kind), Buttons, 0, X, Y));
}

void SetLamp(std::int32_t State) {
    bool red, green, yellow;
    switch (State) {
        case LampReady:
            red = false, green = true, yellow = false;
            break;
        case LampBusy:
            red = true, green = false, yellow = false;
            break;
        case LampError:
            red = false, green = false, yellow = true;
            break;
        // Any other state, 0 included, leaves the lamp as it is.
        default:
            return;
    }
    // All three are set, so exactly one image stays visible. frmMain must already exist.
    frmMain->imgRed->SetVisible(red);
    frmMain->imgGreen->SetVisible(green);
    frmMain->imgYellow->SetVisible(yellow);
}
