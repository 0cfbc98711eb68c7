// Filling the file list's grid row by row, as the search does: each entry's cells are written
// below the last row, then the row count grows by one. The complexity report shows how the
// time grows with the number of entries (it should be linear: a new row must not redraw the others).
// Run it headless: QT_QPA_PLATFORM=offscreen build/tests/app/bench_file_list
#include <benchmark/benchmark.h>

#include "vcl/forms.h"
#include "vcl/grids.h"

namespace {

void FillGridRowByRow(benchmark::State& state) {
    Application->Initialize();
    TStringGrid grid(nullptr);
    grid.SetColCount(2);
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        grid.SetRowCount(1);
        for (int r = 1; r <= n; ++r) {
            grid.SetCell(0, r, "KM317_V0102.ZRB");
            grid.SetCell(1, r, "10/12/2012 9:30:00");
            grid.SetRowCount(r + 1);
        }
        grid.SetFixedRows(1);
    }
    state.SetComplexityN(n);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(FillGridRowByRow)->RangeMultiplier(4)->Range(64, 4096)->Complexity();

}  // namespace
