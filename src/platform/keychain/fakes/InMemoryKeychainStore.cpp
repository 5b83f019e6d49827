#include "platform/keychain/fakes/InMemoryKeychainStore.h"

#include "platform/log/Logger.h"

namespace mb {

bool InMemoryKeychainStore::save(const QString& value, const QString& service, const QString& account) {
    items.erase({service, account});
    if (failWith) {
        logKeychainFailure("Keychain save failed for credential: {}", *failWith);
        return false;
    }
    items[{service, account}] = value.toUtf8();
    return true;
}

KeychainRead InMemoryKeychainStore::read(const QString& service, const QString& account) {
    if (failWith) {
        logKeychainFailure("Keychain read failed for credential: {}", *failWith);
        return KeychainRead::failed(*failWith);
    }
    auto it = items.find({service, account});
    if (it == items.end()) return KeychainRead::notFound();
    if (auto text = decodeKeychainItem(it->second)) return KeychainRead::found(*text);
    Logger::api().error("Keychain item holds unreadable data — treated as missing");
    return KeychainRead::corrupt();
}

bool InMemoryKeychainStore::remove(const QString& service, const QString& account) {
    if (failWith) {
        logKeychainFailure("Keychain delete failed for credential: {}", *failWith);
        return false;
    }
    items.erase({service, account});
    return true;
}

}  // namespace mb
