// The string grid of the VCL stand-in.
#pragma once
#include <vector>

#include "vcl/controls.h"

// The grid options of the form data; of them only goColSizing changes what the stand-in does.
enum TGridOption : unsigned {
    goFixedVertLine = 1,
    goFixedHorzLine = 2,
    goVertLine = 4,
    goHorzLine = 8,
    goRangeSelect = 16,
    goColSizing = 32,
    goRowSelect = 64,
};
using TGridOptions = unsigned;

// A grid of text cells with fixed (header) rows and a current row. OnClick is raised by a click on
// a non-fixed row and by every move of the current row by keyboard; Tab leaves the grid. With
// goColSizing the user drags a column's right border within a fixed row to size that column.
// The fixed rows stay at the top; the other rows scroll under them by whole rows, and every move
// of the current row brings it fully into sight.
class TStringGrid : public TWinControl {
public:
    explicit TStringGrid(TComponent* AOwner);
    int ColCount() const { return colCount_; }
    int RowCount() const { return rowCount_; }
    int FixedRows() const { return fixedRows_; }
    int Row() const { return row_; }
    void SetColCount(int n);
    void SetRowCount(int n);
    void SetFixedRows(int n);
    void SetRow(int r);
    // The first non-fixed row in sight; the rows between it and the fixed rows are scrolled away.
    int TopRow() const { return topRow_; }
    void SetTopRow(int r);
    // Cells below the last row may be written and read, as in the VCL: a row can be filled
    // before the row count grows to show it. Rows cut off by a smaller row count lose their cells.
    String Cell(int col, int row) const;
    void SetCell(int col, int row, const String& s);
    void SetColWidth(int col, int w);
    int ColWidth(int col) const;
    TGridOptions Options() const { return options_; }
    void SetOptions(TGridOptions o) { options_ = o; }
    bool SetProperty(const String& name, const vcl::DfmValue& value, const TEventRoot& root) override;

    // What a user's click on the grid's row does (row index as the grid shows it).
    void UserClickRow(int row);
    // What the arrow and page keys do: moves the current row by delta within the selectable rows.
    void UserMoveRow(int delta);
    // Non-fixed rows that the grid's height shows whole at once: the step of the page keys.
    int VisibleRowCount() const;

private:
    // Shows the cells, the fixed rows and the current row; rows above firstRow are taken as shown.
    void Refresh(int firstRow = 0);
    void RefreshCell(int col, int row);
    // Scrolls the fewest rows that bring the current row fully into sight.
    void ScrollInView();
    int colCount_ = 5;
    int rowCount_ = 5;
    int fixedRows_ = 1;
    int row_ = 1;
    int topRow_ = 1;
    int defaultRowHeight_ = 24;
    TGridOptions options_ = goFixedVertLine | goFixedHorzLine | goVertLine | goHorzLine | goRangeSelect;
    std::vector<int> colWidths_;
    std::vector<std::vector<String>> cells_;
    bool updating_ = false;
};
