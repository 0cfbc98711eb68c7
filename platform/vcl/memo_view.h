// The widget that shows a memo's lines. It draws only the lines the viewport shows, and of each
// only the characters that can fall inside it, so neither adding lines nor repainting costs more
// than the text added or the text visible: a preview of tens of thousands of lines or of a line
// of megabytes stays as quick as reading it. A line is shown as UTF-8, the text encoding of the
// system, when it is valid UTF-8; otherwise byte for byte, each byte the character of its value
// (Latin-1).
#pragma once
#include <QAbstractScrollArea>
#include <QString>
#include <string>
#include <vector>

namespace vcl {

class MemoView : public QAbstractScrollArea {
public:
    // lines: the memo's lines, owned by the memo and told of every change below.
    explicit MemoView(const std::vector<std::string>& lines);

    // The lines from first to the end were added.
    void Appended(int first);
    // The lines changed otherwise.
    void Reset();

    // A whole line as the view shows it.
    QString LineText(int i) const;
    int LineCount() const { return static_cast<int>(info_.size()); }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void changeEvent(QEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct LineInfo {
        bool utf8;
        int chars;
    };
    // count characters of line i from character first, as the view shows them.
    QString Text(int i, int first, int count) const;
    void UpdateScrollBars();
    const std::vector<std::string>& lines_;
    std::vector<LineInfo> info_;
    int widest_ = 0;  // characters of the longest line
};

}  // namespace vcl
