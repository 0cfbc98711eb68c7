// The string grid as the update-file list uses it: the header row that turns ordinary when it is
// the only row, cells filled ahead of the row count, OnClick for every move of the current row by
// the user and for no other, column borders dragged in the fixed row, and a long list scrolled
// under the header that stays at the top.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>
#include <QWheelEvent>

#include "vcl/forms.h"
#include "vcl/grids.h"

namespace {

class StringGrid : public testing::Test {
protected:
    static void SetUpTestSuite() { Application->Initialize(); }
    void SetUp() override {
        grid = new TStringGrid(nullptr);
        grid->SetBounds(0, 0, 341, 161);
        grid->SetColCount(2);
        grid->SetRowCount(2);
        grid->SetFixedRows(1);
        grid->SetCell(0, 0, "ZRB File");
        grid->SetCell(1, 0, "Date");
        grid->OnClick = [this](TObject*) { clicks.push_back(grid->Row()); };
    }
    void TearDown() override { delete grid; }

    // The rows the reload leaves: the header alone, then n listed rows filled as the search does.
    void Fill(int n) {
        grid->SetRowCount(1);
        for (int i = 1; i <= n; ++i) {
            grid->SetCell(0, i, "row" + std::to_string(i));
            grid->SetCell(1, i, "date");
            grid->SetRowCount(i + 1);
        }
        if (n > 0) grid->SetFixedRows(1);
    }
    void Key(int key) {
        QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(grid->Widget(), &e);
    }
    void ReleaseMouseOn(int row) {
        auto* table = static_cast<QTableWidget*>(grid->Widget());
        QPointF at = table->visualRect(table->model()->index(row, 0)).center();
        QMouseEvent press(QEvent::MouseButtonPress, at, table->viewport()->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, table->viewport()->mapToGlobal(at),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(table->viewport(), &press);
        QApplication::sendEvent(table->viewport(), &release);
    }

    QTableWidget* Table() const { return static_cast<QTableWidget*>(grid->Widget()); }
    // The row the widget highlights, or -1.
    int HighlightedRow() const {
        QList<QTableWidgetItem*> items = Table()->selectedItems();
        return items.isEmpty() ? -1 : items.front()->row();
    }
    // A point on the grid line right of column col, near the top of the grid, where the user sees
    // the fixed row.
    QPoint BorderOf(int col) const {
        QTableWidget* t = Table();
        return QPoint(t->columnViewportPosition(col) + t->columnWidth(col) - 1, 5);
    }
    // What the grid draws: the fixed row at its top, below it a row from its top edge (none cut),
    // the current row whole in sight, and below the fixed row only rows from the top row on.
    void ExpectFixedRowAtTopAndCurrentRowWhole() const {
        // The view lays itself out again on its own timers, as it does between the user's inputs.
        QCoreApplication::processEvents();
        QTableWidget* t = Table();
        int fixedHeight = t->rowHeight(0);
        EXPECT_EQ(t->rowAt(0), 0);
        EXPECT_EQ(t->rowViewportPosition(0), 0);
        int below = t->rowAt(fixedHeight);
        EXPECT_EQ(below, grid->TopRow());
        EXPECT_EQ(t->rowViewportPosition(below), fixedHeight) << "a row cut at the top";
        QRect current = t->visualRect(t->model()->index(grid->Row(), 0));
        EXPECT_GE(current.top(), fixedHeight) << "current row " << grid->Row() << " under the fixed row";
        EXPECT_LE(current.bottom(), t->viewport()->height() - 1) << "current row " << grid->Row() << " cut";
    }
    void Wheel(int notches) {
        QWidget* viewport = Table()->viewport();
        QPointF at(50, 50);
        QWheelEvent e(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &e);
    }
    // The user drags with the left button from one point to another of the grid's cells.
    void Drag(QPoint from, QPoint to) {
        QWidget* viewport = Table()->viewport();
        QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(viewport, (from + to) / 2);
        QTest::mouseMove(viewport, to);
        QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, to);
    }

    TStringGrid* grid = nullptr;
    std::vector<int> clicks;
};

TEST_F(StringGrid, RowCountOneMakesTheHeaderTheOrdinaryCurrentRow) {
    grid->SetRowCount(1);
    EXPECT_EQ(grid->FixedRows(), 0);
    EXPECT_EQ(grid->Row(), 0);
    EXPECT_EQ(grid->Cell(0, 0), "ZRB File") << "the header text stays";
    EXPECT_TRUE(clicks.empty());
}

TEST_F(StringGrid, CellsBelowTheLastRowAreKeptUntilTheRowCountShowsThem) {
    grid->SetRowCount(1);
    grid->SetCell(0, 1, "KM317_V0102.ZRB");
    EXPECT_EQ(grid->RowCount(), 1);
    EXPECT_EQ(grid->Cell(0, 1), "KM317_V0102.ZRB");
    grid->SetRowCount(2);
    EXPECT_EQ(grid->Cell(0, 1), "KM317_V0102.ZRB");
    EXPECT_EQ(static_cast<QTableWidget*>(grid->Widget())->item(1, 0)->text(), "KM317_V0102.ZRB");
    grid->SetRowCount(1);
    grid->SetRowCount(2);
    EXPECT_EQ(grid->Cell(0, 1), "") << "a row cut off loses its cells";
}

TEST_F(StringGrid, RestoringTheFixedRowMakesRowOneCurrentWithoutAClick) {
    Fill(3);
    EXPECT_EQ(grid->FixedRows(), 1);
    EXPECT_EQ(grid->Row(), 1);
    EXPECT_EQ(grid->RowCount(), 4);
    EXPECT_TRUE(clicks.empty());
}

TEST_F(StringGrid, ClickOnARowRaisesOnClickAndOnTheFixedHeaderNot) {
    Fill(3);
    grid->Widget()->show();
    ReleaseMouseOn(2);
    ReleaseMouseOn(2);
    ReleaseMouseOn(0);
    grid->UserClickRow(3);
    grid->UserClickRow(0);
    EXPECT_EQ(clicks, (std::vector<int>{2, 2, 3}));
}

TEST_F(StringGrid, TheHeaderAloneIsClickable) {
    Fill(0);
    grid->UserClickRow(0);
    EXPECT_EQ(clicks, (std::vector<int>{0}));
}

TEST_F(StringGrid, KeyboardMovesOfTheCurrentRowRaiseOnClick) {
    Fill(3);
    Key(Qt::Key_Down);
    Key(Qt::Key_Down);
    Key(Qt::Key_Down);  // already on the last row: no move, no click
    Key(Qt::Key_Up);
    Key(Qt::Key_Home);
    Key(Qt::Key_Up);  // the header is fixed: no move
    Key(Qt::Key_End);
    Key(Qt::Key_PageUp);
    EXPECT_EQ(clicks, (std::vector<int>{2, 3, 2, 1, 3, 1}));
}

// Type-to-search of the widget moves the current row as the arrow keys do: through OnClick.
TEST_F(StringGrid, TypedLettersMoveTheCurrentRowOnlyWithOnClick) {
    Fill(3);
    grid->SetCell(0, 1, "KM1");
    grid->SetCell(0, 2, "KM2");
    grid->SetCell(0, 3, "other");
    // Pressed again, the same letter goes on to the next row that begins with it.
    QTest::keyClick(grid->Widget(), Qt::Key_K, Qt::NoModifier);
    EXPECT_EQ(grid->Row(), 2);
    QTest::keyClick(grid->Widget(), Qt::Key_K, Qt::NoModifier);
    EXPECT_EQ(grid->Row(), 1);
    EXPECT_EQ(clicks, (std::vector<int>{2, 1}));
    EXPECT_EQ(HighlightedRow(), 1);
}

// The search passes over the fixed header ("ZRB File"): the current row stays.
TEST_F(StringGrid, TypedLetterOfTheFixedHeaderMovesNothing) {
    Fill(3);
    grid->UserClickRow(2);
    clicks.clear();
    QTest::keyClick(grid->Widget(), Qt::Key_Z, Qt::NoModifier);
    EXPECT_EQ(grid->Row(), 2);
    EXPECT_EQ(HighlightedRow(), 2);
    EXPECT_TRUE(clicks.empty());
}

// Keys that the widget would use to move its own cursor or selection change nothing.
TEST_F(StringGrid, OtherKeysLeaveTheCurrentRowAndItsHighlight) {
    Fill(3);
    grid->UserClickRow(2);
    clicks.clear();
    for (auto [key, mods] :
         std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>>{{Qt::Key_Tab, Qt::NoModifier},
                                                                {Qt::Key_Tab, Qt::NoModifier},
                                                                {Qt::Key_Right, Qt::NoModifier},
                                                                {Qt::Key_Space, Qt::ControlModifier},
                                                                {Qt::Key_A, Qt::ControlModifier},
                                                                {Qt::Key_Tab, Qt::ControlModifier}}) {
        QTest::keyClick(grid->Widget(), key, mods);
        EXPECT_EQ(grid->Row(), 2);
        EXPECT_EQ(Table()->currentRow(), 2);
        EXPECT_EQ(HighlightedRow(), 2);
    }
    EXPECT_TRUE(clicks.empty());
}

TEST_F(StringGrid, DraggingABorderInTheFixedRowSizesTheColumnToItsLeft) {
    grid->SetColWidth(0, 133);
    grid->SetColWidth(1, 132);
    grid->SetOptions(grid->Options() | goColSizing);
    Fill(3);
    grid->Widget()->show();
    Drag(BorderOf(0), BorderOf(0) + QPoint(30, 0));
    EXPECT_EQ(grid->ColWidth(0), 163);
    EXPECT_EQ(grid->ColWidth(1), 132);
    EXPECT_EQ(Table()->columnWidth(0), 163);
    // The right border of the last column, dragged over the cells below: narrower.
    Drag(BorderOf(1), BorderOf(1) + QPoint(-40, 50));
    EXPECT_EQ(grid->ColWidth(1), 92);
    EXPECT_EQ(Table()->columnWidth(1), 92);
    EXPECT_TRUE(clicks.empty()) << "a drag that ends over a row is no click";
}

TEST_F(StringGrid, BordersStayWithoutColumnSizingOrOutsideTheFixedRow) {
    grid->SetColWidth(0, 133);
    Fill(3);
    grid->Widget()->show();
    Drag(BorderOf(0), BorderOf(0) + QPoint(30, 0));
    EXPECT_EQ(grid->ColWidth(0), 133) << "without goColSizing";

    grid->SetOptions(grid->Options() | goColSizing);
    QPoint inRow2 = BorderOf(0) + QPoint(0, Table()->rowViewportPosition(2));
    Drag(inRow2, inRow2 + QPoint(30, 0));
    EXPECT_EQ(grid->ColWidth(0), 133) << "a border of an ordinary row";
    Drag(BorderOf(0) - QPoint(20, 0), BorderOf(0) + QPoint(10, 0));
    EXPECT_EQ(grid->ColWidth(0), 133) << "inside a cell of the fixed row";
}

// 40 rows in a grid that shows 5 whole rows under the header.
TEST_F(StringGrid, KeysKeepTheFixedRowAtTheTopAndTheCurrentRowWholeInSight) {
    Fill(40);
    grid->Widget()->show();
    ASSERT_EQ(grid->VisibleRowCount(), 5);
    ASSERT_EQ(grid->TopRow(), 1);
    const struct {
        int key, row, top;
    } steps[] = {
        {Qt::Key_End, 40, 36},    {Qt::Key_Home, 1, 1},   {Qt::Key_PageDown, 6, 2}, {Qt::Key_PageDown, 11, 7},
        {Qt::Key_Up, 10, 7},      {Qt::Key_PageUp, 5, 5}, {Qt::Key_Down, 6, 5},     {Qt::Key_End, 40, 36},
        {Qt::Key_PageUp, 35, 35}, {Qt::Key_Up, 34, 34},   {Qt::Key_Home, 1, 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE("key " + QKeySequence(step.key).toString().toStdString());
        Key(step.key);
        EXPECT_EQ(grid->Row(), step.row);
        EXPECT_EQ(grid->TopRow(), step.top);
        ExpectFixedRowAtTopAndCurrentRowWhole();
    }
}

// The wheel and the scroll bar scroll by whole rows under the fixed row and leave the current row;
// a row set by code, a click on a row cut at the bottom, and a new listing bring the current row
// into sight.
TEST_F(StringGrid, EveryScrollKeepsTheFixedRowAtTheTopAndScrollsWholeRows) {
    Fill(40);
    grid->Widget()->show();
    QTableWidget* t = Table();
    Wheel(-1);
    EXPECT_EQ(grid->TopRow(), 4) << "three rows a notch";
    EXPECT_EQ(t->rowAt(0), 0);
    EXPECT_EQ(t->rowViewportPosition(4), t->rowHeight(0));
    t->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(grid->TopRow(), 9);
    EXPECT_EQ(t->rowAt(0), 0);
    EXPECT_EQ(t->rowViewportPosition(9), t->rowHeight(0));
    t->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(grid->TopRow(), 36) << "the last rows fill the view";
    EXPECT_EQ(t->rowAt(0), 0);
    Wheel(1);
    Wheel(1);
    EXPECT_EQ(grid->TopRow(), 30);
    EXPECT_EQ(grid->Row(), 1) << "scrolling leaves the current row";
    EXPECT_TRUE(clicks.empty());

    grid->SetRow(20);
    ExpectFixedRowAtTopAndCurrentRowWhole();
    grid->SetRow(3);
    ExpectFixedRowAtTopAndCurrentRowWhole();
    // The row half shown below the last whole one.
    ReleaseMouseOn(grid->TopRow() + grid->VisibleRowCount());
    EXPECT_EQ(clicks, (std::vector<int>{8}));
    ExpectFixedRowAtTopAndCurrentRowWhole();
    Key(Qt::Key_End);
    Fill(40);
    EXPECT_EQ(grid->TopRow(), 1);
    ExpectFixedRowAtTopAndCurrentRowWhole();
}

TEST_F(StringGrid, ColumnsCanBeSizedInTheFixedRowWhateverIsScrolled) {
    grid->SetColWidth(0, 133);
    grid->SetOptions(grid->Options() | goColSizing);
    Fill(40);
    grid->Widget()->show();
    Key(Qt::Key_End);
    Drag(BorderOf(0), BorderOf(0) + QPoint(30, 0));
    EXPECT_EQ(grid->ColWidth(0), 163);
    Wheel(1);
    Drag(BorderOf(0), BorderOf(0) - QPoint(20, 0));
    EXPECT_EQ(grid->ColWidth(0), 143);
    EXPECT_EQ(grid->Row(), 40);
}

// Qt draws no column narrower than a width of its own; the grid keeps that width, so the border
// dragged back follows the pointer at once.
TEST_F(StringGrid, AColumnDraggedBelowTheNarrowestWidthDrawnKeepsThatWidth) {
    grid->SetColWidth(0, 133);
    grid->SetOptions(grid->Options() | goColSizing);
    Fill(3);
    grid->Widget()->show();
    Drag(BorderOf(0), QPoint(0, BorderOf(0).y()));
    int narrowest = Table()->columnWidth(0);
    ASSERT_GT(narrowest, 1);
    EXPECT_EQ(grid->ColWidth(0), narrowest);
    Drag(BorderOf(0), BorderOf(0) + QPoint(10, 0));
    EXPECT_EQ(grid->ColWidth(0), narrowest + 10);
    EXPECT_EQ(Table()->columnWidth(0), narrowest + 10);
}

}  // namespace
