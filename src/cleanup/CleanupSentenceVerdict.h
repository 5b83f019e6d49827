#pragma once

#include "cleanup/FidelityCharacters.h"
#include "cleanup/FidelityTokenizer.h"
#include "core/DictionaryTerm.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

namespace mb {

// What becomes of a clean-up: delivered as cleaned, delivered with some sentences put
// back as spoken, or refused as a whole.
struct CleanupSentenceVerdict {
    enum class Kind { partial, rejected, accepted };
    Kind kind = Kind::accepted;
    QString text;          // partial: the cleaned text with rawSentences of total put back
    int rawSentences = 0;  // partial
    int total = 0;         // partial
    QString reason;        // partial and rejected: the whole-text reason

    static CleanupSentenceVerdict accepted() { return {}; }
    static CleanupSentenceVerdict rejected(QString reason) { return {Kind::rejected, {}, 0, 0, std::move(reason)}; }
    static CleanupSentenceVerdict partial(QString text, int rawSentences, int total, QString reason) {
        return {Kind::partial, std::move(text), rawSentences, total, std::move(reason)};
    }
    friend bool operator==(const CleanupSentenceVerdict&, const CleanupSentenceVerdict&) = default;
};

namespace CleanupFidelityGuard {

// One sentence as it stands in its text (end punctuation and following whitespace
// included) with its tokens, never empty.
struct Sentence {
    QString text;
    Tokens tokens;
    friend bool operator==(const Sentence&, const Sentence&) = default;
};

// Half-open ranges of raw and cleaned sentence indices aligned with each other.
struct SentenceSegment {
    int rawBegin = 0, rawEnd = 0;
    int cleanBegin = 0, cleanEnd = 0;
    friend bool operator==(const SentenceSegment&, const SentenceSegment&) = default;
};

// The check sentence by sentence: faithful stretches keep the clean-up, the others are
// put back as spoken. Pure, never throws, any thread.
CleanupSentenceVerdict sentenceVerdict(const QString& raw, const QString& cleaned,
                                       const std::optional<QString>& inputLanguage,
                                       const QList<DictionaryTerm>& dictionaryTerms);

// The sentences of a text; joined they give the text back (a text without tokens has none).
QList<Sentence> splitSentences(const QString& text);
bool isSentenceBoundary(const Characters& characters, int i);
// Stretches cut where both texts start a sentence next to an unchanged word; none when
// there is no inner cut or fewer than 2 raw sentences.
std::optional<QList<SentenceSegment>> alignSentences(const QList<Sentence>& raw, const QList<Sentence>& cleaned);
// Token offset of each sentence start → its index, and the total → the sentence count.
QMap<int, int> sentenceStarts(const QList<Sentence>& sentences);
QList<SentenceSegment> segments(const QList<std::pair<int, int>>& cuts);

// Lower-case words after which a "." does not end a sentence (88).
const QSet<QString>& sentenceAbbreviations();

}  // namespace CleanupFidelityGuard

}  // namespace mb
