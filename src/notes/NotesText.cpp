/*
 * Cuts text into lines and words and answers questions about its letters and numbers. The letter,
 * number, word and character-count methods walk the text through one helper that joins surrogate
 * pairs, then test the Unicode general category of the code point. Nothing is stored between
 * calls.
 */
#include "notes/NotesText.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace mb {

namespace {

// Calls f with the code point, its index and its width in UTF-16 units, until f returns false. An
// unpaired surrogate is passed on alone with width 1.
template <typename F>
void forEachCodePoint(QStringView text, F&& f) {
    for (qsizetype i = 0; i < text.size();) {
        char32_t c = text[i].unicode();
        qsizetype n = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            n = 2;
        }
        if (!f(c, i, n)) return;
        i += n;
    }
}

bool isMark(char32_t c) { return (U_GET_GC_MASK(UChar32(c)) & U_GC_M_MASK) != 0; }

}  // namespace

QSet<QString> NotesText::wordSet(const char* spaceSeparated) {
    const QStringList list = u8(spaceSeparated).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return QSet<QString>(list.begin(), list.end());
}

// CR and LF count as separate breaks, so "a\r\nb" gives "a", "" and "b". Empty text gives one
// empty line.
QStringList NotesText::splitLines(QStringView text) {
    QStringList out;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isLineBreak(text[i])) continue;
        out << text.sliced(start, i - start).toString();
        start = i + 1;
    }
    out << text.sliced(start).toString();
    return out;
}

bool NotesText::isLetter(char32_t c) { return (U_GET_GC_MASK(UChar32(c)) & U_GC_L_MASK) != 0; }
bool NotesText::isNumber(char32_t c) { return (U_GET_GC_MASK(UChar32(c)) & U_GC_N_MASK) != 0; }

bool NotesText::containsLetter(QStringView text) {
    bool found = false;
    forEachCodePoint(text, [&](char32_t c, qsizetype, qsizetype) { return !(found = isLetter(c)); });
    return found;
}

bool NotesText::containsNumber(QStringView text) {
    bool found = false;
    forEachCodePoint(text, [&](char32_t c, qsizetype, qsizetype) { return !(found = isNumber(c)); });
    return found;
}

bool NotesText::containsLetterOrNumber(QStringView text) {
    bool found = false;
    forEachCodePoint(text, [&](char32_t c, qsizetype, qsizetype) { return !(found = isLetter(c) || isNumber(c)); });
    return found;
}

QString NotesText::lowerCased(QStringView text) {
    // The root locale keeps "I" lowering to "i" on a Turkish system too. The result can be longer
    // than the input.
    icu::UnicodeString s(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
    s.toLower(icu::Locale::getRoot());
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

QStringList NotesText::words(QStringView text) {
    QStringList out;
    qsizetype start = -1;
    forEachCodePoint(text, [&](char32_t c, qsizetype i, qsizetype) {
        // A mark continues a word but cannot start one. "don't 3" gives "don", "t" and "3".
        const bool inWord = isLetter(c) || isNumber(c) || (start >= 0 && isMark(c));
        if (inWord && start < 0) start = i;
        if (!inWord && start >= 0) {
            out << text.sliced(start, i - start).toString();
            start = -1;
        }
        return true;
    });
    // A word that runs to the end has no separator to close it.
    if (start >= 0) out << text.sliced(start).toString();
    return out;
}

qsizetype NotesText::characterCount(QStringView word) {
    qsizetype n = 0;
    forEachCodePoint(word, [&](char32_t c, qsizetype, qsizetype) {
        if (!isMark(c)) ++n;
        return true;
    });
    return n;
}

}  // namespace mb
