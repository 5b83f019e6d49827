#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace mb::CleanupFidelityGuard {

// The raw vocabulary of one language, as written: phrase lists separated by ", ",
// word lists separated by single spaces, homophone groups separated by ", ". Only the
// lexicon builder reads it.
struct LanguageTable {
    QString fillers;
    QString slots;
    QString markers;
    QString negations;
    QString det;
    QString pron;
    QString adp;
    QString verb;
    QString conj;
    QString adv;
    QString homophones;
    QString notHesitations;
};

// A preposition fused with an article ("im"), which a recogniser also writes for a
// hesitation.
struct FusedPreposition {
    QString attributeEnding;
    QStringList foreignEndings;
    QSet<QString> invariableAdjectives;

    friend bool operator==(const FusedPreposition&, const FusedPreposition&) = default;
};

// The 26 languages with a table, in table order.
const QStringList& languageCodes();
// Two-letter code → table. Built once; any thread.
const QHash<QString, LanguageTable>& languageTables();

// The six small per-language tables (a code without an entry has none).
const QHash<QString, QSet<QString>>& sentenceOpeningWords();
const QHash<QString, QSet<QString>>& connectiveWords();
const QHash<QString, QSet<QString>>& afterCommaWords();
const QHash<QString, QSet<QString>>& afterCommaMarkerWords();
const QHash<QString, QSet<QString>>& contrastWords();
const QHash<QString, QHash<QString, FusedPreposition>>& fusedPrepositions();

}  // namespace mb::CleanupFidelityGuard
