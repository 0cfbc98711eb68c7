#include "U_Radio.h"

#include <algorithm>
#include <cstring>

#include "U_Const.h"
#include "U_Global.h"
#include "U_Message.h"
#include "fw.h"
#include "update_file/U_FileAccess.h"
#include "win32/kernel.h"
#include "zt_RsDrv.h"

TCRsDrv* RsDrv = nullptr;
String ComPortName;
String PcSumText;
String RadioSumText;
TfrmMsg* frmMsg = nullptr;

namespace {

constexpr std::int32_t ReceiveAreaSize = 2048;
constexpr DWORD EmptyPollSleepMs = 10;
constexpr DWORD SyncPauseMs = 10;
// Leaves the radio time to move to the new rate before the port reopens at it.
constexpr DWORD ReopenPauseMs = 50;
// The radio erases its flash before it answers the programming-state command.
constexpr DWORD ProgStatePauseMs = 500;
constexpr std::int32_t SyncRates[SyncRounds] = {9600, 4800, 2400};
constexpr std::int32_t ProgramBaud = 38400;
constexpr std::int32_t ProbeBaud = 4800;
// Stop-bits values of the Windows device-control block.
constexpr std::int32_t OneStopBit = 0;
constexpr std::int32_t TwoStopBits = 2;
constexpr std::uint8_t SyncAnswer = 0x00;
constexpr std::uint8_t BootAnswer = 0xE6;
constexpr std::uint8_t ProgUnitSize = 0x80;  // 128 bytes a frame: what the frames assume

const char* const RadioSumFormat = "\r\n        %2.2X%2.2X%2.2X%2.2X (CPU)";
const char* const PcSumFormat = "CHECKSUM\r\n        %8.8X (PC)";
const char* const NowWritingText = "Now writing...";
const char* const CompletedText =
    "\r\nThe writing procedure is completed.  To terminate the writing procedure, follow the steps below.\r\n"
    "1. Disconnect the DC cable.\r\n"
    "2. Disconnect a D-sub 9 pin straight cable from the radio.\r\n"
    "3. Click on the OK button on the screen.";
const char* const FailedText =
    "No acknowledgement from the radio.  Please do the following procedure again.\r\n"
    "1. Disconnect the DC cable.\r\n"
    "2. Connect a D-sub 9 pin straight cable.\r\n"
    "3. Connect the DC cable while pressing [UP] and [DOWN] button.\r\n"
    "4. Click on the OK button on the screen.";
const char* const ConfirmText = "Ok ?";
const char* const PortProblemText = "Problem on COM port";
constexpr TColor ProgressBarColor = 0x002EC26B;  // RGB(107, 194, 46)

bool Stopped() { return frmMain->FStop; }

template <std::size_t N>
int SendCmd(const std::array<std::uint8_t, N>& cmd) {
    return RsDrv->Send(cmd.data(), static_cast<DWORD>(N));
}

// Waits for one reply byte; the caller tests Stopped() before it looks at the result.
std::int32_t ReceiveByte(std::uint8_t& b) { return ReceiveBytes(RsDrv, &b, 1); }

// The pattern of every acknowledged command: a failed send or a missing first byte lets the
// exchange go on; a refusal passes its error code up.
template <std::size_t N>
std::int32_t SendAcknowledged(const std::array<std::uint8_t, N>& cmd) {
    if (SendCmd(cmd) != 0) return 0;
    std::uint8_t reply = 0;
    std::int32_t r = ReceiveByte(reply);
    if (Stopped()) return 1;
    if (r != RecvOk || reply == ACK) return 0;
    std::uint8_t code = 0;
    r = ReceiveByte(code);
    if (Stopped()) return 1;
    return r == RecvOk ? code : 1;
}

// Creates the driver in RsDrv, 8 data bits and no parity, and opens "COM<PortNumber>"; a driver
// whose port does not open is freed at once.
bool OpenDriver(std::int32_t PortNumber, std::int32_t Baud, std::int32_t StopBits) {
    RsDrv = new TCRsDrv;
    RsDrv->SetBaudRate(Baud);
    RsDrv->SetParity(0);
    RsDrv->SetByteSize(8);
    RsDrv->SetStopBits(StopBits);
    ComPortName = Format("%s%d", "COM", PortNumber);
    if (RsDrv->Open(ComPortName) != 0) {
        FreeAndNil(RsDrv);
        return false;
    }
    return true;
}

// Waits for the one-byte answer to a frame: 0 for ACK, 1 for anything else, Cancel included.
std::int32_t AwaitFrameAck() {
    std::uint8_t reply = 0;
    std::int32_t r = ReceiveByte(reply);
    if (Stopped() || r != RecvOk || reply != ACK) return 1;
    return 0;
}

}  // namespace

// ---- Radio link

bool OpenPort(std::int32_t Baud) { return OpenDriver(ComPortNo, Baud, OneStopBit); }

void ClosePort() {
    if (RsDrv == nullptr) return;
    RsDrv->Close();
    FreeAndNil(RsDrv);
}

std::int32_t ReceiveBytes(TCRsDrv* Drv, std::uint8_t* Buf, std::int32_t Count) {
    std::uint8_t area[ReceiveAreaSize];
    frmMain->FTimedOut = false;
    frmMain->TimerCom->SetEnabled(true);
    std::int32_t received = 0;
    std::int32_t result = RecvOk;
    while (!frmMain->FStop) {
        DWORD ask = static_cast<DWORD>(std::min(Count, ReceiveAreaSize - received));
        DWORD got = 0;
        if (Drv->Receive(ask, area + received, got) == 1) {
            result = RecvError;
            break;
        }
        // Tested before the bytes of this read count: the time-out is decided by the timer alone.
        if (frmMain->FTimedOut) {
            result = RecvTimeOut;
            break;
        }
        if (got == 0) {
            Sleep(EmptyPollSleepMs);
        } else {
            frmMain->TimerCom->SetEnabled(false);
            received += static_cast<std::int32_t>(got);
            if (received >= Count) {
                std::memcpy(Buf, area, static_cast<std::size_t>(Count));
                result = RecvOk;
                break;
            }
            frmMain->TimerCom->SetEnabled(true);
        }
        Application->ProcessMessages();
    }
    frmMain->TimerCom->SetEnabled(false);
    return result;
}

// ---- Boot-mode exchange

bool ConnectRadio() {
    if (!OpenPort(SyncRates[0])) return false;

    RsDrv->PurgeReceive();
    int stale = RsDrv->InQueueCount();
    if (stale > 0) {
        std::uint8_t scratch[ReceiveAreaSize];
        ReceiveBytes(RsDrv, scratch, std::min(stale, ReceiveAreaSize));
        if (Stopped()) {
            ClosePort();
            return false;
        }
    }

    bool synced = false;
    for (int pass = 0; pass < SyncRounds && !synced; ++pass) {
        if (pass > 0) {
            ClosePort();
            if (!OpenPort(SyncRates[pass])) return false;
        }
        for (int attempt = 0; attempt < SyncTriesPerRound; ++attempt) {
            Application->ProcessMessages();
            Sleep(SyncPauseMs);
            if (SendCmd(SyncCmd) != 0) continue;
            std::uint8_t reply = 0;
            std::int32_t r = ReceiveByte(reply);
            if (Stopped()) {
                ClosePort();
                return false;
            }
            if (r == RecvOk && reply == SyncAnswer) {
                synced = true;
                break;
            }
        }
    }
    if (!synced) {
        ClosePort();
        return false;
    }

    if (SendCmd(BootCheckCmd) != 0) {
        ClosePort();
        return false;
    }
    std::uint8_t reply = 0;
    std::int32_t r = ReceiveByte(reply);
    if (Stopped() || r != RecvOk || reply != BootAnswer) {
        ClosePort();
        return false;
    }
    return true;
}

std::int32_t InquireProgUnit() {
    std::uint8_t unitReply[5];
    if (SendCmd(ProgUnitInquiryCmd) != 0) return 1;
    std::int32_t r = ReceiveBytes(RsDrv, unitReply, 5);
    if (Stopped() || r != RecvOk || unitReply[3] != ProgUnitSize) return 1;

    std::uint8_t secondReply[4];
    if (SendCmd(SecondInquiryCmd) != 0) return 1;
    r = ReceiveBytes(RsDrv, secondReply, 4);
    if (Stopped() || r != RecvOk) return 1;
    return secondReply[2] == 0x00 ? 0 : 1;
}

std::int32_t SelectDevice() { return SendAcknowledged(DeviceSelectCmd); }
std::int32_t SelectClockMode() { return SendAcknowledged(ClockModeSelectCmd); }
std::int32_t SelectBitRate() { return SendAcknowledged(BitRateSelectCmd); }
std::int32_t BlankCheck() { return SendAcknowledged(BlankCheckCmd); }
std::int32_t SelectUserArea() { return SendAcknowledged(UserAreaSelectCmd); }

std::int32_t ConfirmBitRate() {
    ClosePort();
    Sleep(ReopenPauseMs);
    if (!OpenPort(ProgramBaud)) return 1;
    if (RsDrv->Send(&ACK, 1) != 0) return 0;
    std::uint8_t reply = 0;
    std::int32_t r = ReceiveByte(reply);
    if (Stopped()) return 1;
    if (r != RecvOk) return 0;
    return reply == ACK ? 0 : 1;
}

std::int32_t EnterProgramming() {
    if (SendCmd(ProgStateCmd) != 0) return 1;
    for (int wait = 0; wait < ProgStateTries; ++wait) {
        // Deliberately not pumped: the box does not react during the erase pause.
        Sleep(ProgStatePauseMs);
        std::uint8_t reply = 0;
        std::int32_t r = ReceiveByte(reply);
        if (Stopped()) return 1;
        if (r == RecvTimeOut) continue;
        if (r == RecvError) return 1;
        if (reply == ACK) return 0;
        std::uint8_t code = 0;
        r = ReceiveByte(code);
        if (Stopped()) return 1;
        return r == RecvOk ? code : reply;
    }
    return 1;
}

std::int32_t InquireStatus() {
    std::uint8_t statusReply[5];
    if (SendCmd(StatusInquiryCmd) != 0) return 0;
    std::int32_t r = ReceiveBytes(RsDrv, statusReply, 5);
    if (Stopped()) return 1;
    if (r != RecvOk) return 0;
    return statusReply[3];
}

std::int32_t ReadRadioSum() {
    RadioSumText.clear();
    std::uint8_t sumReply[7];
    if (SendCmd(SumCheckCmd) != 0) return 0;
    std::int32_t r = ReceiveBytes(RsDrv, sumReply, 7);
    if (Stopped()) return 1;
    if (r != RecvOk) return 0;
    RadioSumText = Format(RadioSumFormat, sumReply[2], sumReply[3], sumReply[4], sumReply[5]);
    return 0;
}

// ---- Image programming

void FillBlockFrame(TBlockFrame& BlockFrame, const FirmwareImage& Image, std::int32_t Block) {
    auto address = static_cast<std::uint32_t>(Block) * BlockSize;
    BlockFrame[0] = ProgramCmd;
    BlockFrame[1] = static_cast<std::uint8_t>(address >> 24);
    BlockFrame[2] = static_cast<std::uint8_t>(address >> 16);
    BlockFrame[3] = static_cast<std::uint8_t>(address >> 8);
    BlockFrame[4] = static_cast<std::uint8_t>(address);
    std::memcpy(&BlockFrame[5], &Image[address], BlockSize);
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < BlockFrame.size() - 1; ++i)
        sum = static_cast<std::uint8_t>(sum + BlockFrame[i]);
    BlockFrame.back() = static_cast<std::uint8_t>(0 - sum);
}

std::int32_t ProgramImage() {
    TProgressBar* bar = frmMain->ProgressBar;
    bar->SetMin(0);
    bar->SetPosition(0);
    bar->SetSmooth(false);
    SendMessageA(bar->Handle(), PBM_SETBARCOLOR, 0, ProgressBarColor);
    bar->SetVisible(true);

    auto image = std::make_unique<FirmwareImage>();
    std::int32_t LastBlock = 0;
    // A file that vanished or turned unreadable since it was selected fails this attempt like any
    // other failure, so the write still ends with the port closed and the window usable.
    try {
        if (!BuildFirmwareImage(*image, LastBlock)) return 1;
    } catch (const std::exception&) {
        return 1;
    }
    bar->SetMax(LastBlock);
    PcSumText = Format(PcSumFormat, ImageChecksum(*image));

    TBlockFrame BlockFrame;
    for (std::int32_t block = 0; block <= LastBlock; ++block) {
        FillBlockFrame(BlockFrame, *image, block);
        if (SendCmd(BlockFrame) != 0) return 1;
        bar->SetPosition(block);
        if (AwaitFrameAck() != 0) return 1;
    }
    if (SendCmd(EndFrame) != 0) return 1;
    return AwaitFrameAck();
}

// ---- Write procedure

namespace {

// One attempt after the connection: the first step that does not pass ends it.
bool RunSteps() {
    using Step = std::int32_t (*)();
    static constexpr Step linkSteps[] = {InquireProgUnit, SelectDevice, SelectClockMode, SelectBitRate,
                                         ConfirmBitRate};
    static constexpr Step programSteps[] = {EnterProgramming, InquireStatus, BlankCheck,  SelectUserArea,
                                            ProgramImage,     InquireStatus, ReadRadioSum};
    for (Step step : linkSteps)
        if (step() != 0) return false;
    frmMain->TimerCom->SetInterval(ProgramTimeOut);
    for (Step step : programSteps)
        if (step() != 0) return false;
    return true;
}

// Ends the write: the window takes input again and the box goes.
void EndWrite() {
    frmMain->FStop = true;
    frmMain->SetEnabled(true);
    FreeAndNil(frmMsg);
}

// The image of the selected file, built before the port is opened: a file that is refused only in
// the programming leaves the radio in its programming state with nothing written, and the failure
// would blame the port. Its own key position leaves FKeyPos at the start of the key for the
// programming's build.
void CheckSelectedFile() {
    auto image = std::make_unique<FirmwareImage>();
    std::int32_t lastBlock = 0, keyPos = 0;
    if (!BuildFirmwareImage(SelectedFile, *image, lastBlock, keyPos))
        throw EUpdateFileError(Format("%s holds no header record", SelectedFile.c_str()));
}

}  // namespace

std::int32_t WriteFirmware() {
    frmMain->SetEnabled(false);
    frmMain->FStop = false;
    while (!frmMain->FStop) {
        try {
            CheckSelectedFile();
        } catch (const std::exception& e) {
            SetLamp(LampReady);
            EndWrite();
            // The message the preview gives for the same file.
            Application->HandleException(e);
            return 0;
        }
        frmMain->FKeyPos = 0;
        SetLamp(LampBusy);
        frmMain->Label1->SetCaption(NowWritingText);
        Application->CreateForm(frmMsg);
        frmMsg->SetCaption(frmMain->FProductName);
        frmMsg->Show();
        frmMain->TimerCom->SetInterval(ConnectTimeOut);

        bool connected = ConnectRadio();
        if (connected && RunSteps()) {
            frmMain->ProgressBar->SetVisible(false);
            SetLamp(LampReady);
            frmMsg->Hide();
            frmMain->Label1->SetCaption(PcSumText + RadioSumText + CompletedText);
            ShowMsgAt(ConfirmText, mtConfirmation, mbOK, frmMain->Left() + 250, frmMain->Top() + 150);
            // The port stays open until now: the user disconnects the cables first.
            ClosePort();
            EndWrite();
            return 0;
        }

        if (connected) ClosePort();
        frmMain->ProgressBar->SetVisible(false);
        if (frmMain->FStop) {
            SetLamp(LampReady);
            EndWrite();
            return 0;
        }
        SetLamp(LampError);
        frmMsg->Hide();
        frmMain->Label1->SetCaption(FailedText);
        if (ShowMsgAt(PortProblemText, mtError, mbOK | mbCancel, frmMain->Left() + 150,
                      frmMain->Top() + 150) != mrOk) {
            SetLamp(LampReady);
            EndWrite();
            return 0;
        }
        FreeAndNil(frmMsg);
    }
    return 0;
}

// ---- First-start probe

bool ProbePort(std::int32_t PortNumber) {
    if (!OpenDriver(PortNumber, ProbeBaud, TwoStopBits)) return false;
    ClosePort();
    return true;
}

void FinalizeRadio() {
    ComPortName.clear();
    RadioSumText.clear();
    PcSumText.clear();
}

// ---- The "Now writing..." box

TfrmMsg::TfrmMsg(TComponent* AOwner) : TForm(AOwner, "TfrmMsg") {
    PublishEvent("FormCreate", [this](TObject* s) { FormCreate(s); });
    PublishEvent("btnWCancelClick", [this](TObject* s) { btnWCancelClick(s); });
}

void TfrmMsg::BindFields() {
    BindField(Label1, "Label1");
    BindField(btnWCancel, "btnWCancel");
}

void TfrmMsg::FormCreate(TObject*) {
    SetLeft(frmMain->Left() + 150);
    SetTop(frmMain->Top() + 150);
}

void TfrmMsg::btnWCancelClick(TObject*) { frmMain->FStop = true; }
