// Reading of update files: the description lines for the preview, the firmware image with the
// last block it uses, and the checksum line of the preview.
#pragma once
#include <cstdint>

#include "update_file/FirmwareImage.h"
#include "vcl/classes.h"

// A data record names offsets outside the image; the file is refused as a whole rather than
// shortened, since a shortened image would be written with matching checksums.
class EImageRangeError : public Exception {
public:
    using Exception::Exception;
};

// The file is no sound update file: larger than one can be, a data record is damaged (its line
// cut short of what its count calls for, or its checksum not that of its bytes), no data record
// places a byte, or no count or termination record follows the last data record (the file lost its
// end). Such an image would be written and its sums would still agree, so the file is refused as a
// whole.
class EUpdateFileError : public Exception {
public:
    using Exception::Exception;
};

// A whole image in one-byte S3 records with CR LF takes about 7 MB; the bound stands well above
// any sound update file and keeps a file without line ends (one endless description line) from
// being read into memory at all.
constexpr std::int64_t MaxUpdateFileSize = 32 * 1024 * 1024;

// Makes HeaderList anew and fills it with the description lines of the named file; True when a
// header record was found.
bool ReadFileHeader(const String& FileName);
// Builds the image of the file named by SelectedFile, decoding a scrambled file from the key
// position the main window's FKeyPos holds. False: no header record, no image.
bool BuildFirmwareImage(FirmwareImage& image, std::int32_t& LastBlock);
// The preview's memo line with the checksum of a fresh image of SelectedFile.
String MakeChecksumText();

// The settings file, named by the main window's FIniFileName, in the current directory.
// ReadSettings: False when it cannot be opened (ComPortNo unchanged); otherwise ComPortNo := its
// first line as an integer, or 1 when that is no integer. WriteSettings: False when it cannot be
// created; otherwise it holds ComPortNo in decimal, without a line end. Read, write and close
// failures after a successful open raise EInOutError.
bool ReadSettings();
bool WriteSettings();

// The readings themselves, with the file, the list and the key position given by the caller.
bool ReadFileHeader(const String& FileName, TStrings& lines);
bool BuildFirmwareImage(const String& FileName, FirmwareImage& image, std::int32_t& LastBlock,
                        std::int32_t& KeyPos);
// The memo line for a checksum, and for a build that found no header record.
String ChecksumText(std::uint32_t sum);
extern const char* const NoHeaderChecksumText;
