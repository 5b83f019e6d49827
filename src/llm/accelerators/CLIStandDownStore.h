#pragma once

#include <QHash>
#include <QString>

#include <mutex>
#include <optional>

namespace mb {

// The tools stood down for the rest of the run, each with the notice recorded first.
// Nothing is ever removed. Thread-safe: each operation holds the lock once.
class CLIStandDownStore {
public:
    static CLIStandDownStore& shared();

    bool hasNotice(const std::optional<QString>& providerName) const;
    std::optional<QString> notice(const QString& providerName) const;
    // Stores the notice unless one is stored for the provider already.
    void record(const QString& notice, const QString& providerName);

private:
    mutable std::mutex mutex_;
    QHash<QString, QString> notices_;
};

}  // namespace mb
