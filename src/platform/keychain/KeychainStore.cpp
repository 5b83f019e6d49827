/*
 * Stores, reads and deletes text secrets in the desktop's Secret Service through libsecret, each
 * item found by its service and account attributes. Every operation opens the service, builds the
 * attribute table, makes one blocking call, maps a GError to a KeychainStatus number and releases
 * what it took. Saving deletes the old item first and then stores the new one. Reading keeps four
 * outcomes apart: found, not found, corrupt and failed, where a locked keyring counts as failed.
 * Failures are logged by status name, without the secret or the account.
 */
#include "platform/keychain/KeychainStoring.h"

#include "platform/log/Logger.h"

#include <QStringDecoder>

#include <libsecret/secret.h>

namespace mb {

QString osStatusName(int32_t status) {
    switch (status) {
    case KeychainStatus::success: return QStringLiteral("success");
    case KeychainStatus::decodeError: return QStringLiteral("decodeError");
    case KeychainStatus::interactionNotAllowed: return QStringLiteral("interactionNotAllowed");
    case KeychainStatus::itemNotFound: return QStringLiteral("itemNotFound");
    case KeychainStatus::duplicateItem: return QStringLiteral("duplicateItem");
    case KeychainStatus::authFailed: return QStringLiteral("authFailed");
    // A status without a name of its own is shown by its number, so the log line still identifies
    // it.
    default: return QStringLiteral("OSStatus(%1)").arg(status);
    }
}

// Accepts only non-empty, valid UTF-8. An empty item gives nothing, so read() reports it as
// corrupt and not as an empty secret.
std::optional<QString> decodeKeychainItem(const QByteArray& bytes) {
    if (bytes.isEmpty()) return std::nullopt;
    // Stateless makes a character cut off at the end an error; otherwise the decoder would keep
    // the partial bytes and wait for more.
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = dec.decode(bytes);
    if (dec.hasError()) return std::nullopt;
    return text;
}

// The text is the log format and needs one {} for the status name.
void logKeychainFailure(const char* what, int32_t status) {
    Logger::api().error(what, pub(osStatusName(status)));
}

namespace {

// The schema name is part of what libsecret matches on. Changing it, or the attribute names, would
// leave items already stored unfound.
const SecretSchema* schema() {
    static const SecretSchema s = {
        "org.murmurbridge.Murmurbridge.GenericPassword",
        SECRET_SCHEMA_NONE,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

// The table frees its keys and values with g_free, so each must be its own g_strdup copy; the
// UTF-8 temporaries are gone after their statement. The caller releases the table.
GHashTable* attributes(const QString& service, const QString& account) {
    GHashTable* t = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(t, g_strdup("service"), g_strdup(service.toUtf8().constData()));
    g_hash_table_insert(t, g_strdup("account"), g_strdup(account.toUtf8().constData()));
    return t;
}

// Only reads the error, which the caller still has to clear. No error means success, and remove()
// relies on that.
int32_t statusOf(GError* error) {
    if (!error) return KeychainStatus::success;
    if (error->domain == SECRET_ERROR) {
        switch (error->code) {
        case SECRET_ERROR_IS_LOCKED: return KeychainStatus::interactionNotAllowed;
        case SECRET_ERROR_NO_SUCH_OBJECT: return KeychainStatus::itemNotFound;
        case SECRET_ERROR_ALREADY_EXISTS: return KeychainStatus::duplicateItem;
        default: return KeychainStatus::authFailed;
        }
    }
    // Bus and I/O errors mean that the service could not be reached, as opposed to having refused
    // the request.
    if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR) return KeychainStatus::notAvailable;
    return KeychainStatus::authFailed;
}

// Returns a reference that the caller must release with g_object_unref, or null with the status
// filled in.
SecretService* service(int32_t* status) {
    GError* error = nullptr;
    SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    *status = s ? KeychainStatus::success : statusOf(error);
    // Without a service the kind of error makes no difference: the mapping above is overridden,
    // and callers see notAvailable.
    if (error && !s) *status = KeychainStatus::notAvailable;
    g_clear_error(&error);
    return s;
}

}  // namespace

bool SecretServiceKeychainStore::save(const QString& value, const QString& svc, const QString& account) {
    remove(svc, account);  // outcome ignored: the store below replaces the item anyway
    int32_t status = 0;
    SecretService* s = service(&status);
    if (!s) {
        logKeychainFailure("Keychain save failed for credential: {}", status);
        return false;
    }
    const QByteArray bytes = value.toUtf8();
    // The length is passed along, so the value does not depend on a terminating zero.
    SecretValue* secret = secret_value_new(bytes.constData(), bytes.size(), "text/plain");
    GHashTable* attrs = attributes(svc, account);
    GError* error = nullptr;
    const gboolean ok = secret_service_store_sync(s, schema(), attrs, SECRET_COLLECTION_DEFAULT,
                                                  "Murmurbridge credential", secret, nullptr, &error);
    // The status has to be taken from the error before the next line clears it.
    status = ok ? KeychainStatus::success : statusOf(error);
    g_clear_error(&error);
    g_hash_table_unref(attrs);
    secret_value_unref(secret);
    g_object_unref(s);
    if (!ok) {
        logKeychainFailure("Keychain save failed for credential: {}", status);
        return false;
    }
    return true;
}

KeychainRead SecretServiceKeychainStore::read(const QString& svc, const QString& account) {
    int32_t status = 0;
    SecretService* s = service(&status);
    if (!s) {
        logKeychainFailure("Keychain read failed for credential: {}", status);
        return KeychainRead::failed(status);
    }
    GHashTable* attrs = attributes(svc, account);
    GError* error = nullptr;
    // No SECRET_SEARCH_UNLOCK: a locked keyring must answer, not prompt.
    GList* items = secret_service_search_sync(s, schema(), attrs, SECRET_SEARCH_LOAD_SECRETS, nullptr, &error);
    g_hash_table_unref(attrs);
    KeychainRead result = KeychainRead::notFound();
    if (error) {
        status = statusOf(error);
        g_clear_error(&error);
        // A missing object is an ordinary answer, not a failure, and so stays out of the failure
        // log.
        result = status == KeychainStatus::itemNotFound ? KeychainRead::notFound() : KeychainRead::failed(status);
    } else if (items) {
        // Only the first match is used; save() replaces the item with the same attributes, so one
        // is expected per service and account.
        auto* item = static_cast<SecretItem*>(items->data);
        // The search also returns locked items, without their secrets. Testing this first keeps a
        // locked keyring from being reported as corrupt data.
        if (secret_item_get_locked(item)) {
            result = KeychainRead::failed(KeychainStatus::interactionNotAllowed);
        } else if (SecretValue* v = secret_item_get_secret(item)) {
            gsize len = 0;
            const gchar* data = secret_value_get(v, &len);
            // The bytes belong to the secret value, so they are copied and decoded before it is
            // released.
            auto text = decodeKeychainItem(QByteArray(data, qsizetype(len)));
            result = text ? KeychainRead::found(*text) : KeychainRead::corrupt();
            secret_value_unref(v);
        } else {
            result = KeychainRead::corrupt();
        }
    }
    // Drops the list together with its reference on each item; an empty list is a null pointer,
    // which this call accepts.
    g_list_free_full(items, g_object_unref);
    g_object_unref(s);
    if (result.kind == KeychainRead::Case::failed) logKeychainFailure("Keychain read failed for credential: {}", result.status);
    if (result.kind == KeychainRead::Case::corrupt)
        Logger::api().error("Keychain item holds unreadable data — treated as missing");
    return result;
}

// True means that no such item is left, whether it was deleted now or was never there.
bool SecretServiceKeychainStore::remove(const QString& svc, const QString& account) {
    int32_t status = 0;
    SecretService* s = service(&status);
    if (!s) {
        logKeychainFailure("Keychain delete failed for credential: {}", status);
        return false;
    }
    GHashTable* attrs = attributes(svc, account);
    GError* error = nullptr;
    secret_service_clear_sync(s, schema(), attrs, nullptr, &error);  // false with no error: nothing to delete
    // Read from the error and not from the call's result, which is also false when nothing
    // matched.
    status = statusOf(error);
    g_clear_error(&error);
    g_hash_table_unref(attrs);
    g_object_unref(s);
    if (status != KeychainStatus::success && status != KeychainStatus::itemNotFound) {
        logKeychainFailure("Keychain delete failed for credential: {}", status);
        return false;
    }
    return true;
}

// Built on the first call and kept until the program ends; callers share it and must not delete
// it.
KeychainStoring& sharedKeychainStore() {
    static SecretServiceKeychainStore store;
    return store;
}

}  // namespace mb
