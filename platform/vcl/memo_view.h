// The widget that shows a memo's lines, wrapped at its width at word boundaries, with no scroll
// bars; a tab reaches the next stop of every 8 average character widths, in the wrap and the
// drawing alike. The memo adds each line at its caret and keeps the caret in sight, so a text that
// does not fit rests with the end of its last line on the bottom row; a text that fits shows from
// its first line. Only the lines in sight are wrapped: from the first line until the view is full,
// and from the last line upwards when the text does not fit. Adding lines costs one pass over the
// text added and a repaint one pass over the lines in sight, so a preview of tens of thousands of
// lines or of a line of megabytes stays as quick as reading it. A line is shown as UTF-8, the text
// encoding of the system, when it is valid UTF-8; otherwise byte for byte, each byte the character
// of its value (Latin-1).
#pragma once
#include <QAbstractScrollArea>
#include <QString>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class QPainter;

namespace vcl {

class CharWidths;

class MemoView : public QAbstractScrollArea {
public:
    // lines: the memo's lines, owned by the memo and told of every change below.
    explicit MemoView(const std::vector<std::string>& lines);
    ~MemoView() override;

    // The lines from first to the end were added.
    void Appended(int first);
    // The lines changed otherwise.
    void Reset();

    // A whole line as the view shows it.
    QString LineText(int i) const;
    int LineCount() const { return static_cast<int>(utf8_.size()); }
    // The rows in sight, top to bottom, as the view draws them.
    std::vector<QString> Rows();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void changeEvent(QEvent* e) override;

private:
    // Bytes begin to end of one line.
    struct Row {
        int line;
        size_t begin, end;
    };
    QString Text(int i, size_t begin, size_t end) const;
    void DrawRow(QPainter& painter, const Row& r, int baseline) const;
    void Layout();
    void Changed();
    const std::vector<std::string>& lines_;
    std::vector<bool> utf8_;  // of each line: shown as UTF-8
    std::vector<Row> rows_;   // in sight, top to bottom
    bool laidOut_ = false;
    std::unique_ptr<CharWidths> widths_;  // of the font, asked for once
};

}  // namespace vcl
