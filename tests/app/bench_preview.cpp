// The preview of a selected update file with long description text, against reading its
// description lines alone: the selection also builds the image for the checksum line and fills
// the memo, and must stay within a small multiple of the read (filling the memo must be linear).
// Each selection also serves the window's pending events, so the memo's repaint is counted.
// Run it headless: QT_QPA_PLATFORM=offscreen build/tests/app/bench_preview
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "U_Global.h"
#include "fw.h"
#include "temp_dir.h"
#include "update_file/U_FileAccess.h"
#include "vcl/forms.h"

namespace {

const char* const kManyLines = "KM317_V0002.ZRB";  // 20,000 description lines
const char* const kLongLine = "KM317_V0001.ZRB";   // one description line of 2 MB

std::string UpdateFile(const std::string& description) {
    return description + "S00600004844521B\r\nS1070100AABBCCDDE9\r\nS9030000FC\r\n";
}

// The main window, created as the program creates it, in a folder holding the two files.
class Window {
public:
    Window() {
        std::filesystem::create_directories(folder_.Path() / "devices");
        setenv("KRB264_DEVICES", (folder_.Path() / "devices").c_str(), 1);
        std::string lines;
        for (int i = 0; i < 20000; ++i)
            lines += "Line " + std::to_string(i) + " of the release notes of the KM317 firmware\r\n";
        folder_.Write(kManyLines, UpdateFile(lines));
        std::string line;
        while (line.size() < 2 * 1024 * 1024)
            line += "0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz ";
        folder_.Write(kLongLine, UpdateFile(line + "\r\n"));
        std::filesystem::current_path(folder_.Path());
        Application->Initialize();
        Application->CreateForm(frmMain);
    }
    int RowOf(const String& name) const {
        for (int r = 1; r < frmMain->grdFileList->RowCount(); ++r)
            if (frmMain->grdFileList->Cell(0, r) == name) return r;
        return -1;
    }

private:
    TempDir folder_;
};

Window& TheWindow() {
    static Window window;
    return window;
}

void ReadHeader(benchmark::State& state, const char* name) {
    TheWindow();
    for (auto _ : state) {
        ReadFileHeader(name);
        FreeAndNil(HeaderList);
    }
}

// The selection as the grid raises it for the current row, and the repaint that follows. The
// grid's own repaint of a changed row does not depend on the file, so the row is chosen before.
void SelectFile(benchmark::State& state, const char* name) {
    int row = TheWindow().RowOf(name);
    if (row < 0) state.SkipWithError("file not listed");
    frmMain->grdFileList->UserClickRow(row);
    Application->ProcessMessages();
    for (auto _ : state) {
        frmMain->grdFileList->OnClick(frmMain->grdFileList);
        Application->ProcessMessages();
    }
    if (frmMain->Memo1->Lines()->Count() < 2) state.SkipWithError("no preview");
}

BENCHMARK_CAPTURE(ReadHeader, ManyLines, kManyLines)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SelectFile, ManyLines, kManyLines)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadHeader, LongLine, kLongLine)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SelectFile, LongLine, kLongLine)->Unit(benchmark::kMillisecond);

}  // namespace
