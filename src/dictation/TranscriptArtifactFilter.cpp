#include "dictation/TranscriptArtifactFilter.h"

#include "platform/regex/IcuRegex.h"

#include <QSet>

#include <vector>

namespace mb::TranscriptArtifactFilter {

namespace {

const QSet<QString>& artifactPhrases() {
    static const QSet<QString> phrases = [] {
        const char* const utf8[] = {
            "[musik]", "[music]", "[musique]", "[applaus]", "[applause]", "[applaudissements]",
            "[gelächter]", "[laughter]", "[rires]", "[stille]", "[silence]", "[keine sprache erkannt]",
            "(musik)", "(music)", "(musique)", "(applaus)", "(applause)", "(gelächter)", "(laughter)",
            "[inaudible]", "(inaudible)", "[ music ]", "[ applause ]", "[blank_audio]", "(blank_audio)",
            "you", "thank you.", "thanks for watching.", "thanks for watching!", "thank you for watching.",
            "subtitles by the amara.org community", "untertitel der amara.org-community",
            "vielen dank.", "vielen dank", "danke.", "danke", "danke schön.", "danke schön",
            "tschüss.", "tschüss", "bis bald.", "bis bald", "auf wiedersehen.", "auf wiedersehen",
            "thank you", "thanks.", "thanks", "bye.", "bye", "goodbye.", "goodbye",
            "thank you so much.", "thank you so much", "thanks for listening.", "thanks for listening",
            "please subscribe.", "please subscribe", "like and subscribe.", "like and subscribe",
            "ご視聴ありがとうございました", "ご視聴ありがとうございました.", "ご視聴ありがとうございました...",
            "ご視聴ありがとうございました。",
            "altyazı m.k", "altyazı m.k.", "altyazı m.k...", "altyazı m.k。",
        };
        QSet<QString> s;
        for (const char* p : utf8) s.insert(QString::fromUtf8(p));
        return s;
    }();
    return phrases;
}

const std::vector<IcuRegex>& artifactPatterns() {
    static const std::vector<IcuRegex> patterns = [] {
        const char16_t* const sources[] = {
            u"^(vielen[,.]?\\s*)+(dank|thanks|many thanks)[.!,\\s]*(vielen[,.]?\\s*)*(dank|thanks|many thanks)?[.!]?$",
            u"^(.{2,20})[.,!?\\s]+\\1[.,!?\\s]*$",
            u"^(many\\s+thanks|herzlichen\\s+dank|besten\\s+dank)[.!,\\s]*$",
            u"^(vielen|many|thank|dank|thanks|merci|gracias)[,.\\s!]*(vielen|many|thank|dank|thanks|merci|gracias|you|schön|sehr|so much)[,.\\s!]*$",
            u"^(untertitel|subtitles?|sous-titres?)(\\s+(von|by|der|de|par)\\s+.+)?[.!]?$",
        };
        std::vector<IcuRegex> out;
        for (const char16_t* src : sources) {
            // One that does not compile is left out; the others still apply.
            if (auto re = IcuRegex::compile(QString::fromUtf16(src), IcuRegex::caseInsensitive))
                out.push_back(std::move(*re));
        }
        return out;
    }();
    return patterns;
}

const QSet<QString>& outroSentencePhrases() {
    static const QSet<QString> phrases = {
        QStringLiteral("thankfully"), QStringLiteral("thanks for watching"),
        QStringLiteral("thank you for watching"), QStringLiteral("thanks for listening"),
    };
    return phrases;
}

bool isSentenceEnder(QChar c) { return c == u'.' || c == u'!' || c == u'?'; }

}  // namespace

bool isOnlyBracketedTags(const QString& text) {
    static const std::optional<IcuRegex> brackets = IcuRegex::compile(u"\\[.*?\\]");
    static const std::optional<IcuRegex> parens = IcuRegex::compile(u"\\(.*?\\)");
    QString rest = text;
    if (brackets) rest = brackets->replaceAll(rest, u"");
    if (parens) rest = parens->replaceAll(rest, u"");
    return rest.trimmed().isEmpty();
}

bool isArtifact(const QString& text) {
    const QString t = text.trimmed().toLower();
    if (t.isEmpty()) return true;
    if (artifactPhrases().contains(t)) return true;
    if (isOnlyBracketedTags(t)) return true;
    for (const IcuRegex& p : artifactPatterns())
        if (p.find(t)) return true;
    return false;
}

QString dropTrailingOutroSentence(const QString& text, const std::optional<QString>& language) {
    if (!language) return text;
    if (language->toLower().startsWith(QLatin1String("en"))) return text;
    const QString t = text.trimmed();
    qsizetype boundary = -1;
    for (qsizetype i = t.size() - 2; i >= 0; --i) {
        if (isSentenceEnder(t[i])) {
            boundary = i;
            break;
        }
    }
    if (boundary < 0) return text;  // a single sentence is never dropped
    QString tail = t.mid(boundary + 1).trimmed();
    qsizetype b = 0, e = tail.size();
    while (b < e && isSentenceEnder(tail[b])) ++b;
    while (e > b && isSentenceEnder(tail[e - 1])) --e;
    tail = tail.mid(b, e - b).toLower();
    if (!outroSentencePhrases().contains(tail)) return text;
    const QString head = t.left(boundary + 1).trimmed();
    return head.isEmpty() ? text : head;
}

}  // namespace mb::TranscriptArtifactFilter
