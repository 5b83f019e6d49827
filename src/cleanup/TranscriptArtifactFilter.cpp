#include "cleanup/TranscriptArtifactFilter.h"

#include "platform/regex/IcuRegex.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <cstdint>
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

const QSet<QString>& outroSegmentPhrases() {
    static const QSet<QString> phrases = {
        QString::fromUtf8("ご視聴ありがとうございました"),
        QString::fromUtf8("altyazı m.k"),
        QString::fromUtf8("продолжение следует"),
    };
    return phrases;
}

bool isSentenceEnder(QChar c) { return c == u'.' || c == u'!' || c == u'?'; }

bool isOutroSegmentEndMark(QChar c) {
    static const QString marks = QString::fromUtf8(".!?。！？…");
    return marks.contains(c);
}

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

std::vector<TranscribedSegment> dropTrailingOutroSegment(const std::vector<TranscribedSegment>& segments) {
    if (segments.size() < 2) return segments;
    const bool earlierText = std::any_of(segments.begin(), segments.end() - 1,
                                         [](const TranscribedSegment& s) { return !s.text.trimmed().isEmpty(); });
    // An outro phrase that is the only text is what was said; keep it.
    if (!earlierText) return segments;
    QString last = segments.back().text.trimmed().toLower();
    while (!last.isEmpty() && isOutroSegmentEndMark(last.back())) last.chop(1);
    if (!outroSegmentPhrases().contains(last)) return segments;
    return std::vector<TranscribedSegment>(segments.begin(), segments.end() - 1);
}

std::vector<float> trimTrailingSilence(const std::vector<float>& samples, int sampleRate, float ceiling,
                                       double keepSeconds, double maxTrimSeconds, float factor) {
    if (sampleRate < 1 || samples.empty()) return samples;
    const int64_t keep = int64_t(keepSeconds * sampleRate);
    const int64_t maxTrim = int64_t(maxTrimSeconds * sampleRate);
    const int64_t limit = keep + maxTrim;
    const int64_t window = sampleRate >= 50 ? sampleRate / 50 : 1;
    const int64_t count = int64_t(samples.size());
    if (count < window) return samples;

    // Window 0 is the last `window` samples, window 1 the ones before, and so on; a
    // remainder at the very start belongs to no window.
    const int64_t n = count / window;
    std::vector<float> levels(static_cast<size_t>(n));
    for (int64_t w = 0; w < n; ++w) {
        const float* first = samples.data() + (count - (w + 1) * window);
        double sum = 0;
        for (int64_t i = 0; i < window; ++i) sum += double(first[i]) * double(first[i]);
        levels[size_t(w)] = float(std::sqrt(sum / double(window)));
    }
    std::vector<float> sorted = levels;
    std::sort(sorted.begin(), sorted.end());
    const float p90 = sorted[size_t(double(n - 1) * 0.9)];
    const float threshold = std::min(ceiling, std::max(factor * p90, 0.005f));

    int64_t trailing = 0;
    if (limit >= 1) {
        for (int64_t w = 0; w < n; ++w) {
            if (levels[size_t(w)] >= threshold) break;
            trailing += window;
            if (trailing >= limit) break;
        }
    }
    const int64_t trim = std::min(trailing - keep, maxTrim);
    if (trim < 1) return samples;
    return std::vector<float>(samples.begin(), samples.end() - trim);
}

std::vector<TranscribedSegment> dropOverlappingSegments(const std::vector<TranscribedSegment>& segments, float t) {
    const float cutoff = t - 0.1f;
    std::vector<TranscribedSegment> kept;
    kept.reserve(segments.size());
    for (const TranscribedSegment& s : segments)
        if (s.start >= cutoff) kept.push_back(s);  // false for a start that is not a number
    return kept;
}

}  // namespace mb::TranscriptArtifactFilter
