/*
 * Keeps one process-wide set of refused model names, whose lookups and insertions take the same
 * mutex so that several threads can share it.
 */
#include "llm/accelerators/CodexRejectedModelStore.h"

namespace mb {

CodexRejectedModelStore& CodexRejectedModelStore::shared() {
    static CodexRejectedModelStore store;
    return store;
}

bool CodexRejectedModelStore::contains(const QString& name) const {
    std::lock_guard lock(mutex_);
    return slugs_.contains(name);
}

void CodexRejectedModelStore::insert(const QString& name) {
    std::lock_guard lock(mutex_);
    slugs_.insert(name);
}

}  // namespace mb
