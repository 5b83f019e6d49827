/*
 * Compares two word lists by filling a table of common-subsequence lengths from the ends towards
 * the start, then reading the steps off from the front. The grouping walks those steps once,
 * counting raw words, and folds each run of changes into a hunk. Time and memory of the diff grow
 * with the product of both list lengths.
 */
#include "cleanup/FidelityWordDiff.h"

#include <QHash>

#include <vector>

namespace mb::CleanupFidelityGuard {

QList<DiffOp> diff(const QStringList& raw, const QStringList& cleaned) {
    const int r = int(raw.size()), c = int(cleaned.size());
    // Words become small integers so the table fill compares numbers.
    QHash<QString, int> ids;
    std::vector<int> a(static_cast<size_t>(r)), b(static_cast<size_t>(c));
    for (int i = 0; i < r; ++i) {
        auto it = ids.constFind(raw[i]);
        if (it == ids.constEnd()) it = ids.insert(raw[i], int(ids.size()));
        a[size_t(i)] = *it;
    }
    for (int j = 0; j < c; ++j) {
        const auto it = ids.constFind(cleaned[j]);
        // Ids start at 0, so -1 matches no raw word.
        b[size_t(j)] = it == ids.constEnd() ? -1 : *it;
    }
    const size_t width = size_t(c) + 1;
    // The extra row and column stay 0 and stand for an exhausted list, which spares the fill any
    // bounds checks.
    std::vector<int> table((size_t(r) + 1) * width, 0);
    const auto at = [&](int i, int j) -> int& { return table[size_t(i) * width + size_t(j)]; };
    for (int i = r - 1; i >= 0; --i)
        for (int j = c - 1; j >= 0; --j)
            at(i, j) = a[size_t(i)] == b[size_t(j)] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));

    QList<DiffOp> ops;
    ops.reserve(r + c);
    int i = 0, j = 0;
    while (i < r && j < c) {
        // The second test takes a match only if skipping this raw word would shorten the result.
        // For raw "a a" and cleaned "a", the first "a" is removed and the second matched.
        if (a[size_t(i)] == b[size_t(j)] && at(i + 1, j) < at(i, j)) {
            ops.push_back(DiffOp::same());
            ++i;
            ++j;
        } else if (at(i + 1, j) < at(i, j + 1)) {
            ops.push_back(DiffOp::insert(j++));
        } else {
            ops.push_back(DiffOp::remove(i++));
        }
    }
    while (i < r) ops.push_back(DiffOp::remove(i++));
    while (j < c) ops.push_back(DiffOp::insert(j++));
    return ops;
}

QList<Hunk> groupHunks(const QList<DiffOp>& ops) {
    QList<Hunk> hunks;
    Hunk open;
    // p counts raw words passed, e equal steps since the last hunk, and s is where the open hunk
    // starts.
    int p = 0, e = 0, s = 0;
    const auto isEmpty = [&] { return open.deleted.isEmpty() && open.inserted.isEmpty(); };
    const auto close = [&] {
        open.equalBefore = e;
        open.rawStart = s;
        hunks.push_back(open);
        open = Hunk{};
    };
    for (const DiffOp& op : ops) {
        switch (op.kind) {
        case DiffOp::Kind::deleteWord:
            if (isEmpty()) s = p;
            open.deleted.push_back(op.index);
            ++p;
            break;
        case DiffOp::Kind::insertWord:
            if (isEmpty()) s = p;
            open.inserted.push_back(op.index);
            break;
        case DiffOp::Kind::equal:
            if (isEmpty()) {
                ++e;
            } else {
                close();
                // The equal step that closed this hunk already counts towards the next one.
                e = 1;
                s = 0;
            }
            ++p;
            break;
        }
    }
    // Changes at the very end have no equal step after them to close their hunk.
    if (!isEmpty()) close();
    return hunks;
}

}  // namespace mb::CleanupFidelityGuard
