// The write of a firmware image into the radio: the link to the radio's boot loader over the
// serial driver with its byte wait, the boot-mode exchange step by step, the programming of the
// image in frames, the write procedure with its "Now writing..." box, and the first-start probe
// of a port.
#pragma once
#include <array>
#include <cstdint>

#include "update_file/FirmwareImage.h"
#include "vcl/forms.h"
#include "vcl/stdctrls.h"

class TCRsDrv;

// Results of ReceiveBytes.
constexpr std::int32_t RecvOk = 0;  // Count bytes came, or the stop flag is set (buffer untouched)
constexpr std::int32_t RecvError = 1;
constexpr std::int32_t RecvTimeOut = 2;  // no byte for one whole interval of TimerCom

constexpr int SyncRounds = 3;  // at 9600, 4800 and 2400 baud
constexpr int SyncTriesPerRound = 20;
constexpr int ProgStateTries = 10;
// Idle time-outs of the byte wait, in ms: up to the bit-rate switch, and from the programming
// state on, where the radio erases and programs flash before it answers.
constexpr DWORD ConnectTimeOut = 500;
constexpr DWORD ProgramTimeOut = 5000;

// The driver of the open port (none while no port is open), and the name of the last port tried.
extern TCRsDrv* RsDrv;
extern String ComPortName;
// The image checksum line and the radio's sum line that a completed write shows.
extern String PcSumText;
extern String RadioSumText;

// Radio link.
bool OpenPort(std::int32_t Baud);
void ClosePort();
// Waits for Count (1 to 2048) bytes, pumping messages. RecvOk also when FStop is set: every caller
// tests FStop right after.
std::int32_t ReceiveBytes(TCRsDrv* Drv, std::uint8_t* Buf, std::int32_t Count);

// Boot-mode exchange: 0 passed, 1 failed, any other value is the radio's error code (fails too).
bool ConnectRadio();
std::int32_t InquireProgUnit();
std::int32_t SelectDevice();
std::int32_t SelectClockMode();
std::int32_t SelectBitRate();
std::int32_t ConfirmBitRate();
std::int32_t EnterProgramming();
std::int32_t InquireStatus();
std::int32_t BlankCheck();
std::int32_t SelectUserArea();
std::int32_t ReadRadioSum();

// The programming frame of one block: ProgramCmd, the block's address (most significant byte
// first), its 128 image bytes and a SUM that makes the frame add up to 0 modulo 256.
using TBlockFrame = std::array<std::uint8_t, 134>;
void FillBlockFrame(TBlockFrame& BlockFrame, const FirmwareImage& Image, std::int32_t Block);
// The end of programming: ProgramCmd, the address FFFFFFFF and its SUM.
constexpr std::array<std::uint8_t, 6> EndFrame = {0x50, 0xFF, 0xFF, 0xFF, 0xFF, 0xB4};

// Programs blocks 0 to LastBlock of a fresh image of SelectedFile, then the end frame.
std::int32_t ProgramImage();

// The whole write, attempt after attempt, until it completes, is cancelled or given up. Always 0.
std::int32_t WriteFirmware();

// True when the port "COM<PortNumber>" opens; it is closed again at once.
bool ProbePort(std::int32_t PortNumber);

// Empties the unit's strings at the end of the run.
void FinalizeRadio();

// The small stay-on-top box of a write attempt; its Cancel button is the only way to stop a write.
class TfrmMsg : public TForm {
public:
    explicit TfrmMsg(TComponent* AOwner);

    TLabel* Label1 = nullptr;
    TButton* btnWCancel = nullptr;

    void FormCreate(TObject* Sender);
    void btnWCancelClick(TObject* Sender);

protected:
    void BindFields() override;
};

extern TfrmMsg* frmMsg;
