#include "platform/text/SearchFolding.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace mb::SearchFolding {

namespace {

// The folded form of one code point: decomposed, case-folded, decomposed again (folding can
// yield characters that decompose), non-spacing marks dropped. Folding character by
// character gives the whole text's folding, since case folding has no context and the
// marks whose order decomposition would fix are the ones removed.
void foldCodePoint(UChar32 c, std::u16string& out) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString s(c);
    if (U_SUCCESS(status) && nfd) s = nfd->normalize(s, status);
    s.foldCase(U_FOLD_CASE_DEFAULT);
    if (U_SUCCESS(status) && nfd) s = nfd->normalize(s, status);
    if (U_FAILURE(status)) s = icu::UnicodeString(c).foldCase(U_FOLD_CASE_DEFAULT);
    for (int32_t i = 0; i < s.length();) {
        const UChar32 d = s.char32At(i);
        i += U16_LENGTH(d);
        if (u_charType(d) == U_NON_SPACING_MARK) continue;
        if (U_IS_BMP(d)) {
            out.push_back(char16_t(d));
        } else {
            out.push_back(char16_t(U16_LEAD(d)));
            out.push_back(char16_t(U16_TRAIL(d)));
        }
    }
}

// The folding of every BMP code unit, computed once: search folds tens of millions of
// characters per keystroke, so each must be a table look-up.
class BmpTable {
public:
    BmpTable() {
        std::u16string one;
        for (uint32_t c = 0; c < 0x10000; ++c) {
            start_[c] = uint32_t(data_.size());
            if (c >= 0xD800 && c <= 0xDFFF) {
                data_.push_back(char16_t(c));  // a surrogate half stands for itself
            } else {
                one.clear();
                foldCodePoint(UChar32(c), one);
                data_.insert(data_.end(), one.begin(), one.end());
                longest_ = std::max(longest_, qsizetype(one.size()));
            }
        }
        start_[0x10000] = uint32_t(data_.size());
    }
    // Writes the folding of c at out; returns the end.
    char16_t* write(char16_t c, char16_t* out) const {
        for (uint32_t k = start_[c], e = start_[c + 1u]; k < e; ++k) *out++ = data_[k];
        return out;
    }
    // The most code units one code point folds to.
    qsizetype longest() const { return std::max<qsizetype>(longest_, 8); }

private:
    std::vector<char16_t> data_;
    std::array<uint32_t, 0x10001> start_{};
    qsizetype longest_ = 1;
};

const BmpTable& bmpTable() {
    static const BmpTable table;
    return table;
}

// Folds text[from, to) onto the end of out; returns where it stopped (never inside a
// surrogate pair).
qsizetype foldInto(QStringView text, qsizetype from, qsizetype to, QString& out) {
    const BmpTable& table = bmpTable();
    const qsizetype base = out.size();
    out.resize(base + (to - from + 1) * table.longest());
    char16_t* const begin = reinterpret_cast<char16_t*>(out.data());
    char16_t* w = begin + base;
    const char16_t* src = reinterpret_cast<const char16_t*>(text.utf16());
    qsizetype i = from;
    for (; i < to; ++i) {
        // Runs of plain ASCII, the bulk of most transcripts, are lowered 16 at a time
        // without branches, which the compiler turns into vector code.
        while (to - i >= 16) {
            char16_t any = 0;
            for (int k = 0; k < 16; ++k) any |= src[i + k];
            if (any >= 0x80) break;
            for (int k = 0; k < 16; ++k) {
                const char16_t a = src[i + k];
                w[k] = char16_t(a + (char16_t(a - u'A') < 26 ? 32 : 0));
            }
            w += 16;
            i += 16;
        }
        if (i >= to) break;
        const char16_t c = src[i];
        if (c < 0x80) {
            *w++ = (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
        } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(src[i + 1])) {
            std::u16string pair;
            foldCodePoint(UChar32(QChar::surrogateToUcs4(c, src[i + 1])), pair);
            for (char16_t u : pair) *w++ = u;
            ++i;
        } else {
            w = table.write(c, w);
        }
    }
    out.resize(w - begin);
    return i;
}

// The first unit found by a vectorised scan, then the rest compared.
bool findIn(const QString& haystack, QStringView needle) {
    const char16_t* h = reinterpret_cast<const char16_t*>(haystack.utf16());
    const char16_t* n = reinterpret_cast<const char16_t*>(needle.utf16());
    const qsizetype last = haystack.size() - needle.size();
    const char16_t first = n[0];
    for (qsizetype i = 0; i <= last;) {
        const qsizetype at = QStringView(h + i, last - i + 1).indexOf(QChar(first));
        if (at < 0) return false;
        i += at;
        if (std::equal(n + 1, n + needle.size(), h + i + 1)) return true;
        ++i;
    }
    return false;
}

}  // namespace

QString fold(QStringView text) {
    QString out;
    out.reserve(text.size());
    foldInto(text, 0, text.size(), out);
    return out;
}

bool containsFolded(QStringView text, QStringView foldedQuery) {
    if (foldedQuery.isEmpty()) return true;
    // Folded a piece at a time, so a hit stops early and the buffer stays small; the last
    // query-length-minus-one folded units carry over to catch a match across pieces.
    constexpr qsizetype piece = 16384;
    const qsizetype keep = foldedQuery.size() - 1;
    QString buffer;
    buffer.reserve(piece * 2 + keep);
    for (qsizetype i = 0; i < text.size();) {
        i = foldInto(text, i, std::min(text.size(), i + piece), buffer);
        if (findIn(buffer, foldedQuery)) return true;
        if (buffer.size() > keep) buffer.remove(0, buffer.size() - keep);
    }
    return false;
}

}  // namespace mb::SearchFolding
