#include "vcl/memo_view.h"

#include <QEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vcl {

namespace {

constexpr int kMargin = 4;  // between the frame and the text, as a plain text editor keeps it

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Whether the bytes are valid UTF-8 (shortest forms only, no surrogates, nothing above
// U+10FFFF); chars counts the characters. Runs of ASCII are passed over 32 bytes at a time.
bool CheckUtf8(const std::string& s, int& chars) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    size_t count = 0;
    while (i < n) {
        if (i + 32 <= n) {
            std::uint64_t w[4];
            std::memcpy(w, p + i, sizeof w);
            if (((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ULL) == 0) {
                i += 32;
                count += 32;
                continue;
            }
        }
        unsigned char c = p[i];
        size_t len;
        std::uint32_t min, cp;
        if (c < 0x80) {
            ++i;
            ++count;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2, min = 0x80, cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3, min = 0x800, cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4, min = 0x10000, cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            if (!IsContinuation(p[i + k])) return false;
            cp = cp << 6 | (p[i + k] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
        ++count;
    }
    chars = static_cast<int>(std::min<size_t>(count, INT32_MAX));
    return true;
}

}  // namespace

MemoView::MemoView(const std::vector<std::string>& lines) : lines_(lines) {}

void MemoView::Appended(int first) {
    for (size_t i = static_cast<size_t>(first); i < lines_.size(); ++i) {
        const std::string& s = lines_[i];
        LineInfo info{false, static_cast<int>(std::min<size_t>(s.size(), INT32_MAX))};
        info.utf8 = CheckUtf8(s, info.chars);
        widest_ = std::max(widest_, info.chars);
        info_.push_back(info);
    }
    UpdateScrollBars();
    viewport()->update();
}

void MemoView::Reset() {
    info_.clear();
    widest_ = 0;
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    Appended(0);
}

QString MemoView::LineText(int i) const { return Text(i, 0, info_.at(static_cast<size_t>(i)).chars); }

QString MemoView::Text(int i, int first, int count) const {
    const std::string& s = lines_.at(static_cast<size_t>(i));
    const LineInfo& info = info_.at(static_cast<size_t>(i));
    first = std::clamp(first, 0, info.chars);
    count = std::clamp(count, 0, info.chars - first);
    if (!info.utf8) return QString::fromLatin1(s.data() + first, count);
    // The byte where character `chars` begins, from byte `from` at character 0.
    auto skip = [&s](size_t from, int chars) {
        size_t b = from;
        for (int c = 0; c < chars && b < s.size(); ++c) do
                ++b;
            while (b < s.size() && IsContinuation(static_cast<unsigned char>(s[b])));
        return b;
    };
    size_t begin = skip(0, first);
    size_t end = skip(begin, count);
    return QString::fromUtf8(s.data() + begin, static_cast<qsizetype>(end - begin));
}

void MemoView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    QFontMetrics fm(font());
    const int lineHeight = std::max(1, fm.lineSpacing());
    const int charWidth = std::max(1, fm.horizontalAdvance(QLatin1Char('0')));
    const int offset = horizontalScrollBar()->value();
    const int firstChar = offset / charWidth;
    const int x = kMargin - (offset - firstChar * charWidth);
    // No character is narrower than a pixel: this many fill the width whatever the font.
    const int visibleChars = viewport()->width() + 2;
    int top = kMargin;
    for (int i = verticalScrollBar()->value(); i < LineCount() && top < viewport()->height(); ++i) {
        painter.drawText(x, top + fm.ascent(), Text(i, firstChar, visibleChars));
        top += lineHeight;
    }
}

void MemoView::UpdateScrollBars() {
    QFontMetrics fm(font());
    const int lineHeight = std::max(1, fm.lineSpacing());
    const int rows = std::max(1, (viewport()->height() - 2 * kMargin) / lineHeight);
    verticalScrollBar()->setPageStep(rows);
    verticalScrollBar()->setRange(0, std::max(0, LineCount() - rows));
    const int charWidth = std::max(1, fm.horizontalAdvance(QLatin1Char('0')));
    const long long width = static_cast<long long>(widest_) * charWidth + 2 * kMargin;
    horizontalScrollBar()->setSingleStep(charWidth);
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setRange(
        0, static_cast<int>(std::clamp<long long>(width - viewport()->width(), 0, INT32_MAX)));
}

void MemoView::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    UpdateScrollBars();
}

void MemoView::changeEvent(QEvent* e) {
    QAbstractScrollArea::changeEvent(e);
    if (e->type() == QEvent::FontChange) UpdateScrollBars();
}

void MemoView::scrollContentsBy(int, int) { viewport()->update(); }

}  // namespace vcl
