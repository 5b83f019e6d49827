/*
 * Cuts text into user-perceived characters and looks up their Unicode properties through ICU. The
 * splitting functions first ask isSimple() whether each code unit is a character by itself and
 * call the slower grapheme splitter only when it is not, so both routes must give the same
 * division. The number test and the lower-casing work on the text directly, with a shortcut for
 * ASCII.
 */
#include "cleanup/FidelityCharacters.h"

#include "platform/text/Graphemes.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace mb::CleanupFidelityGuard {

namespace {

Character describe(QString text) {
    Character c;
    c.scalar = text.isEmpty() ? 0 : text.at(0).unicode();
    // Only a complete pair is combined; a lone surrogate keeps its own code unit as scalar.
    if (text.size() > 1 && text.at(0).isHighSurrogate() && text.at(1).isLowSurrogate())
        c.scalar = QChar::surrogateToUcs4(text.at(0), text.at(1));
    const UChar32 s = UChar32(c.scalar);
    c.isLetter = u_isalpha(s);
    // Wider than decimal digits: "½" and "Ⅷ" have a numeric type too.
    c.isNumber = u_getIntPropertyValue(s, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
    c.isUppercase = u_hasBinaryProperty(s, UCHAR_UPPERCASE);
    c.isLowercase = u_hasBinaryProperty(s, UCHAR_LOWERCASE);
    c.isWhitespace = u_hasBinaryProperty(s, UCHAR_WHITE_SPACE);
    c.text = std::move(text);
    return c;
}

// Text whose code units are all below the combining marks has one character per unit.
bool isSimple(QStringView text) {
    // A carriage return is excluded because CR LF forms a single cluster. Surrogates lie above the
    // limit, so such text takes the slow route.
    for (QChar ch : text)
        if (ch.unicode() >= 0x300 || ch == QLatin1Char('\r')) return false;
    return true;
}

}  // namespace

bool Character::isLineBreak() const {
    return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

Characters characters(QStringView text) {
    Characters out;
    out.reserve(size_t(text.size()));
    if (isSimple(text)) {
        for (QChar ch : text) out.push_back(describe(QString(ch)));
        return out;
    }
    for (const QString& piece : Graphemes::split(text)) out.push_back(describe(piece));
    return out;
}

int characterCount(QStringView text) {
    return isSimple(text) ? int(text.size()) : Graphemes::count(text);
}

std::vector<QString> characterTexts(QStringView text) {
    std::vector<QString> out;
    if (isSimple(text)) {
        out.reserve(size_t(text.size()));
        for (QChar ch : text) out.emplace_back(ch);
        return out;
    }
    for (const QString& piece : Graphemes::split(text)) out.push_back(piece);
    return out;
}

bool containsNumber(QStringView text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        if (ch.unicode() < 0x80) {
            if (ch.unicode() >= '0' && ch.unicode() <= '9') return true;
            continue;
        }
        char32_t s = ch.unicode();
        // A digit outside the basic plane, such as U+1D7CE, shows its numeric type only once its
        // two units are joined.
        if (ch.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            s = QChar::surrogateToUcs4(ch, text[i + 1]);
            ++i;
        }
        if (u_getIntPropertyValue(UChar32(s), UCHAR_NUMERIC_TYPE) != U_NT_NONE) return true;
    }
    return false;
}

QString lowercased(QStringView text) {
    bool ascii = true;
    for (QChar ch : text)
        if (ch.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) return text.toString().toLower();
    // The root locale keeps "I" becoming "i" under Turkish settings as well. The result can be
    // longer than the input ("İ" becomes two units), so offsets do not carry over.
    icu::UnicodeString s(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
    s.toLower(icu::Locale::getRoot());
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

}  // namespace mb::CleanupFidelityGuard
