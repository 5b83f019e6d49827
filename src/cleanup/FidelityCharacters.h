#pragma once

#include <QString>
#include <QStringView>

#include <vector>

namespace mb::CleanupFidelityGuard {

// One user-perceived character (grapheme cluster) with the Unicode properties the
// fidelity rules test. A cluster's properties are those of its first scalar.
struct Character {
    QString text;
    char32_t scalar = 0;
    bool isLetter = false;
    bool isNumber = false;  // the scalar has a numeric value
    bool isUppercase = false;
    bool isLowercase = false;
    bool isWhitespace = false;

    bool is(char16_t c) const { return text.size() == 1 && text.at(0) == QChar(c); }
    // U+000A to U+000D, U+0085, U+2028, U+2029.
    bool isLineBreak() const;
};

using Characters = std::vector<Character>;

// The characters of a text in order. Never fails: lone surrogates and unassigned code
// points become characters of their own without properties.
Characters characters(QStringView text);
// The number of characters, with a fast path for text without marks or surrogates.
int characterCount(QStringView text);
// The character texts only.
std::vector<QString> characterTexts(QStringView text);
// Whether some character of the text has a numeric value.
bool containsNumber(QStringView text);
// Full Unicode lower-casing, independent of the user's locale.
QString lowercased(QStringView text);

}  // namespace mb::CleanupFidelityGuard
