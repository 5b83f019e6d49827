#include "cleanup/TranscriptRepetitionFilters.h"

#include "platform/text/Graphemes.h"

#include <QSet>
#include <QStringList>

#include <unicode/uchar.h>

#include <algorithm>
#include <vector>

namespace mb {

namespace {

// Number words whose repetition is ordinary speech ("zwei zwei" in a telephone number).
const QSet<QString>& repetitionNumberWords() {
    static const QSet<QString> words = {
        QStringLiteral("null"), QStringLiteral("eins"), QStringLiteral("zwei"), QStringLiteral("zwo"),
        QStringLiteral("drei"), QStringLiteral("vier"), QStringLiteral("fünf"), QStringLiteral("sechs"),
        QStringLiteral("sieben"), QStringLiteral("acht"), QStringLiteral("neun"), QStringLiteral("zehn"),
        QStringLiteral("elf"), QStringLiteral("zwölf"), QStringLiteral("dreizehn"), QStringLiteral("vierzehn"),
        QStringLiteral("fünfzehn"), QStringLiteral("sechzehn"), QStringLiteral("siebzehn"),
        QStringLiteral("achtzehn"), QStringLiteral("neunzehn"), QStringLiteral("zwanzig"),
        QStringLiteral("dreißig"), QStringLiteral("vierzig"), QStringLiteral("fünfzig"),
        QStringLiteral("sechzig"), QStringLiteral("siebzig"), QStringLiteral("achtzig"),
        QStringLiteral("neunzig"), QStringLiteral("hundert"), QStringLiteral("tausend"),
        QStringLiteral("zero"), QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three"),
        QStringLiteral("four"), QStringLiteral("five"), QStringLiteral("six"), QStringLiteral("seven"),
        QStringLiteral("eight"), QStringLiteral("nine"), QStringLiteral("ten"), QStringLiteral("eleven"),
        QStringLiteral("twelve"), QStringLiteral("thirteen"), QStringLiteral("fourteen"),
        QStringLiteral("fifteen"), QStringLiteral("sixteen"), QStringLiteral("seventeen"),
        QStringLiteral("eighteen"), QStringLiteral("nineteen"), QStringLiteral("twenty"),
        QStringLiteral("thirty"), QStringLiteral("forty"), QStringLiteral("fifty"), QStringLiteral("sixty"),
        QStringLiteral("seventy"), QStringLiteral("eighty"), QStringLiteral("ninety"),
        QStringLiteral("hundred"), QStringLiteral("thousand"),
    };
    return words;
}

bool isAlphanumeric(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase: case QChar::Letter_Lowercase: case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier: case QChar::Letter_Other:
    case QChar::Mark_NonSpacing: case QChar::Mark_SpacingCombining: case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit: case QChar::Number_Letter: case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

// Lower-cased, then trimmed of everything that is not a letter, mark or number at both ends.
QString normalise(const QString& word) {
    const std::u32string cps = word.toLower().toStdU32String();
    std::size_t b = 0, e = cps.size();
    while (b < e && !isAlphanumeric(cps[b])) ++b;
    while (e > b && !isAlphanumeric(cps[e - 1])) --e;
    return QString::fromStdU32String(cps.substr(b, e - b));
}

bool hasNumericCharacter(const QString& s) {
    for (char32_t c : s.toStdU32String())
        if (u_getNumericValue(UChar32(c)) != U_NO_NUMERIC_VALUE) return true;
    return false;
}

bool isNumeric(const QString& normalised) {
    return hasNumericCharacter(normalised) || repetitionNumberWords().contains(normalised);
}

}  // namespace

QString removeRepeatedPhrases(const QString& text) {
    const QStringList w = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const qsizetype count = w.size();
    if (count < 3) return text;
    std::vector<QString> n;
    std::vector<bool> numeric;
    n.reserve(std::size_t(count));
    numeric.reserve(std::size_t(count));
    for (const QString& word : w) {
        n.push_back(normalise(word));
        numeric.push_back(isNumeric(n.back()));
    }

    QStringList out;
    qsizetype j = 0;
    while (j < count) {
        qsizetype r = j + 1;
        while (r < count && !n[r].isEmpty() && n[r] == n[j] && !numeric[r]) ++r;
        const qsizetype run = r - j;
        if (run >= 3) {
            out << w[j];
            j = r;
            continue;
        }
        if (run == 2) {
            out << w[j] << w[j + 1];
            j += 2;
            continue;
        }
        const qsizetype m = count - j;
        if (m < 4) {
            out << w[j];
            ++j;
            continue;
        }
        const qsizetype longest = std::min<qsizetype>(4, m / 2);
        std::vector<qsizetype> lengths = {longest};
        if (m >= 6) lengths.push_back(longest - 1);
        if (m >= 8) lengths.push_back(longest - 2);
        qsizetype matched = 0;
        for (qsizetype k : lengths) {
            if (k < 1) continue;
            bool ok = true;
            for (qsizetype i = 0; i < k && ok; ++i)
                ok = !n[j + i].isEmpty() && n[j + i] == n[j + k + i] && !numeric[j + i];
            if (ok) {
                matched = k;
                break;
            }
        }
        if (matched > 0) {
            for (qsizetype i = 0; i < matched; ++i) out << w[j + i];
            j += 2 * matched;
        } else {
            out << w[j];
            ++j;
        }
    }
    return out.join(QLatin1Char(' '));
}

QString removeRepeatedSentences(const QString& text) {
    if (Graphemes::count(text) < 201) return text;
    QStringList sentences;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != u'.' && text[i] != u'!' && text[i] != u'?' && text[i] != u'\n') continue;
        const QString piece = text.mid(start, i - start).trimmed();
        if (!piece.isEmpty()) sentences.append(piece);
        start = i + 1;
    }
    if (sentences.size() < 3) return text;
    QSet<QString> seen;
    QStringList kept;
    for (const QString& s : sentences)
        if (!seen.contains(s.toLower())) {
            seen.insert(s.toLower());
            kept.append(s);
        }
    // Rebuilt (and so losing its own punctuation) only when it was mostly repetition.
    if (1.0 - double(kept.size()) / double(sentences.size()) > 0.5) return kept.join(QStringLiteral(". ")) + u'.';
    return text;
}

}  // namespace mb
