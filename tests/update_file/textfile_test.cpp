// Reading and writing text files by the run-time library's rules.
#include "vcl/textfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "temp_dir.h"

namespace {

// Checks Eof before each ReadLn, so an empty file gives no line and a final line end adds no empty
// one.
std::vector<String> ReadLines(const std::string& name) {
    TextFile f;
    AssignFile(f, name);
    Reset(f);
    std::vector<String> lines;
    String line;
    while (!Eof(f)) {
        ReadLn(f, line);
        lines.push_back(line);
    }
    CloseFile(f);
    return lines;
}

// name becomes the gtest case name; bytes are written to the file exactly as given, including NUL
// bytes.
struct LinesCase {
    const char* name;
    std::string bytes;
    std::vector<String> lines;
};

class TextFileLines : public testing::TestWithParam<LinesCase> {};

TEST_P(TextFileLines, SplitsBytesIntoLines) {
    TempDir dir;
    EXPECT_EQ(ReadLines(dir.Write("f.txt", GetParam().bytes)), GetParam().lines);
}

// A read that keeps only the start of each line passes over the same lines, by the same rules.
TEST_P(TextFileLines, LimitedReadKeepsTheStartAndTellsTheWholeLength) {
    TempDir dir;
    TextFile f;
    AssignFile(f, dir.Write("f.txt", GetParam().bytes));
    Reset(f);
    std::vector<String> starts, expectedStarts;
    std::vector<std::size_t> lengths, expectedLengths;
    String line;
    while (!Eof(f)) {
        // With a limit of 2 the line keeps at most two characters, and the return value is the
        // whole line's length: for "\r\ra\rbcd\r\n" that gives "ab" and 4, because dropped CRs are
        // not counted.
        lengths.push_back(ReadLn(f, line, 2));
        starts.push_back(line);
    }
    CloseFile(f);
    // The expectations come from the same table as the full read, so both reads must split the
    // bytes into the same lines.
    for (const String& l : GetParam().lines) {
        expectedStarts.push_back(l.substr(0, 2));
        expectedLengths.push_back(l.size());
    }
    EXPECT_EQ(starts, expectedStarts);
    EXPECT_EQ(lengths, expectedLengths);
}

// The case names state the rules: the 0x1A mark ends the file at a line start, and cuts the line
// and skips to its line end anywhere else; a CR counts only in CR LF.
INSTANTIATE_TEST_SUITE_P(
    RunTimeLibraryRules, TextFileLines,
    testing::Values(LinesCase{"EmptyFileHasNoLine", "", {}},
                    LinesCase{"LfAndCrLfEndLines", "a\nb\r\nc\n", {"a", "b", "c"}},
                    LinesCase{"LastLineWithoutLineEndIsALine", "a\nb", {"a", "b"}},
                    LinesCase{"FinalLineEndAddsNoEmptyLine", "a\r\n", {"a"}},
                    LinesCase{"TwoLineEndsMakeAnEmptyLine", "a\n\nb\n", {"a", "", "b"}},
                    LinesCase{"LoneCrIsDroppedAndTheLineGoesOn", "a\rb\r\nc\r", {"ab", "c"}},
                    LinesCase{"CrBeforeCrLfIsDropped", "a\r\r\nb", {"a", "b"}},
                    LinesCase{"MarkAtLineStartEndsTheFile",
                              "a\n\x1A"
                              "b\nc\n",
                              {"a"}},
                    LinesCase{"MarkAsFirstByteEndsTheFile",
                              "\x1A"
                              "a\n",
                              {}},
                    LinesCase{"MarkInsideALineCutsItAndSkipsToTheLineEnd",
                              "ab\x1A"
                              "cd\r\nef\n",
                              {"ab", "ef"}},
                    LinesCase{"FurtherMarkInTheSkippedRestEndsTheFile",
                              "ab\x1A"
                              "c\x1A"
                              "d\nef\n",
                              {"ab"}},
                    LinesCase{"MarkCutsALineWithoutLineEnd",
                              "ab\x1A"
                              "cd",
                              {"ab"}},
                    LinesCase{"CrsAmongTheFirstCharactersAreDropped", "\r\ra\rbcd\r\n", {"abcd"}},
                    LinesCase{"OtherControlBytesStayInTheLine",
                              std::string("a\0b\tc\n", 6),
                              {std::string("a\0b\tc", 5)}}),
    [](const testing::TestParamInfo<LinesCase>& info) { return info.param.name; });

// The 300000-byte line is longer than one read buffer; the lone CR at offset 70000 must still be
// dropped, so the expectation erases it.
TEST(TextFile, LineLongerThanTheBufferIsReadWhole) {
    TempDir dir;
    std::string longLine(300000, 'x');
    longLine[70000] = '\r';  // dropped, also far from the start
    std::string expected = longLine;
    expected.erase(70000, 1);
    EXPECT_EQ(ReadLines(dir.Write("f.txt", longLine + "\r\nend")), (std::vector<String>{expected, "end"}));
}

TEST(TextFile, MarkAndLineEndsAcrossBufferBoundariesKeepTheirMeaning) {
    TempDir dir;
    // The cut of the first line and the skip to its line end reach over a buffer refill.
    std::string bytes = std::string(65530, 'a') + "\x1A" + std::string(100, 'b') + "\r\nc\r\n";
    // The b's after the mark are skipped up to the CR LF, so the next line read is "c".
    EXPECT_EQ(ReadLines(dir.Write("f.txt", bytes)), (std::vector<String>{std::string(65530, 'a'), "c"}));
}

// The exception carries the errno of the failed open.
TEST(TextFile, MissingFileRaisesTheOpenFailure) {
    TempDir dir;
    TextFile f;
    AssignFile(f, (dir.Path() / "none.txt").string());
    try {
        Reset(f);
        FAIL() << "no failure";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.ErrorCode, ENOENT);
    }
}

// TryReset and TryRewrite give the errno as their result instead of throwing; creating a file in a
// folder that does not exist gives ENOENT.
TEST(TextFile, OpenFailuresComeAsResultCodesWhenAskedFor) {
    TempDir dir;
    TextFile f;
    AssignFile(f, (dir.Path() / "none.txt").string());
    EXPECT_EQ(TryReset(f), ENOENT);
    AssignFile(f, dir.Path().string());
    EXPECT_EQ(TryReset(f), EISDIR) << "a folder is not a text file";
    AssignFile(f, (dir.Path() / "no-folder" / "x.txt").string());
    EXPECT_EQ(TryRewrite(f), ENOENT);
}

// A pipe, a socket or a device that carries the name of an update file or of the settings file is
// no text file: reading refuses it as such, which names the cause (not the file's rights), and does
// not stall in the open of a pipe nor read an endless line from a device. A pipe without a reader is
// not waited for by a write either.
TEST(TextFile, PipeSocketOrDeviceIsRefusedAsNoRegularFile) {
    TempDir dir;
    std::string pipe = dir.MakePipe("KM317_V0001.ZRB");
    std::string socket = dir.MakeSocket("KM317_V0002.ZRB");
    std::string device = (dir.Path() / "KM317_V0003.ZRB").string();
    std::filesystem::create_symlink("/dev/zero", device);
    TextFile f;
    // Each name is checked twice: once as a result code and once as an exception carrying the same
    // code and its message.
    for (const std::string& name : {pipe, socket, device}) {
        AssignFile(f, name);
        EXPECT_EQ(TryReset(f), ErrorNotRegularFile) << name;
        try {
            Reset(f);
            ADD_FAILURE() << name << " opened";
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.ErrorCode, ErrorNotRegularFile) << name;
            EXPECT_EQ(e.Message, "Not a regular file") << name;
        }
    }
    AssignFile(f, pipe);
    // Rewrite of a pipe that has no reader must come back with an error code rather than block the
    // test.
    EXPECT_NE(TryRewrite(f), 0);
}

// Rewrite drops the old lines; two Writes with no line end between them read back as the single
// line "123".
TEST(TextFile, RewriteReplacesTheContentWithWhatIsWritten) {
    TempDir dir;
    std::string name = dir.Write("s.ini", "old content\r\nmore\r\n");
    TextFile f;
    AssignFile(f, name);
    Rewrite(f);
    Write(f, "12");
    Write(f, "3");
    CloseFile(f);
    EXPECT_EQ(ReadLines(name), std::vector<String>{"123"});
}

// ReadLn before Reset, Eof on a file opened for output and a second CloseFile all raise.
TEST(TextFile, ReadingAFileNotOpenForInputRaises) {
    TempDir dir;
    TextFile f;
    AssignFile(f, dir.Write("f.txt", "a\n"));
    String line;
    EXPECT_THROW(ReadLn(f, line), EInOutError);
    Rewrite(f);
    EXPECT_THROW(Eof(f), EInOutError);
    CloseFile(f);
    EXPECT_THROW(CloseFile(f), EInOutError);
}

// At the end of the file ReadLn still overwrites its argument, leaving it empty rather than
// "stale".
TEST(TextFile, ReadLnAtTheEndGivesAnEmptyLine) {
    TempDir dir;
    TextFile f;
    AssignFile(f, dir.Write("empty.ini", ""));
    Reset(f);
    String line = "stale";
    ReadLn(f, line);
    EXPECT_EQ(line, "");
    CloseFile(f);
}

}  // namespace
