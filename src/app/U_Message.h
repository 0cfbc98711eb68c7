// Modal message boxes of the system and the status lamp of the main window.
#pragma once
#include <cstdint>

#include "vcl/dialogs.h"

constexpr std::int32_t LampReady = 5;  // green: idle, done, cancelled
constexpr std::int32_t LampBusy = 2;   // red: a write attempt runs
constexpr std::int32_t LampError = 4;  // yellow: a write attempt failed

std::uint16_t ShowMsg(const String& Msg, std::uint8_t Kind, std::uint16_t Buttons);
std::uint16_t ShowMsgAt(const String& Msg, std::uint8_t Kind, std::uint16_t Buttons, std::int32_t X,
                        std::int32_t Y);
void SetLamp(std::int32_t State);
