// Text files of the run-time library: AssignFile, Reset, Rewrite, ReadLn, Eof, Write, CloseFile.
//
// Reading follows the run-time library's text rules: a line ends at LF or CR LF and the end is not
// part of the line; every other CR is dropped; 0x1A is an end-of-file mark (at the start of a line
// it ends the file, inside a line it ends the line and the rest of that physical line is skipped,
// where a further 0x1A ends the file); a last line without a line end is still a line; lines have
// no length limit. The file is read through a fixed buffer, never whole.
//
// Failures raise EInOutError with the system's error number (or ErrorNotRegularFile); TryReset and
// TryRewrite report the failure of the open as a result code instead, as the run-time library does
// with I/O checking off (0 means success).
#pragma once
#include <cstdint>
#include <memory>
#include <string_view>

#include "vcl/sysutils.h"

class TextFile {
public:
    TextFile() = default;
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;
    // Closes a file still open, without raising: the failure of a close belongs to CloseFile.
    ~TextFile();

    friend void AssignFile(TextFile& f, const String& name);
    friend int TryReset(TextFile& f);
    friend int TryRewrite(TextFile& f);
    friend bool Eof(TextFile& f);
    friend std::size_t ReadLn(TextFile& f, String& line, std::size_t limit);
    friend void Write(TextFile& f, std::string_view text);
    friend std::int64_t FileSize(TextFile& f);
    friend void CloseFile(TextFile& f);

private:
    enum class Mode { Closed, Input, Output };
    static constexpr std::size_t BufferSize = 64 * 1024;

    bool Fill();  // false at the end of the data
    void CheckMode(Mode wanted) const;
    void Flush();
    void Release() noexcept;

    String name_;
    int fd_ = -1;
    Mode mode_ = Mode::Closed;
    bool ended_ = false;  // an end-of-file mark ended the file
    std::unique_ptr<char[]> buf_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    String out_;
};

void AssignFile(TextFile& f, const String& name);
// Opens the assigned file for reading; a folder is refused like a file that cannot be opened, and
// so is a pipe, a socket or a device (ErrorNotRegularFile), without being opened.
void Reset(TextFile& f);
int TryReset(TextFile& f);
// Creates the assigned file, or empties it, for writing.
void Rewrite(TextFile& f);
int TryRewrite(TextFile& f);
bool Eof(TextFile& f);
void ReadLn(TextFile& f, String& line);
// Reads a line as ReadLn does but keeps only its first limit characters in line; the rest is
// passed over unstored. Returns the length of the whole line.
std::size_t ReadLn(TextFile& f, String& line, std::size_t limit);
void Write(TextFile& f, std::string_view text);
// The size in bytes of the open file as it stands now, asked of the file that was opened, not of
// its name.
std::int64_t FileSize(TextFile& f);
// Writes what is buffered and closes; a failure of either raises.
void CloseFile(TextFile& f);
