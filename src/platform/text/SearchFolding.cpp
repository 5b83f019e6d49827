#include "platform/text/SearchFolding.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace mb::SearchFolding {

namespace {

bool isAscii(QStringView text) {
    for (QChar c : text)
        if (c.unicode() >= 0x80) return false;
    return true;
}

QString foldUnicode(QStringView text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString source(false, reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
    if (U_FAILURE(status) || !nfd) return text.toString().toCaseFolded();
    // Folding can produce characters that decompose again, so decompose on both sides.
    icu::UnicodeString folded = nfd->normalize(source, status);
    folded.foldCase(U_FOLD_CASE_DEFAULT);
    folded = nfd->normalize(folded, status);
    if (U_FAILURE(status)) return text.toString().toCaseFolded();
    QString out;
    out.reserve(folded.length());
    for (int32_t i = 0; i < folded.length();) {
        const UChar32 c = folded.char32At(i);
        i += U16_LENGTH(c);
        if (u_charType(c) == U_NON_SPACING_MARK) continue;
        if (U_IS_BMP(c)) {
            out.append(QChar(char16_t(c)));
        } else {
            out.append(QChar(char16_t(U16_LEAD(c))));
            out.append(QChar(char16_t(U16_TRAIL(c))));
        }
    }
    return out;
}

}  // namespace

QString fold(QStringView text) {
    if (isAscii(text)) return text.toString().toLower();
    return foldUnicode(text);
}

bool containsFolded(QStringView text, QStringView foldedQuery) {
    if (foldedQuery.isEmpty()) return true;
    // Plain ASCII folds to its lower case, so it needs no copy of the text.
    if (isAscii(text)) return text.contains(foldedQuery, Qt::CaseInsensitive);
    return foldUnicode(text).contains(foldedQuery);
}

}  // namespace mb::SearchFolding
