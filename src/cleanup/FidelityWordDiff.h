#pragma once

#include <QList>
#include <QStringList>

namespace mb::CleanupFidelityGuard {

// One step of the word diff between raw and cleaned words.
struct DiffOp {
    enum class Kind { deleteWord, insertWord, equal };
    Kind kind = Kind::equal;
    int index = 0;  // raw index of a deletion, cleaned index of an insertion

    static DiffOp remove(int i) { return {Kind::deleteWord, i}; }
    static DiffOp insert(int i) { return {Kind::insertWord, i}; }
    static DiffOp same() { return {Kind::equal, 0}; }
    friend bool operator==(const DiffOp&, const DiffOp&) = default;
};

// A maximal run of deletions and insertions between equal steps.
struct Hunk {
    QList<int> deleted;   // raw indices, ascending
    QList<int> inserted;  // cleaned indices, ascending
    int equalBefore = 0;  // equal steps since the previous hunk (its closing step counted)
    int rawStart = 0;     // first dropped raw word, or the raw word after a pure insertion

    friend bool operator==(const Hunk&, const Hunk&) = default;
};

// The longest-common-subsequence diff; on a tie a raw word is dropped before a cleaned
// word is inserted, and of two equal raw words the later one is matched.
QList<DiffOp> diff(const QStringList& raw, const QStringList& cleaned);
QList<Hunk> groupHunks(const QList<DiffOp>& ops);

}  // namespace mb::CleanupFidelityGuard
