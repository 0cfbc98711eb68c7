// The string grid as the update-file list uses it: the header row that turns ordinary when it is
// the only row, cells filled ahead of the row count, and OnClick only for the user's moves.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTableWidget>

#include "vcl/controls.h"
#include "vcl/forms.h"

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

}  // namespace
