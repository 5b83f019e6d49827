#pragma once

#include "platform/keychain/KeychainStoring.h"

#include <QByteArray>

#include <map>
#include <optional>
#include <utility>

namespace mb {

// A keychain in memory, for tests of its callers.
class InMemoryKeychainStore : public KeychainStoring {
public:
    bool save(const QString& value, const QString& service, const QString& account) override;
    KeychainRead read(const QString& service, const QString& account) override;
    bool remove(const QString& service, const QString& account) override;

    std::map<std::pair<QString, QString>, QByteArray> items;
    std::optional<int32_t> failWith;  // every operation fails with this status when set
};

}  // namespace mb
