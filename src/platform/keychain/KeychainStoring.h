#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

namespace mb {

// Platform status codes the keychain layer reports (the values callers and logs know).
namespace KeychainStatus {
constexpr int32_t success = 0;
constexpr int32_t decodeError = -26275;
constexpr int32_t interactionNotAllowed = -25308;  // the keyring is locked
constexpr int32_t itemNotFound = -25300;
constexpr int32_t duplicateItem = -25299;
constexpr int32_t authFailed = -25293;
constexpr int32_t notAvailable = -25291;  // no Secret Service on the session bus
}  // namespace KeychainStatus

// The name of a status code for log lines.
QString osStatusName(int32_t status);

// The text of an item's bytes; nothing when they are empty or not UTF-8.
std::optional<QString> decodeKeychainItem(const QByteArray& bytes);

// The one error line of a failed operation ("api" category), naming its status.
void logKeychainFailure(const char* what, int32_t status);

// The outcome of a read. Equality compares the case and its payload.
struct KeychainRead {
    enum class Case { found, failed, notFound, corrupt };
    Case kind = Case::notFound;
    QString text;         // found
    int32_t status = 0;   // failed

    static KeychainRead found(QString t) { return {Case::found, std::move(t), 0}; }
    static KeychainRead failed(int32_t s) { return {Case::failed, {}, s}; }
    static KeychainRead notFound() { return {Case::notFound, {}, 0}; }
    static KeychainRead corrupt() { return {Case::corrupt, {}, 0}; }

    friend bool operator==(const KeychainRead& a, const KeychainRead& b) {
        if (a.kind != b.kind) return false;
        if (a.kind == Case::found) return a.text == b.text;
        if (a.kind == Case::failed) return a.status == b.status;
        return true;
    }
};

// Small secrets as items of the user's keyring, addressed by service and account.
// Never logs a stored value, service or account; only the outcome.
class KeychainStoring {
public:
    virtual ~KeychainStoring() = default;
    virtual bool save(const QString& value, const QString& service, const QString& account) = 0;
    virtual std::optional<QString> load(const QString& service, const QString& account) {
        const KeychainRead r = read(service, account);
        if (r.kind == KeychainRead::Case::found) return r.text;
        return std::nullopt;
    }
    virtual KeychainRead read(const QString& service, const QString& account) = 0;
    virtual bool remove(const QString& service, const QString& account) = 0;
};

// The desktop's Secret Service (GNOME Keyring, KWallet's bridge, KeePassXC …) through
// libsecret. Items are never unlocked interactively: a locked keyring reads as
// interactionNotAllowed instead of raising a prompt behind the user's back.
class SecretServiceKeychainStore : public KeychainStoring {
public:
    bool save(const QString& value, const QString& service, const QString& account) override;
    KeychainRead read(const QString& service, const QString& account) override;
    bool remove(const QString& service, const QString& account) override;
};

// The process-wide store, created on first use.
KeychainStoring& sharedKeychainStore();

}  // namespace mb
