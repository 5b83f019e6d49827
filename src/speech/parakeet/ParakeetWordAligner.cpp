#include "speech/parakeet/ParakeetWordAligner.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace mb::ParakeetWordAligner {

namespace {

constexpr char32_t wordStartMark = 0x2581;

icu::UnicodeString toIcu(const QString& s) {
    return icu::UnicodeString(reinterpret_cast<const UChar*>(s.utf16()), int32_t(s.size()));
}

QString fromIcu(const icu::UnicodeString& s) {
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

// The context-free full lower-case mapping of one scalar (one scalar may give several).
void appendLowercased(char32_t c, int index, ScalarStream& out) {
    icu::UnicodeString one(static_cast<UChar32>(c));
    one.toLower(icu::Locale::getRoot());
    for (int32_t i = 0; i < one.length();) {
        const UChar32 mapped = one.char32At(i);
        out.emplace_back(char32_t(mapped), index);
        i += U16_LENGTH(mapped);
    }
}

bool isLineBreakOrTab(char32_t c) {
    switch (c) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0085: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

// The words of the text split at each character that is a lone space (a space that a
// combining mark extends is part of its word); empty pieces are kept.
QStringList splitAtSpaces(const QString& text) {
    QStringList words;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return text.split(QLatin1Char(' '));
    const icu::UnicodeString u = toIcu(text);
    characters->setText(u);
    int32_t wordStart = 0;
    for (int32_t start = characters->first(), end = characters->next(); end != icu::BreakIterator::DONE;
         start = end, end = characters->next()) {
        if (end - start == 1 && u.charAt(start) == u' ') {
            words << text.mid(wordStart, start - wordStart);
            wordStart = end;
        }
    }
    words << text.mid(wordStart);
    return words;
}

}  // namespace

QString stripMarkers(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (char32_t c : text.toUcs4()) {
        if (c == wordStartMark || u_hasBinaryProperty(UChar32(c), UCHAR_WHITE_SPACE)) continue;
        out.append(QString::fromUcs4(&c, 1));
    }
    return out;
}

ScalarStream scalarStream(const QStringList& texts) {
    ScalarStream out;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    for (int i = 0; i < texts.size(); ++i) {
        QString composed = stripMarkers(texts[i]);
        if (nfc && U_SUCCESS(status)) {
            UErrorCode normStatus = U_ZERO_ERROR;
            const icu::UnicodeString n = nfc->normalize(toIcu(composed), normStatus);
            if (U_SUCCESS(normStatus)) composed = fromIcu(n);
        }
        for (char32_t c : composed.toUcs4()) appendLowercased(c, i, out);
    }
    return out;
}

std::optional<std::vector<TimedWord>> align(const std::vector<Token>& tokens, const QString& text) {
    if (tokens.empty() || text.isEmpty()) return std::nullopt;
    for (char32_t c : text.toUcs4())
        if (isLineBreakOrTab(c)) return std::nullopt;

    const QStringList words = splitAtSpaces(text);
    for (const QString& w : words)
        if (w.isEmpty()) return std::nullopt;

    QStringList tokenTexts;
    tokenTexts.reserve(qsizetype(tokens.size()));
    for (const Token& t : tokens) tokenTexts << t.text;
    const ScalarStream tokenStream = scalarStream(tokenTexts);
    const ScalarStream wordStream = scalarStream(words);
    if (tokenStream.size() != wordStream.size()) return std::nullopt;
    for (size_t i = 0; i < tokenStream.size(); ++i)
        if (tokenStream[i].first != wordStream[i].first) return std::nullopt;

    // The first and last token under each word, from the scalars the two streams share.
    std::vector<int> firstToken(size_t(words.size()), -1), lastToken(size_t(words.size()), -1);
    for (size_t i = 0; i < wordStream.size(); ++i) {
        const size_t w = size_t(wordStream[i].second);
        if (firstToken[w] < 0) firstToken[w] = tokenStream[i].second;
        lastToken[w] = tokenStream[i].second;
    }

    std::vector<TimedWord> out;
    out.reserve(size_t(words.size()));
    for (qsizetype w = 0; w < words.size(); ++w) {
        if (firstToken[size_t(w)] < 0) return std::nullopt;
        const float start = tokens[size_t(firstToken[size_t(w)])].start;
        if (!out.empty() && start < out.back().start) return std::nullopt;
        const float end = std::max(tokens[size_t(lastToken[size_t(w)])].end, start);
        out.push_back(TimedWord{words[w], start, end});
    }
    return out;
}

}  // namespace mb::ParakeetWordAligner
