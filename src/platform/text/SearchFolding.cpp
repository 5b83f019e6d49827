#include "platform/text/SearchFolding.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
        const bool quick = U_SUCCESS(status) && nfd;
        std::u16string one;
        for (uint32_t c = 0; c < 0x10000; ++c) {
            start_[c] = uint32_t(data_.size());
            if (c >= 0xD800 && c <= 0xDFFF) {
                data_.push_back(char16_t(c));  // a surrogate half stands for itself
            } else if (quick && nfd->isInert(UChar32(c)) && !u_hasBinaryProperty(UChar32(c), UCHAR_CHANGES_WHEN_CASEFOLDED) &&
                       u_charType(UChar32(c)) != U_NON_SPACING_MARK) {
                // Neither decomposition nor case folding changes it: it folds to itself. Most
                // code points are such, and this spares the first search their folding.
                data_.push_back(char16_t(c));
                if (c != 0) single_[c] = char16_t(c);
            } else {
                one.clear();
                foldCodePoint(UChar32(c), one);
                data_.insert(data_.end(), one.begin(), one.end());
                longest_ = std::max(longest_, qsizetype(one.size()));
                if (one.size() == 1 && one[0] != 0) single_[c] = one[0];
            }
        }
        start_[0x10000] = uint32_t(data_.size());
    }
    // Writes the folding of c at out; returns the end.
    char16_t* write(char16_t c, char16_t* out) const {
        for (uint32_t k = start_[c], e = start_[c + 1u]; k < e; ++k) *out++ = data_[k];
        return out;
    }
    // The one unit that c folds to, or 0 when it folds to none or several, or is a
    // surrogate half (what write() tells).
    char16_t single(char16_t c) const { return single_[c]; }
    // The most code units one code point folds to.
    qsizetype longest() const { return std::max<qsizetype>(longest_, 8); }

private:
    std::vector<char16_t> data_;
    std::array<uint32_t, 0x10001> start_{};
    std::array<char16_t, 0x10000> single_{};
    qsizetype longest_ = 1;
};

const BmpTable& bmpTable() {
    static const BmpTable table;
    return table;
}

struct Folded {
    qsizetype next;  // the next unit to fold
    char16_t* end;   // past what was written
};

// Folds the surrogate half at i (with the low half after it when the two make a pair) to w.
// Rare: kept out of the loop below.
[[gnu::noinline]] Folded foldSurrogate(const char16_t* src, qsizetype i, qsizetype size, char16_t* w) {
    const char16_t c = src[i];
    if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(src[i + 1])) {
        std::u16string pair;
        foldCodePoint(UChar32(QChar::surrogateToUcs4(c, src[i + 1])), pair);
        for (char16_t u : pair) *w++ = u;
        return {i + 2, w};
    }
    return {i + 1, bmpTable().write(c, w)};
}

// Folds the 16 units at src to w when each folds to one unit; false when one does not.
// Every unit is lowered as ASCII at once, then the few others are looked up.
bool foldBlockOfSingles(const char16_t* src, char16_t* w, const BmpTable& table) {
#if defined(__SSE2__)
    const __m128i a = _mm_set1_epi16(u'A'), bias = _mm_set1_epi16(short(0x8000));
    const __m128i belowLetters = _mm_set1_epi16(short(0x8000 + 26)), toLower = _mm_set1_epi16(32);
    const __m128i highBits = _mm_set1_epi16(short(0xFF80)), zero = _mm_setzero_si128();
    unsigned others = 0;  // two bits for each unit of 0x80 or above
    for (int half = 0; half < 2; ++half) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 8 * half));
        // x - 'A' < 26, unsigned, through the signed compare SSE2 has.
        const __m128i letter = _mm_cmplt_epi16(_mm_xor_si128(_mm_sub_epi16(x, a), bias), belowLetters);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w + 8 * half), _mm_add_epi16(x, _mm_and_si128(letter, toLower)));
        const unsigned plain = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(x, highBits), zero)));
        others |= (~plain & 0xFFFFu) << (16 * half);
    }
    for (; others; others &= others - 1) {
        const int k = std::countr_zero(others) / 2;
        others &= ~(3u << (2 * k));
        const char16_t u = table.single(src[k]);
        if (!u) return false;
        w[k] = u;
    }
    return true;
#else
    for (int k = 0; k < 16; ++k) {
        const char16_t u = table.single(src[k]);
        if (!u) return false;
        w[k] = u;
    }
    return true;
#endif
}

// The most code units that folding text[from, to) can write.
qsizetype foldedCapacity(qsizetype from, qsizetype to) { return (to - from + 1) * bmpTable().longest(); }

// Folds text[from, to) to out, which has room for foldedCapacity(from, to) units; returns
// where it stopped (never inside a surrogate pair) and moves out past what it wrote.
qsizetype foldInto(QStringView text, qsizetype from, qsizetype to, char16_t*& out) {
    const BmpTable& table = bmpTable();
    const char16_t* src = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype size = text.size();
    char16_t* w = out;
    qsizetype i = from;
    while (i < to) {
        const qsizetype end = std::min(to, i + 16);
        // Most blocks of 16, plain ASCII or accented letters, fold unit for unit.
        if (end - i == 16 && foldBlockOfSingles(src + i, w, table)) {
            w += 16;
            i += 16;
            continue;
        }
        while (i < end) {
            const char16_t c = src[i];
            if (const char16_t u = table.single(c)) {
                *w++ = u;
                ++i;
            } else if (!QChar::isSurrogate(c)) {
                w = table.write(c, w);  // none, or several (a Hangul syllable's letters)
                ++i;
            } else {
                const Folded f = foldSurrogate(src, i, size, w);
                i = f.next;
                w = f.end;
            }
        }
    }
    out = w;
    return i;
}

// Whether needle occurs in [h, h + size). Eight positions at a time are tried for the
// needle's first and last unit together, so a common first letter ("t", "e") does not make
// every one of its places a candidate; the rest is compared only where both fit.
bool findIn(const char16_t* h, qsizetype size, QStringView needle) {
    const char16_t* n = reinterpret_cast<const char16_t*>(needle.utf16());
    const qsizetype m = needle.size();
    const qsizetype last = size - m;  // the last place the needle can start
    qsizetype i = 0;
#if defined(__SSE2__)
    if (m > 1) {
        const __m128i first = _mm_set1_epi16(short(n[0])), end = _mm_set1_epi16(short(n[m - 1]));
        for (; i + 7 <= last; i += 8) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + m - 1));
            auto both = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi16(a, first), _mm_cmpeq_epi16(b, end))));
            for (; both; both &= both - 1) {
                const int k = std::countr_zero(both) / 2;
                both &= ~(3u << (2 * k));
                if (std::equal(n + 1, n + m - 1, h + i + k + 1)) return true;
            }
        }
    }
#endif
    // A one-unit needle, and the places the loop above leaves: the first unit found by a
    // vectorised scan, then the rest compared.
    for (; i <= last;) {
        const qsizetype at = QStringView(h + i, last - i + 1).indexOf(QChar(n[0]));
        if (at < 0) return false;
        i += at;
        if (std::equal(n + 1, n + m, h + i + 1)) return true;
        ++i;
    }
    return false;
}

}  // namespace

QString fold(QStringView text) {
    QString out(foldedCapacity(0, text.size()), Qt::Uninitialized);
    char16_t* const begin = reinterpret_cast<char16_t*>(out.data());
    char16_t* w = begin;
    foldInto(text, 0, text.size(), w);
    out.truncate(w - begin);
    return out;
}

bool containsFolded(QStringView text, QStringView foldedQuery) {
    if (foldedQuery.isEmpty()) return true;
    // Folded a piece at a time, so a hit stops early and the buffer stays small; the last
    // query-length-minus-one folded units carry over to catch a match across pieces. The
    // buffer is the thread's own and kept: a fresh one for every field of every recording
    // cost more than the folding.
    constexpr qsizetype piece = 16384;
    const qsizetype keep = foldedQuery.size() - 1;
    thread_local std::vector<char16_t> buffer;
    const auto needed = size_t(keep + foldedCapacity(0, piece));
    if (buffer.size() < needed) buffer.resize(needed);
    char16_t* const begin = buffer.data();
    char16_t* w = begin;
    for (qsizetype i = 0; i < text.size();) {
        i = foldInto(text, i, std::min(text.size(), i + piece), w);
        const qsizetype folded = w - begin;
        if (findIn(begin, folded, foldedQuery)) return true;
        const qsizetype carried = std::min(folded, keep);
        std::copy(w - carried, w, begin);
        w = begin + carried;
    }
    return false;
}

}  // namespace mb::SearchFolding
