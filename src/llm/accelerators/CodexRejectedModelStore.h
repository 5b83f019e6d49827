#pragma once

#include <QSet>
#include <QString>

#include <mutex>

namespace mb {

// Model names Codex refused for the user's account during this run; only ever added to.
// Thread-safe.
class CodexRejectedModelStore {
public:
    static CodexRejectedModelStore& shared();

    bool contains(const QString& name) const;
    void insert(const QString& name);

private:
    mutable std::mutex mutex_;
    QSet<QString> slugs_;
};

}  // namespace mb
