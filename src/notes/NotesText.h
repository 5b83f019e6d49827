#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace mb {

// Character tests the notes checks share: letters and numbers by Unicode general category,
// lower-casing by full Unicode case mapping whatever the locale. Thread-safe.
struct NotesText {
    static QString u8(const char* text) { return QString::fromUtf8(text); }
    // A word list written as one text, words separated by spaces.
    static QSet<QString> wordSet(const char* spaceSeparated);
    // A line break in the Unicode sense: LF, CR, VT, FF, NEL, LS or PS.
    static bool isLineBreak(QChar c) {
        const char16_t u = c.unicode();
        return u == u'\n' || u == u'\r' || u == u'\v' || u == u'\f' || u == 0x85 || u == 0x2028 || u == 0x2029;
    }
    // The text cut at every line break, empty pieces kept.
    static QStringList splitLines(QStringView text);
    static bool isLetter(char32_t c);
    static bool isNumber(char32_t c);
    static bool containsLetter(QStringView text);
    static bool containsNumber(QStringView text);
    static bool containsLetterOrNumber(QStringView text);
    static QString lowerCased(QStringView text);
    // The text cut at every character that is neither a letter nor a number, empty pieces
    // dropped, case kept. A combining mark stays with the letter it follows.
    static QStringList words(QStringView text);
    // Letters and numbers counted as characters (combining marks go with their letter).
    static qsizetype characterCount(QStringView word);
};

}  // namespace mb
