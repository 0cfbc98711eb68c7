#include "vcl/memo_view.h"

#include <QEvent>
#include <QPainter>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace vcl {

namespace {

constexpr int kMargin = 4;  // between the frame and the text, as a plain text editor keeps it

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }
bool IsBlank(char32_t c) { return c == ' ' || c == '\t'; }

// Whether the bytes are valid UTF-8 (shortest forms only, no surrogates, nothing above
// U+10FFFF). Runs of ASCII are passed over 32 bytes at a time.
bool IsUtf8(const std::string& s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        if (i + 32 <= n) {
            std::uint64_t w[4];
            std::memcpy(w, p + i, sizeof w);
            if (((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ULL) == 0) {
                i += 32;
                continue;
            }
        }
        unsigned char c = p[i];
        size_t len;
        std::uint32_t min, cp;
        if (c < 0x80) {
            ++i;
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
    }
    return true;
}

// Whether n bytes are all printable ASCII or blanks (' '), 8 bytes at a time.
bool IsPlainAscii(const unsigned char* p, size_t n) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, sizeof w);
        // A byte below 0x20, or above 0x7E, sets its top bit in one of the two.
        if ((((w - 0x20 * kOnes) & ~w) | ((w + kOnes) | w)) & kHigh) return false;
    }
    for (; i < n; ++i)
        if (p[i] < 0x20 || p[i] > 0x7E) return false;
    return true;
}

}  // namespace

// Advance widths of the characters of a font. The font is asked once for each character, as one
// question costs more than wrapping a long row: for those up to U+00FF, which fill nearly every
// line, at the start, for the others when first met.
class CharWidths {
public:
    explicit CharWidths(const QFont& font) : fm_(font) {
        for (char16_t c = 0; c < latin1_.size(); ++c) latin1_[c] = fm_.horizontalAdvance(QChar(c));
        fixed_ = latin1_[' '];
        for (char16_t c = ' '; c <= 0x7E; ++c)
            if (latin1_[c] != fixed_) fixed_ = 0;
        // Tab stops every 32 dialog units: 8 average character widths, the average taken over the
        // 52 letters a-z and A-Z as dialog units are. Not the font's stored average width: the
        // Liberation fonts match the advances of the fonts they stand for, not that stored value.
        int letters = 0;
        for (char16_t c = 'a'; c <= 'z'; ++c) letters += latin1_[c] + latin1_[c - 'a' + 'A'];
        tab_ = std::max(1, 8 * ((letters + 26) / 52));
    }
    int Of(char32_t c) { return c < latin1_.size() ? latin1_[c] : Other(c); }
    // Where a row that reaches x ends once c is added to it: a tab reaches the next stop.
    long long After(long long x, char32_t c) { return c == '\t' ? (x / tab_ + 1) * tab_ : x + Of(c); }
    // The one width of every printable ASCII character and the blank in a fixed-pitch font, else 0.
    int Fixed() const { return fixed_; }

private:
    int Other(char32_t c) {
        auto [it, added] = other_.try_emplace(c, 0);
        if (added) it->second = fm_.horizontalAdvance(QString::fromUcs4(&c, 1));
        return it->second;
    }
    const QFontMetrics fm_;
    std::array<int, 256> latin1_;
    std::unordered_map<char32_t, int> other_;
    int fixed_ = 0;
    int tab_ = 1;
};

namespace {

// The character at byte i of a line, and its length in bytes.
char32_t CharAt(const unsigned char* p, size_t i, bool utf8, size_t& len) {
    char32_t c = p[i];
    len = 1;
    if (utf8 && c >= 0x80) {
        len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        c &= 0x7Fu >> len;
        for (size_t k = 1; k < len; ++k) c = c << 6 | (p[i + k] & 0x3F);
    }
    return c;
}

// Where the row of a line that begins at byte start ends and the next row begins: after the last
// blank before the first character that would pass the width, blanks hanging past the edge; in a
// word wider than a row, before that character. A row is measured from its start alone, and only
// the word that moves on to the next row is measured again, so a line costs time linear in its
// length.
size_t NextRow(const std::string& s, bool utf8, size_t start, int width, CharWidths& widths) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    if (const int pitch = widths.Fixed(); pitch > 0) {
        // Plain ASCII in a fixed-pitch font, the preview's usual text: the character that does not
        // fit is known, and only the last blank before it is sought.
        const size_t over = std::min(n, start + std::max(1, width / pitch));
        if (IsPlainAscii(p + start, std::min(n, over + 1) - start)) {
            if (over == n) return n;
            if (p[over] == ' ') {
                size_t i = over;
                while (i < n && IsBlank(p[i])) ++i;
                return i;
            }
            const void* blank = memrchr(p + start, ' ', over - start);
            return blank != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(blank) - p) + 1
                                    : over;
        }
    }
    size_t wordStart = start;  // after the row's last blank
    long long x = 0;           // width of the row up to i
    for (size_t i = start; i < n;) {
        size_t len;
        const char32_t c = CharAt(p, i, utf8, len);
        const long long after = widths.After(x, c);
        if (IsBlank(c)) {
            wordStart = i + len;
        } else if (after > width && i > start) {
            return wordStart > start ? wordStart : i;
        }
        x = after;
        i += len;
    }
    return n;
}

}  // namespace

MemoView::MemoView(const std::vector<std::string>& lines) : lines_(lines) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

MemoView::~MemoView() = default;

void MemoView::Appended(int first) {
    for (size_t i = static_cast<size_t>(first); i < lines_.size(); ++i) utf8_.push_back(IsUtf8(lines_[i]));
    Changed();
}

void MemoView::Reset() {
    utf8_.clear();
    Appended(0);
}

void MemoView::Changed() {
    laidOut_ = false;
    viewport()->update();
}

QString MemoView::LineText(int i) const { return Text(i, 0, lines_.at(static_cast<size_t>(i)).size()); }

QString MemoView::Text(int i, size_t begin, size_t end) const {
    const char* s = lines_.at(static_cast<size_t>(i)).data() + begin;
    const auto n = static_cast<qsizetype>(end - begin);
    return utf8_.at(static_cast<size_t>(i)) ? QString::fromUtf8(s, n) : QString::fromLatin1(s, n);
}

void MemoView::Layout() {
    laidOut_ = true;
    rows_.clear();
    QFontMetrics fm(font());
    const size_t inSight = static_cast<size_t>(
        std::max(1, (viewport()->height() - 2 * kMargin) / std::max(1, fm.lineSpacing())));
    const int width = std::max(1, viewport()->width() - 2 * kMargin);
    if (!widths_) widths_ = std::make_unique<CharWidths>(font());
    // Passes each row of line i to add until it returns false. A row is drawn without the blanks
    // that hang past its end.
    auto wrap = [&](int i, auto add) {
        const std::string& s = lines_[static_cast<size_t>(i)];
        for (size_t begin = 0, next;; begin = next) {
            next = NextRow(s, utf8_[static_cast<size_t>(i)], begin, width, *widths_);
            size_t end = next;
            while (end > begin && IsBlank(static_cast<unsigned char>(s[end - 1]))) --end;
            if (!add(Row{i, begin, end}) || next == s.size()) return;
        }
    };
    // From the first line until the rows fill the view and one more: whether the text fits.
    for (int i = 0; i < LineCount() && rows_.size() <= inSight; ++i)
        wrap(i, [&](const Row& r) {
            rows_.push_back(r);
            return rows_.size() <= inSight;
        });
    if (rows_.size() <= inSight) return;
    // It does not: the last line's last row is the bottom row, and the lines above it fill the view
    // upwards. A line's rows follow from its beginning, so each line in sight is wrapped whole.
    rows_.clear();
    std::vector<Row> line;
    for (int i = LineCount() - 1; i >= 0 && rows_.size() < inSight; --i) {
        line.clear();
        wrap(i, [&](const Row& r) {
            line.push_back(r);
            return true;
        });
        const size_t take = std::min(line.size(), inSight - rows_.size());
        rows_.insert(rows_.end(), line.rbegin(), line.rbegin() + static_cast<std::ptrdiff_t>(take));
    }
    std::reverse(rows_.begin(), rows_.end());
}

std::vector<QString> MemoView::Rows() {
    if (!laidOut_) Layout();
    std::vector<QString> out;
    for (const Row& r : rows_) out.push_back(Text(r.line, r.begin, r.end));
    return out;
}

void MemoView::paintEvent(QPaintEvent*) {
    if (!laidOut_) Layout();
    QPainter painter(viewport());
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    QFontMetrics fm(font());
    int top = kMargin;
    for (const Row& r : rows_) {
        DrawRow(painter, r, top + fm.ascent());
        top += std::max(1, fm.lineSpacing());
    }
}

// Each run of text between tabs is drawn where the wrap measured it to begin, so that a row drawn
// ends where the wrap measured it to end: the painter's own tab stops are not the memo's.
void MemoView::DrawRow(QPainter& painter, const Row& r, int baseline) const {
    const std::string& s = lines_[static_cast<size_t>(r.line)];
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    if (std::memchr(p + r.begin, '\t', r.end - r.begin) == nullptr) {
        painter.drawText(kMargin, baseline, Text(r.line, r.begin, r.end));
        return;
    }
    const bool utf8 = utf8_[static_cast<size_t>(r.line)];
    long long x = 0, runX = 0;
    size_t run = r.begin;
    for (size_t i = r.begin, len; i < r.end; i += len) {
        const char32_t c = CharAt(p, i, utf8, len);
        x = widths_->After(x, c);
        if (c != '\t') continue;
        painter.drawText(QPointF(static_cast<qreal>(kMargin + runX), baseline), Text(r.line, run, i));
        run = i + len;
        runX = x;
    }
    painter.drawText(QPointF(static_cast<qreal>(kMargin + runX), baseline), Text(r.line, run, r.end));
}

void MemoView::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    Changed();
}

void MemoView::changeEvent(QEvent* e) {
    QAbstractScrollArea::changeEvent(e);
    if (e->type() == QEvent::FontChange) {
        widths_.reset();
        Changed();
    }
}

}  // namespace vcl
