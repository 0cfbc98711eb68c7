#include "vcl/grids.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTableWidget>
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "vcl/formdata.h"

using vcl::DfmValue;

namespace {

// Qt draws no row or column smaller than its header's minimum section size, whatever it is given.
int DrawnSize(int size, const QHeaderView* header) { return std::max(size, header->minimumSectionSize()); }

// The last top row still fills the view: below it the rows in sight reach the last row.
int LastTopRow(const TStringGrid& g) { return std::max(g.FixedRows(), g.RowCount() - g.VisibleRowCount()); }

// The grid's widget. Qt's view moves a current cell of its own by its keys (Tab, type-to-search,
// the arrows); here every key that moves the highlight goes through the grid's row change and its
// OnClick, so the highlighted row is always the one whose OnClick ran last.
class GridWidget : public QTableWidget {
public:
    explicit GridWidget(TStringGrid* g) : grid_(g) {
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setSelectionBehavior(QAbstractItemView::SelectRows);
        setSelectionMode(QAbstractItemView::SingleSelection);
        horizontalHeader()->hide();
        verticalHeader()->hide();
        setFocusPolicy(Qt::StrongFocus);
    }
    // The rows between the fixed rows and the top row are hidden: the fixed rows keep their place at
    // the top and the others scroll under them by whole rows. Only rows above the top row shown
    // last can be hidden.
    void ShowTopRow() {
        int fixed = grid_->FixedRows(), top = grid_->TopRow();
        int end = std::min(rowCount(), std::max(shownTop_, top));
        for (int r = 0; r < end; ++r) setRowHidden(r, r >= fixed && r < top);
        shownTop_ = top;
        SyncScrollBar();
    }
    int RowHeight(int height) const { return DrawnSize(height, verticalHeader()); }
    int ColumnWidth(int width) const { return DrawnSize(width, horizontalHeader()); }
    // Before the widget is first shown its viewport is not laid out yet: it is the frame's inside.
    int ViewportHeight() const { return isVisible() ? viewport()->height() : height() - 2 * frameWidth(); }
    // Sizing goes before the control's mouse-move forwarding, which takes every move.
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched != viewport()) return false;
        switch (e->type()) {
            case QEvent::MouseButtonPress: {
                auto* me = static_cast<QMouseEvent*>(e);
                int col = me->button() == Qt::LeftButton ? SizingColumnAt(me->position().toPoint()) : -1;
                if (col < 0) return false;
                sizingCol_ = col;
                sizingStartX_ = me->position().toPoint().x();
                sizingStartWidth_ = grid_->ColWidth(col);
                return true;
            }
            case QEvent::MouseMove: {
                QPoint p = static_cast<QMouseEvent*>(e)->position().toPoint();
                if (sizingCol_ >= 0)
                    SizeTo(p.x());
                else if (SizingColumnAt(p) >= 0)
                    viewport()->setCursor(Qt::SplitHCursor);
                else
                    viewport()->unsetCursor();
                return false;
            }
            case QEvent::MouseButtonRelease: {
                if (sizingCol_ < 0) return false;
                SizeTo(static_cast<QMouseEvent*>(e)->position().toPoint().x());
                sizingCol_ = -1;
                return true;
            }
            default:
                return false;
        }
    }

protected:
    // The vertical scroll bar counts top rows, not pixels, and the view itself is never offset:
    // Qt's own settings of the bar and of the offset are replaced at once.
    void updateGeometries() override {
        bool was = std::exchange(syncing_, true);
        QTableWidget::updateGeometries();
        syncing_ = was;
        // The viewport's height may have changed, and with it the last top row.
        if (!was) grid_->SetTopRow(grid_->TopRow());
    }
    void scrollContentsBy(int dx, int) override {
        int top = grid_->FixedRows() + verticalScrollBar()->value();
        if (!syncing_ && top != grid_->TopRow()) grid_->SetTopRow(top);
        QTableWidget::scrollContentsBy(dx, 0);
    }
    // The grid brings its current row into sight itself; Qt would scroll it by pixels, under the
    // fixed rows.
    void scrollTo(const QModelIndex&, ScrollHint) override {}
    void mouseReleaseEvent(QMouseEvent* e) override {
        QModelIndex idx = indexAt(e->position().toPoint());
        if (idx.isValid() && e->button() == Qt::LeftButton) grid_->UserClickRow(idx.row());
        e->accept();
    }
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }
    void keyPressEvent(QKeyEvent* e) override {
        switch (e->key()) {
            case Qt::Key_Up:
                grid_->UserMoveRow(-1);
                break;
            case Qt::Key_Down:
                grid_->UserMoveRow(1);
                break;
            case Qt::Key_PageUp:
                grid_->UserMoveRow(-grid_->VisibleRowCount());
                break;
            case Qt::Key_PageDown:
                grid_->UserMoveRow(grid_->VisibleRowCount());
                break;
            case Qt::Key_Home:
                grid_->UserMoveRow(-grid_->RowCount());
                break;
            case Qt::Key_End:
                grid_->UserMoveRow(grid_->RowCount());
                break;
            default:
                // Other keys would change the widget's cursor or selection behind the grid's back.
                // Tab is one of them: refused here, it goes on to the next control of the form,
                // as in a grid without goTabs.
                if (!e->text().isEmpty() && e->text().at(0).isPrint() &&
                    !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
                    keyboardSearch(e->text());
                else
                    e->ignore();
        }
    }
    // A typed text goes to the next row, after the current one and round, whose first cell begins
    // with it (letter case aside). Each key searches alone: a search that gathered keys within a
    // time window would depend on how fast they came.
    void keyboardSearch(const QString& text) override {
        int rows = grid_->RowCount();
        for (int i = 1; i < rows; ++i) {
            int r = (grid_->Row() + i) % rows;
            if (r >= grid_->FixedRows() &&
                QString::fromLocal8Bit(grid_->Cell(0, r).c_str()).startsWith(text, Qt::CaseInsensitive)) {
                grid_->UserMoveRow(r - grid_->Row());
                return;
            }
        }
    }

private:
    void SyncScrollBar() {
        bool was = std::exchange(syncing_, true);
        QScrollBar* bar = verticalScrollBar();
        int fixed = grid_->FixedRows();
        bar->setRange(0, LastTopRow(*grid_) - fixed);
        bar->setPageStep(grid_->VisibleRowCount());
        bar->setSingleStep(1);
        bar->setValue(grid_->TopRow() - fixed);
        verticalHeader()->setOffset(0);
        syncing_ = was;
    }
    // The column whose right border lies under p in a fixed row, or -1. Of two borders within
    // reach the right one wins, so a column sized down to nothing can be widened again.
    int SizingColumnAt(QPoint p) const {
        if (!(grid_->Options() & goColSizing)) return -1;
        int row = rowAt(p.y());
        if (row < 0 || row >= grid_->FixedRows()) return -1;
        for (int c = grid_->ColCount() - 1; c >= 0; --c) {
            // Qt draws a cell's grid line on its last pixel.
            int line = columnViewportPosition(c) + columnWidth(c) - 1;
            if (std::abs(p.x() - line) <= kSizingReach) return c;
        }
        return -1;
    }
    void SizeTo(int x) { grid_->SetColWidth(sizingCol_, sizingStartWidth_ + x - sizingStartX_); }

    static constexpr int kSizingReach = 2;
    TStringGrid* grid_;
    int sizingCol_ = -1;
    int sizingStartX_ = 0;
    int sizingStartWidth_ = 0;
    int shownTop_ = 0;
    bool syncing_ = false;
};

GridWidget* View(const TStringGrid* g) { return static_cast<GridWidget*>(g->Widget()); }

}  // namespace

TStringGrid::TStringGrid(TComponent* AOwner) : TWinControl(AOwner) {
    auto* w = new GridWidget(this);
    AttachWidget(w);
    // Installed after the control's own filter, so it sees the viewport's mouse events first.
    w->viewport()->installEventFilter(w);
    colWidths_.assign(static_cast<size_t>(colCount_), 64);
    cells_.assign(5, std::vector<String>(static_cast<size_t>(colCount_)));
    Refresh();
}

void TStringGrid::SetColCount(int n) {
    colCount_ = std::max(1, n);
    colWidths_.resize(static_cast<size_t>(colCount_), 64);
    for (auto& r : cells_) r.resize(static_cast<size_t>(colCount_));
    Refresh();
}

// A grid keeps at least one row that can be current: fewer rows than fixed rows plus one take the
// fixed rows down with them, and the header becomes an ordinary row.
void TStringGrid::SetRowCount(int n) {
    n = std::max(1, n);
    if (n < rowCount_ || cells_.size() < static_cast<size_t>(n))
        cells_.resize(static_cast<size_t>(n), std::vector<String>(static_cast<size_t>(colCount_)));
    int oldFixed = fixedRows_, oldRow = row_;
    int unchanged = std::min(rowCount_, n);
    rowCount_ = n;
    if (fixedRows_ >= n) fixedRows_ = n - 1;
    if (row_ >= n) row_ = n - 1;
    if (row_ < fixedRows_) row_ = fixedRows_;
    // A list filled row by row would otherwise redraw every row at each new one.
    Refresh(fixedRows_ == oldFixed ? unchanged : 0);
    if (row_ != oldRow) ScrollInView();
}

void TStringGrid::SetFixedRows(int n) {
    if (n >= RowCount()) throw Exception("Fixed row count must be less than row count");
    fixedRows_ = std::max(0, n);
    if (row_ < fixedRows_) row_ = fixedRows_;
    Refresh();
    ScrollInView();
}

void TStringGrid::SetRow(int r) {
    if (r < fixedRows_ || r >= RowCount()) throw Exception("Grid index out of range");
    row_ = r;
    Refresh();
    ScrollInView();
}

void TStringGrid::SetTopRow(int r) {
    topRow_ = std::clamp(r, fixedRows_, LastTopRow(*this));
    if (auto* t = View(this)) t->ShowTopRow();
}

void TStringGrid::ScrollInView() {
    if (row_ < topRow_)
        SetTopRow(row_);
    else if (row_ >= topRow_ + VisibleRowCount())
        SetTopRow(row_ - VisibleRowCount() + 1);
}

String TStringGrid::Cell(int col, int row) const {
    if (col < 0 || col >= colCount_ || row < 0 || static_cast<size_t>(row) >= cells_.size()) return {};
    return cells_[static_cast<size_t>(row)][static_cast<size_t>(col)];
}

void TStringGrid::SetCell(int col, int row, const String& s) {
    if (col < 0 || col >= colCount_ || row < 0) throw Exception("Grid index out of range");
    if (static_cast<size_t>(row) >= cells_.size())
        cells_.resize(static_cast<size_t>(row) + 1, std::vector<String>(static_cast<size_t>(colCount_)));
    cells_[static_cast<size_t>(row)][static_cast<size_t>(col)] = s;
    if (!updating_ && row < rowCount_) RefreshCell(col, row);
}

void TStringGrid::RefreshCell(int col, int row) {
    auto* t = static_cast<QTableWidget*>(Widget());
    if (t == nullptr) return;
    if (auto* item = t->item(row, col))
        item->setText(
            QString::fromLocal8Bit(cells_[static_cast<size_t>(row)][static_cast<size_t>(col)].c_str()));
    else
        Refresh();
}

// Every row has the grid's row height, the fixed rows too.
int TStringGrid::VisibleRowCount() const {
    const GridWidget* t = View(this);
    if (t == nullptr) return 1;
    return std::max(1, t->ViewportHeight() / std::max(1, t->RowHeight(defaultRowHeight_)) - fixedRows_);
}

// The width kept is the one drawn: a border dragged back from below the narrowest width drawn
// moves at once.
void TStringGrid::SetColWidth(int col, int w) {
    int& width = colWidths_.at(static_cast<size_t>(col));
    if (auto* t = View(this)) {
        width = t->ColumnWidth(w);
        t->setColumnWidth(col, width);
    } else
        width = w;
}

int TStringGrid::ColWidth(int col) const { return colWidths_.at(static_cast<size_t>(col)); }

void TStringGrid::UserClickRow(int row) {
    if (row < fixedRows_ || row >= RowCount()) return;
    row_ = row;
    Refresh();
    ScrollInView();
    Click();
}

void TStringGrid::UserMoveRow(int delta) {
    int target = std::clamp(row_ + delta, fixedRows_, RowCount() - 1);
    if (target == row_) return;
    row_ = target;
    Refresh();
    ScrollInView();
    Click();
}

void TStringGrid::Refresh(int firstRow) {
    auto* t = static_cast<QTableWidget*>(Widget());
    if (t == nullptr) return;
    QSignalBlocker block(t);
    t->setColumnCount(colCount_);
    t->setRowCount(RowCount());
    for (int c = 0; c < colCount_; ++c) t->setColumnWidth(c, colWidths_[static_cast<size_t>(c)]);
    for (int r = firstRow; r < RowCount(); ++r) {
        t->setRowHeight(r, defaultRowHeight_);
        for (int c = 0; c < colCount_; ++c) {
            auto* item = t->item(r, c);
            if (item == nullptr) {
                item = new QTableWidgetItem;
                t->setItem(r, c, item);
            }
            item->setText(
                QString::fromLocal8Bit(cells_[static_cast<size_t>(r)][static_cast<size_t>(c)].c_str()));
            bool fixed = r < fixedRows_;
            item->setFlags(fixed ? Qt::ItemIsEnabled : (Qt::ItemIsEnabled | Qt::ItemIsSelectable));
            item->setBackground(fixed ? QApplication::palette().button() : QApplication::palette().base());
        }
    }
    t->clearSelection();
    if (row_ >= fixedRows_ && row_ < RowCount()) t->selectRow(row_);
    SetTopRow(topRow_);
}

bool TStringGrid::SetProperty(const String& name, const DfmValue& v, const TEventRoot& root) {
    if (name == "ColCount")
        SetColCount(v.AsInt());
    else if (name == "RowCount")
        SetRowCount(v.AsInt());
    else if (name == "FixedRows")
        SetFixedRows(v.AsInt());
    else if (name == "FixedCols")
        ;
    else if (name == "DefaultRowHeight") {
        defaultRowHeight_ = v.AsInt();
        Refresh();
    } else if (name == "ColWidths") {
        // "ColWidths = (133 132)" would not parse as strings; the form data gives them one by one.
        return false;
    } else if (name.rfind("ColWidths.", 0) == 0) {
        SetColWidth(std::stoi(name.substr(10)), v.AsInt());
    } else if (name == "Options") {
        static const std::pair<const char*, TGridOption> kNames[] = {
            {"goFixedVertLine", goFixedVertLine}, {"goFixedHorzLine", goFixedHorzLine},
            {"goVertLine", goVertLine},           {"goHorzLine", goHorzLine},
            {"goRangeSelect", goRangeSelect},     {"goColSizing", goColSizing},
            {"goRowSelect", goRowSelect}};
        TGridOptions o = 0;
        for (const auto& [n, bit] : kNames)
            if (v.Has(n)) o |= bit;
        SetOptions(o);
    } else if (name == "ScrollBars" || name == "DefaultColWidth")
        ;
    else
        return TWinControl::SetProperty(name, v, root);
    return true;
}
