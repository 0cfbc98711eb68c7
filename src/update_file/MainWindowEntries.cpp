// The entry points of U_FileAccess and U_Decrypt that take the file name, the description list
// and the key position from the shared state of the main window. They live apart from the
// readings themselves so that those link without the main window (benchmark, fuzz target).
#include <memory>

#include "U_Global.h"
#include "fw.h"
#include "update_file/U_Decrypt.h"
#include "update_file/U_FileAccess.h"

void DecodeLine(const String& Line, String& Decoded) { DecodeLine(Line, Decoded, frmMain->FKeyPos); }

bool ReadFileHeader(const String& FileName) {
    // The selection frees every list it was handed; one left behind is freed here, not leaked.
    FreeAndNil(HeaderList);
    HeaderList = new TStringList;
    return ReadFileHeader(FileName, *HeaderList);
}

bool BuildFirmwareImage(FirmwareImage& image, std::int32_t& LastBlock) {
    return BuildFirmwareImage(SelectedFile, image, LastBlock, frmMain->FKeyPos);
}

String MakeChecksumText() {
    auto image = std::make_unique<FirmwareImage>();
    std::int32_t lastBlock = 0;
    if (!BuildFirmwareImage(*image, lastBlock)) return NoHeaderChecksumText;
    return ChecksumText(ImageChecksum(*image));
}
