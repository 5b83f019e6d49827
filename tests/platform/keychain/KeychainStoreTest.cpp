#include "platform/keychain/KeychainStoring.h"
#include "platform/keychain/fakes/InMemoryKeychainStore.h"
#include "support/TestSupport.h"

#include <QUuid>

#include <gtest/gtest.h>

#include <libsecret/secret.h>

using namespace mb;

namespace {

// The real Secret Service the test command starts (gnome-keyring on a private bus).
SecretService* connectOrNull() {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return nullptr;
    GError* error = nullptr;
    SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    g_clear_error(&error);
    if (!s) return nullptr;
    // A bus without a keyring daemon still gives a proxy; a search proves it answers.
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    GList* items = secret_service_search_sync(s, nullptr, attrs, SECRET_SEARCH_NONE, nullptr, &error);
    g_hash_table_unref(attrs);
    g_list_free_full(items, g_object_unref);
    const bool ok = error == nullptr;
    g_clear_error(&error);
    if (!ok) {
        g_object_unref(s);
        return nullptr;
    }
    return s;
}

// Unlocks the login keyring without a prompt, through gnome-keyring's own interface
// for unlocking with the master password over a plain session.
bool unlockLoginKeyring(const QByteArray& password) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* opened = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
        g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, nullptr);
    if (!opened) {
        g_object_unref(bus);
        return false;
    }
    GVariant* output = nullptr;
    const gchar* session = nullptr;
    g_variant_get(opened, "(v&o)", &output, &session);
    GVariant* params = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1);
    GVariant* value = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.constData(), password.size(), 1);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
        g_variant_new("(o(o@ay@ays))", "/org/freedesktop/secrets/collection/login", session, params, value,
                      "text/plain"),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    const bool ok = reply != nullptr;
    if (reply) g_variant_unref(reply);
    g_variant_unref(output);
    g_variant_unref(opened);
    g_object_unref(bus);
    return ok;
}

class SecretServiceStore : public ::testing::Test {
protected:
    void SetUp() override {
        svc = connectOrNull();
        if (!svc) GTEST_SKIP() << "no Secret Service on the session bus (scripts/test starts gnome-keyring)";
    }
    void TearDown() override {
        if (svc) g_object_unref(svc);
    }
    // Unique names keep runs from seeing each other's items.
    QString service = QStringLiteral("mb-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString account = QStringLiteral("acct");
    SecretServiceKeychainStore store;
    SecretService* svc = nullptr;
};

}  // namespace

TEST(KeychainStatusNames, KnownCodesAndFallback) {
    const std::pair<int32_t, const char*> table[] = {
        {0, "success"}, {-26275, "decodeError"}, {-25308, "interactionNotAllowed"}, {-25300, "itemNotFound"},
        {-25299, "duplicateItem"}, {-25293, "authFailed"}, {-1, "OSStatus(-1)"}, {-25291, "OSStatus(-25291)"},
    };
    for (auto [code, name] : table) EXPECT_EQ(osStatusName(code), QString::fromLatin1(name));
}

TEST_F(SecretServiceStore, SaveTwiceKeepsOneItemWithTheLaterValue) {
    test::LogCapture logs;
    ASSERT_TRUE(store.save(QStringLiteral("first"), service, account));
    ASSERT_TRUE(store.save(QStringLiteral("zweite Größe"), service, account));
    EXPECT_EQ(store.read(service, account), KeychainRead::found(QStringLiteral("zweite Größe")));
    EXPECT_EQ(store.load(service, account), QStringLiteral("zweite Größe"));

    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    const QByteArray s = service.toUtf8();
    g_hash_table_insert(attrs, (gpointer) "service", (gpointer) s.constData());
    GList* items = secret_service_search_sync(svc, nullptr, attrs, SECRET_SEARCH_ALL, nullptr, nullptr);
    EXPECT_EQ(g_list_length(items), 1u);
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(attrs);

    EXPECT_TRUE(store.remove(service, account));
    EXPECT_EQ(store.read(service, account), KeychainRead::notFound());
    EXPECT_TRUE(logs.entries().isEmpty());
}

TEST_F(SecretServiceStore, MissingItemDeletesTrueAndReadsNotFoundSilently) {
    test::LogCapture logs;
    EXPECT_TRUE(store.remove(service, account));
    EXPECT_EQ(store.read(service, account), KeychainRead::notFound());
    EXPECT_FALSE(store.load(service, account).has_value());
    EXPECT_TRUE(logs.entries().isEmpty());
}

TEST_F(SecretServiceStore, NonUtf8ItemReadsCorruptAndLoadGivesNothing) {
    // Written behind the store's back, the way another program could leave it.
    const SecretSchema schema = {"org.murmurbridge.Murmurbridge.GenericPassword", SECRET_SCHEMA_NONE,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}, 0, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr};
    SecretValue* v = secret_value_new("\xff\xfe\x00", 3, "application/octet-stream");
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    g_hash_table_insert(attrs, (gpointer) "service", (gpointer) s.constData());
    g_hash_table_insert(attrs, (gpointer) "account", (gpointer) a.constData());
    ASSERT_TRUE(secret_service_store_sync(svc, &schema, attrs, SECRET_COLLECTION_DEFAULT, "raw", v, nullptr, nullptr));
    g_hash_table_unref(attrs);
    secret_value_unref(v);

    test::LogCapture logs;
    EXPECT_EQ(store.read(service, account), KeychainRead::corrupt());
    EXPECT_TRUE(logs.contains(QStringLiteral("Keychain item holds unreadable data — treated as missing")));
    EXPECT_FALSE(store.load(service, account).has_value());
    store.remove(service, account);
}

TEST_F(SecretServiceStore, LockedKeyringReadsFailedInteractionNotAllowed) {
    const QByteArray password = qgetenv("MB_TEST_KEYRING_PASSWORD");
    if (password.isEmpty()) GTEST_SKIP() << "MB_TEST_KEYRING_PASSWORD unset: cannot unlock the keyring afterwards";
    ASSERT_TRUE(store.save(QStringLiteral("v"), service, account));

    SecretCollection* coll = secret_collection_for_alias_sync(svc, SECRET_COLLECTION_DEFAULT,
                                                              SECRET_COLLECTION_NONE, nullptr, nullptr);
    ASSERT_NE(coll, nullptr);
    GList* objs = g_list_append(nullptr, coll);
    ASSERT_GE(secret_service_lock_sync(svc, objs, nullptr, nullptr, nullptr), 1);

    test::LogCapture logs;
    const KeychainRead r = store.read(service, account);

    // Unlock again before asserting, so later tests find the keyring usable.
    const bool unlocked = unlockLoginKeyring(password);
    g_list_free(objs);
    g_object_unref(coll);

    ASSERT_TRUE(unlocked);
    EXPECT_EQ(r, KeychainRead::failed(KeychainStatus::interactionNotAllowed));
    EXPECT_TRUE(logs.contains(QStringLiteral("Keychain read failed for credential: interactionNotAllowed")));
    for (const LogEntry& e : logs.entries()) {
        EXPECT_EQ(e.category, QStringLiteral("api"));
        EXPECT_FALSE(e.message.contains(service));
    }
    EXPECT_TRUE(store.remove(service, account));
}

TEST(InMemoryKeychain, FailuresReturnValuesAndLogTheStatusName) {
    InMemoryKeychainStore store;
    store.failWith = KeychainStatus::authFailed;
    test::LogCapture logs;
    EXPECT_FALSE(store.save(QStringLiteral("secret-value"), QStringLiteral("s"), QStringLiteral("a")));
    EXPECT_EQ(store.read(QStringLiteral("s"), QStringLiteral("a")), KeychainRead::failed(KeychainStatus::authFailed));
    EXPECT_FALSE(store.remove(QStringLiteral("s"), QStringLiteral("a")));
    ASSERT_EQ(logs.entries().size(), 3);
    EXPECT_EQ(logs.entries().front().message, QStringLiteral("Keychain save failed for credential: authFailed"));
    for (const LogEntry& e : logs.entries()) EXPECT_FALSE(e.message.contains(QStringLiteral("secret-value")));
}
