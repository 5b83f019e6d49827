/*
 * Checks the settings that are read from a key-value store: defaults, setters with their signals,
 * the rules that tie cloud accelerators to consent and dictation routing, the migrations, and the
 * auto-save folder. Two further helpers, for the data folder and for test detection, are checked
 * at the end. The settings tests put an object over a store kept in memory, then look at both the
 * object's answer and what the store holds. The store is declared before the settings object, so
 * that it outlives it.
 */
#include "settings/AppSettings.h"

#include "SettingsFixture.h"
#include "settings/AcceleratorConsent.h"
#include "platform/stores/ApplicationSupportDirectory.h"
#include "settings/TestHost.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace mb;
using mb::test::makeSettings;

namespace {

// Fixed to UTC, so expected dates do not shift with the machine's time zone.
QDateTime utc(int y, int mo, int d, int h, int mi) { return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::UTC); }

// One stored value and the text the getter must give for it. Undefined stands for a missing key,
// which JSON null would not.
struct StoreRead {
    QJsonValue stored;  // undefined: key absent
    QString reads;
};

// One property with its key and readings. property only labels a failure, since the key can have
// another name, as needsRecordingNotice shows. read turns the answer into text, so one loop can
// compare flags, dates, enums and ids.
struct StoreBackedCase {
    const char* property;
    QString key;
    std::function<QString(const AppSettings&)> read;
    QList<StoreRead> cases;
};

QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

QList<StoreBackedCase> storeBackedCases() {
    const QJsonValue absent = QJsonValue::Undefined;
    auto accelerator = [](const AppSettings& s) {
        const auto a = s.cloudAccelerator();
        return a ? cloudAcceleratorRawValue(*a) : QStringLiteral("none");
    };
    // Qt::ISODate leaves out milliseconds, so a stored 00:00:00.000Z is expected as 00:00:00Z.
    auto date = [](std::optional<QDateTime> d) { return d ? d->toString(Qt::ISODate) : QStringLiteral("none"); };
    // A value of the wrong type counts as absent: the text "true" is not true, and "no" leaves
    // diarization at its default, on. Raw values match by exact case, so Codex gives none and
    // Meeting falls back to clean. Some format ids map to others, such as lecture to meeting and
    // bullets to clean, while an unknown id such as mine passes through; as an engine an unknown
    // text gives clean. The default format is meeting for sessions and clean for the other uses.
    return {
        {"cloudAccelerator", "cloudAccelerator", accelerator,
         {{absent, "none"}, {"Codex", "none"}, {1, "none"}, {"codex", "codex"}, {"claudeCode", "claudeCode"}}},
        {"acceleratorDictationEnabled", "acceleratorDictationEnabled",
         [](auto& s) { return boolText(s.acceleratorDictationEnabled()); },
         {{absent, "false"}, {"true", "false"}, {true, "true"}}},
        {"claudeConsentAt", "claudeConsentAt", [date](auto& s) { return date(s.claudeConsentAt()); },
         {{absent, "none"}, {"last week", "none"}, {5, "none"}, {"2026-09-12T00:00:00.000Z", "2026-09-12T00:00:00Z"}}},
        {"codexConsentAt", "codexConsentAt", [date](auto& s) { return date(s.codexConsentAt()); },
         {{absent, "none"}, {"2026-09-13T08:30:00.000Z", "2026-09-13T08:30:00Z"}}},
        {"needsRecordingNotice", "recordingNoticeAcknowledgedAt",
         [](auto& s) { return boolText(s.needsRecordingNotice()); },
         {{absent, "true"}, {"soon", "true"}, {"2025-01-01T10:00:00.000Z", "false"}}},
        {"diarizationEnabled", "diarizationEnabled", [](auto& s) { return boolText(s.diarizationEnabled()); },
         {{absent, "true"}, {"no", "true"}, {false, "false"}, {true, "true"}}},
        {"autoSaveSessionsEnabled", "autoSaveSessionsEnabled",
         [](auto& s) { return boolText(s.autoSaveSessionsEnabled()); }, {{absent, "false"}, {true, "true"}}},
        {"activeFormatID", "activeFormatID", [](auto& s) { return s.activeFormatID(); },
         {{absent, "clean"}, {3, "clean"}, {"doctor", "meeting"}, {"bullets", "clean"}, {"mine", "mine"}}},
        {"activeFormatEngine", "activeFormatEngine", [](auto& s) { return formatRawValue(s.activeFormatEngine()); },
         {{absent, "clean"},
          {"", "clean"},
          {"verbatim", "verbatim"},
          {"translate", "translate"},
          {"lecture", "meeting"},
          {"doctorVisit", "meeting"},
          {"Meeting", "clean"}}},
        {"activeFormatPrompt", "activeFormatPrompt", [](auto& s) { return s.activeFormatPrompt(); },
         {{absent, ""}, {"Write it as a haiku", "Write it as a haiku"}}},
        {"lastQuickFormatID", "lastQuickFormatID", [](auto& s) { return s.lastQuickFormatID(); },
         {{absent, "clean"}, {"social", "clean"}, {"lecture", "meeting"}}},
        {"lastSessionFormatID", "lastSessionFormatID", [](auto& s) { return s.lastSessionFormatID(); },
         {{absent, "meeting"}, {"chat", "clean"}, {"verbatim", "verbatim"}}},
        {"lastConvertFormatID", "lastConvertFormatID", [](auto& s) { return s.lastConvertFormatID(); },
         {{absent, "clean"}, {"doctor", "meeting"}}},
        {"formatMigrationDone", "formatMigrationDone", [](auto& s) { return boolText(s.formatMigrationDone()); },
         {{absent, "false"}, {true, "true"}}},
        {"formatAssistantHintDismissed", "formatAssistantHintDismissed",
         [](auto& s) { return boolText(s.formatAssistantHintDismissed()); }, {{absent, "false"}, {true, "true"}}},
        {"translateUnificationMigrationDone", "translateUnificationMigrationDone",
         [](auto& s) { return boolText(s.translateUnificationMigrationDone()); }, {{absent, "false"}, {true, "true"}}},
        {"lastSettingsTab", "lastSettingsTab", [](auto& s) { return settingsTabTypeRawValue(s.lastSettingsTab()); },
         {{absent, "General"}, {"general", "General"}, {"Models", "General"}, {"Formats", "Formats"}, {"About", "About"}}},
    };
}

}  // namespace

TEST(AppSettingsStoreBacked, EachKeyIsReadOnEveryAccessWithItsDefault) {
    for (const StoreBackedCase& c : storeBackedCases()) {
        SCOPED_TRACE(c.property);
        // A new store for each property, but one settings object for all its readings, so a value
        // cached by an earlier reading would show up as a wrong answer.
        InMemoryUserDefaults store;
        auto s = makeSettings(store);
        for (const StoreRead& r : c.cases) {
            // Written behind the object's back: the next read sees it.
            if (r.stored.isUndefined()) store.remove(c.key);
            else store.setValue(c.key, r.stored);
            EXPECT_EQ(c.read(*s), r.reads) << "stored " << r.stored.toVariant().toString().toStdString();
            // The store keeps what it holds; remapped ids and unknown texts are not rewritten.
            EXPECT_EQ(store.value(c.key).value_or(QJsonValue::Undefined), r.stored);
        }
    }
}

TEST(AppSettingsStoreBacked, UnknownFormatEngineIsLoggedButEmptyTextIsNot) {
    InMemoryUserDefaults store(QJsonObject{{"activeFormatEngine", ""}});
    auto s = makeSettings(store);
    {
        // This capture ends with the block, so the empty text is judged alone, before podcast
        // causes its line.
        test::LogCapture capture;
        EXPECT_EQ(s->activeFormatEngine(), Format::clean);
        EXPECT_TRUE(capture.entries("settings").isEmpty());
    }
    store.setString("activeFormatEngine", "podcast");
    test::LogCapture capture;
    EXPECT_EQ(s->activeFormatEngine(), Format::clean);
    EXPECT_TRUE(capture.contains("Format: unknown persisted engine podcast — defaulting to .clean"));
}

TEST(AppSettingsStoreBacked, AssignmentsStoreTheirFormAndAnnounceEvenWithoutAChange) {
    InMemoryUserDefaults store;
    auto s = makeSettings(store);
    QSignalSpy formatSpy(s.get(), &AppSettings::activeFormatIDChanged);
    s->setActiveFormatID("meeting");
    // The same value again: the setter does not compare first, so listeners must cope with a
    // signal that brings no change.
    s->setActiveFormatID("meeting");
    EXPECT_EQ(formatSpy.count(), 2);
    EXPECT_EQ(store.stringValue("activeFormatID"), QStringLiteral("meeting"));

    QSignalSpy tabSpy(s.get(), &AppSettings::lastSettingsTabChanged);
    s->setLastSettingsTab(SettingsTabType::formats);
    EXPECT_EQ(store.stringValue("lastSettingsTab"), QStringLiteral("Formats"));
    EXPECT_EQ(tabSpy.count(), 1);

    s->setActiveFormatEngine(Format::verbatim);
    EXPECT_EQ(store.stringValue("activeFormatEngine"), QStringLiteral("verbatim"));

    const QDateTime accepted = utc(2025, 2, 3, 4, 5);
    s->setRecordingNoticeAcknowledgedAt(accepted);
    EXPECT_FALSE(s->needsRecordingNotice());
    EXPECT_EQ(s->recordingNoticeAcknowledgedAt(), accepted);
    // Clearing removes the key rather than storing a null, which brings needsRecordingNotice back
    // to true at the next read.
    s->setRecordingNoticeAcknowledgedAt(std::nullopt);
    EXPECT_FALSE(store.contains("recordingNoticeAcknowledgedAt"));

    s->setCloudAccelerator(CloudAccelerator::claudeCode);
    EXPECT_EQ(store.stringValue("cloudAccelerator"), QStringLiteral("claudeCode"));
    s->setCloudAccelerator(std::nullopt);
    EXPECT_FALSE(store.contains("cloudAccelerator"));
}

TEST(AppSettingsAccelerator, ChangingTheAcceleratorTurnsDictationRoutingOff) {
    struct Case {
        const char* name;
        std::optional<CloudAccelerator> configured;
        std::optional<CloudAccelerator> assigned;
        bool routingAfter;
    };
    // The rule is about change, not about having an accelerator: none to none keeps routing on,
    // and none to codex turns it off.
    const Case cases[] = {
        {"codex to claudeCode", CloudAccelerator::codex, CloudAccelerator::claudeCode, false},
        {"codex again", CloudAccelerator::codex, CloudAccelerator::codex, true},
        {"codex to none", CloudAccelerator::codex, std::nullopt, false},
        {"none to codex", std::nullopt, CloudAccelerator::codex, false},
        {"none to none", std::nullopt, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InMemoryUserDefaults store;
        // Written straight to the store, because the setter would bring its own side effect on
        // routing into the setup.
        if (c.configured) store.setString("cloudAccelerator", cloudAcceleratorRawValue(*c.configured));
        store.setBool("acceleratorDictationEnabled", true);
        auto s = makeSettings(store);
        QSignalSpy routingSpy(s.get(), &AppSettings::acceleratorDictationEnabledChanged);
        s->setCloudAccelerator(c.assigned);
        EXPECT_EQ(s->cloudAccelerator(), c.assigned);
        EXPECT_EQ(s->acceleratorDictationEnabled(), c.routingAfter);
        EXPECT_EQ(routingSpy.count(), c.routingAfter ? 0 : 1);
    }
}

TEST(AppSettingsAccelerator, ConsentCountsFromTheCutoffOn) {
    // The same instant as utc(2026, 9, 12, 0, 0), which the table uses as the first date that
    // counts.
    EXPECT_EQ(consentCutoffDate().toSecsSinceEpoch(), 1789171200);
    struct Case {
        const char* name;
        CloudAccelerator configured;
        bool setsCodex;  // else the Claude consent is assigned
        std::optional<QDateTime> date;
        bool routingAfter;
        std::optional<CloudAccelerator> consented;
    };
    // A consent counts only for the accelerator that is configured. One minute before the cutoff
    // is refused, the cutoff itself is accepted. An early or removed consent for the configured
    // one turns routing off; touching Claude's consent while Codex is configured leaves routing
    // alone, and the answer is still none because Codex has no consent date.
    const Case cases[] = {
        {"codex consent a minute early", CloudAccelerator::codex, true, utc(2026, 9, 11, 23, 59), false, std::nullopt},
        {"codex consent at the cutoff", CloudAccelerator::codex, true, utc(2026, 9, 12, 0, 0), true,
         CloudAccelerator::codex},
        {"codex consent removed", CloudAccelerator::codex, true, std::nullopt, false, std::nullopt},
        {"claude consent removed while codex is configured", CloudAccelerator::codex, false, std::nullopt, true,
         std::nullopt},
        {"early claude consent while codex is configured", CloudAccelerator::codex, false, utc(2020, 1, 1, 0, 0), true,
         std::nullopt},
        {"claude consent after the cutoff", CloudAccelerator::claudeCode, false, utc(2027, 1, 1, 0, 0), true,
         CloudAccelerator::claudeCode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InMemoryUserDefaults store;
        store.setString("cloudAccelerator", cloudAcceleratorRawValue(c.configured));
        store.setBool("acceleratorDictationEnabled", true);
        // A valid Claude consent is there from the start, so removing it is a real change, and the
        // Codex rows show that it does not count for Codex.
        store.setDate("claudeConsentAt", utc(2026, 10, 1, 0, 0));
        auto s = makeSettings(store);
        QSignalSpy consentedSpy(s.get(), &AppSettings::consentedCloudAcceleratorChanged);
        if (c.setsCodex) s->setCodexConsentAt(c.date);
        else s->setClaudeConsentAt(c.date);
        const QString key = c.setsCodex ? "codexConsentAt" : "claudeConsentAt";
        // An early date is stored as given; the cutoff is applied when consent is judged, not when
        // it is saved.
        EXPECT_EQ(store.dateValue(key), c.date);
        EXPECT_EQ(s->acceleratorDictationEnabled(), c.routingAfter);
        EXPECT_EQ(consentedCloudAccelerator(*s), c.consented);
        // One signal for each assignment, even where the result was none before and after, as when
        // Claude's consent goes while Codex is configured.
        EXPECT_EQ(consentedSpy.count(), 1);
    }
}

TEST(AppSettingsAccelerator, AcceleratorNamesAndProviders) {
    EXPECT_EQ(cloudAcceleratorProviderTitle(CloudAccelerator::codex), QStringLiteral("Codex (ChatGPT)"));
    EXPECT_EQ(cloudAcceleratorProviderTitle(CloudAccelerator::claudeCode), QStringLiteral("Claude (Anthropic)"));
    EXPECT_EQ(cloudAcceleratorDisplayName(CloudAccelerator::codex), QStringLiteral("Codex"));
    EXPECT_EQ(cloudAcceleratorDisplayName(CloudAccelerator::claudeCode), QStringLiteral("Claude Code"));
    // Provider names are not the raw values, and they match by exact case, so openai gives none.
    EXPECT_EQ(cloudAcceleratorFromProviderName(QStringLiteral("OpenAI")), CloudAccelerator::codex);
    EXPECT_EQ(cloudAcceleratorFromProviderName(QStringLiteral("Anthropic")), CloudAccelerator::claudeCode);
    EXPECT_EQ(cloudAcceleratorFromProviderName(QStringLiteral("openai")), std::nullopt);
    EXPECT_EQ(cloudAcceleratorFromProviderName(std::nullopt), std::nullopt);
}

TEST(AppSettingsAccelerator, SessionNotesOptInMovesToCodexOnce) {
    // The opt-in outranks the stored choice: Claude is replaced by Codex, and as that is a change
    // of accelerator, routing goes off with it.
    InMemoryUserDefaults store(QJsonObject{{"codexSessionNotesEnabled", true},
                                           {"cloudAccelerator", "claudeCode"},
                                           {"acceleratorDictationEnabled", true}});
    auto s = makeSettings(store);
    s->migrateCodexSessionNotesOptIn();
    EXPECT_EQ(s->cloudAccelerator(), CloudAccelerator::codex);
    EXPECT_FALSE(s->acceleratorDictationEnabled());
    EXPECT_EQ(store.boolValue("cloudAcceleratorMigratedFromCodexOptIn"), true);
    EXPECT_EQ(store.boolValue("codexSessionNotesEnabled"), true);  // left in the store

    // The user picks Claude again; the opt-in is still stored but the migration is done.
    s->setCloudAccelerator(CloudAccelerator::claudeCode);
    // The whole store is compared, so the second run must leave every key as it was, the choice of
    // Claude included.
    const QJsonObject before = store.values();
    s->migrateCodexSessionNotesOptIn();
    EXPECT_EQ(store.values(), before);
}

TEST(AppSettingsAccelerator, SessionNotesMigrationWithoutOptInOnlySetsItsFlag) {
    InMemoryUserDefaults store(QJsonObject{{"cloudAccelerator", "claudeCode"}, {"acceleratorDictationEnabled", true}});
    auto s = makeSettings(store);
    s->migrateCodexSessionNotesOptIn();
    EXPECT_EQ(s->cloudAccelerator(), CloudAccelerator::claudeCode);
    EXPECT_TRUE(s->acceleratorDictationEnabled());
    // The flag is set even with nothing to move, so an opt-in stored later does not trigger the
    // migration.
    EXPECT_EQ(store.boolValue("cloudAcceleratorMigratedFromCodexOptIn"), true);
}

TEST(AppSettingsAccelerator, SessionNotesMigrationThatCouldNotStoreLeavesItsFlagUnset) {
    // Refuses writes to cloudAccelerator, so the migration's main step fails. Setting the flag
    // regardless would lose the opt-in for good, as a later run would skip it.
    test::RefusingDefaults store(QJsonObject{{"codexSessionNotesEnabled", true}}, {QStringLiteral("cloudAccelerator")});
    auto s = makeSettings(store);
    test::LogCapture capture;
    s->migrateCodexSessionNotesOptIn();
    EXPECT_FALSE(store.contains("cloudAcceleratorMigratedFromCodexOptIn"));
    EXPECT_EQ(capture.entries("settings").size(), 1);
    s->migrateCodexSessionNotesOptIn();  // tried again at the next check
    EXPECT_FALSE(store.contains("cloudAcceleratorMigratedFromCodexOptIn"));
}

TEST(AppSettingsRetiredBackends, SelectionsOfRetiredBackEndsMoveToOnDevice) {
    // Keys that belong to the retired back ends, which have to go in each row, plus hotkeyName,
    // which has nothing to do with them and has to stay.
    const QJsonObject retired{{"cloudLLMProvider", "x"},    {"cloudLLMModel", "y"},
                              {"cloudAPIConfirmedAt", "z"}, {"managedCloudLLMModel", "m"},
                              {"managedCloudDeviceFingerprint", "f"}, {"hotkeyName", "F8"}};
    struct Case {
        const char* name;
        QJsonObject backends;
        QJsonObject after;  // besides "hotkeyName"
        const char* logged;
    };
    // cloud-api in either key counts as the user's own key and wins over managed-cloud; only then
    // is the notice flag set. llmBackend ends as on-device even when only transcriptionBackend was
    // stored, and transcriptionBackend is gone afterwards. In the last row the leftover keys are
    // still removed, but without a log line.
    const Case cases[] = {
        {"own key wins over managed",
         {{"transcriptionBackend", "managed-cloud"}, {"llmBackend", "cloud-api"}},
         {{"llmBackend", "on-device"}, {"byokRetirementNoticePending", true}},
         "BYO API key retired — migrated stored backend selection to on-device"},
        {"own key in the transcription back end",
         {{"transcriptionBackend", "cloud-api"}},
         {{"llmBackend", "on-device"}, {"byokRetirementNoticePending", true}},
         "BYO API key retired"},
        {"managed", {{"transcriptionBackend", "managed-cloud"}}, {{"llmBackend", "on-device"}},
         "Managed Cloud retired — migrated stored backend selection to on-device"},
        {"nothing retired", {{"llmBackend", "on-device"}}, {{"llmBackend", "on-device"}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject initial = retired;
        for (auto it = c.backends.begin(); it != c.backends.end(); ++it) initial.insert(it.key(), it.value());
        InMemoryUserDefaults store(initial);
        auto s = makeSettings(store);
        // The check below compares the whole store, so two keys that are no part of this migration
        // are taken out once the settings object exists.
        store.remove("activeLLMModel");
        store.remove("reviewPromptFirstLaunchDate");
        {
            test::LogCapture capture;
            s->migrateRetiredCloudBackends();
            QJsonObject expected = c.after;
            expected.insert("hotkeyName", "F8");
            EXPECT_EQ(store.values(), expected);
            const auto lines = capture.entries("model");
            if (c.logged) {
                ASSERT_EQ(lines.size(), 1);
                EXPECT_TRUE(lines.first().message.contains(QString::fromUtf8(c.logged)));
                EXPECT_EQ(lines.first().level, LogLevel::info);
            } else {
                EXPECT_TRUE(lines.isEmpty());
            }
        }
        // No flag: the next start-up check runs again and finds nothing to do.
        const QJsonObject afterFirst = store.values();
        test::LogCapture capture;
        s->migrateRetiredCloudBackends();
        EXPECT_EQ(store.values(), afterFirst);
        EXPECT_TRUE(capture.entries("model").isEmpty());
    }
}

// Gives each test a folder named after it and a store of its own, since the framework builds a new
// fixture for each test. root is emptied first, so leftovers of an earlier run cannot decide a
// result.
class AppSettingsAutoSaveFolder : public testing::Test {
protected:
    void SetUp() override {
        root = test::testHome() + QStringLiteral("/autosave-") +
               QString::fromLatin1(testing::UnitTest::GetInstance()->current_test_info()->name());
        QDir(root).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(root + "/notes"));
    }
    QString root;
    InMemoryUserDefaults store;
};

TEST_F(AppSettingsAutoSaveFolder, AnExistingFolderIsStoredAndResolved) {
    auto s = makeSettings(store);
    QSignalSpy spy(s.get(), &AppSettings::autoSaveSessionsFolderBookmarkChanged);
    ASSERT_TRUE(s->setAutoSaveFolder(root + "/notes"));
    EXPECT_EQ(spy.count(), 1);
    // The stored text is the canonical path, so the expectation is made canonical too; the test
    // home may itself lie behind a link.
    EXPECT_EQ(s->autoSaveSessionsFolderBookmark(), QFileInfo(root + "/notes").canonicalFilePath());
    test::LogCapture capture;
    EXPECT_EQ(s->resolveAutoSaveFolder(), QFileInfo(root + "/notes").canonicalFilePath());
    EXPECT_TRUE(capture.entries().isEmpty());
}

TEST_F(AppSettingsAutoSaveFolder, AFolderThatCannotBeStoredKeepsTheStoredOne) {
    auto s = makeSettings(store);
    ASSERT_TRUE(s->setAutoSaveFolder(root + "/notes"));
    const auto before = s->autoSaveSessionsFolderBookmark();
    QFile file(root + "/plain.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // A path that does not exist, a file, a relative path and an empty one. Each is refused with
    // one log line and the stored folder untouched.
    for (const QString& bad : {root + "/missing", root + "/plain.txt", QStringLiteral("relative/notes"), QString()}) {
        SCOPED_TRACE(bad.toStdString());
        test::LogCapture capture;
        EXPECT_FALSE(s->setAutoSaveFolder(bad));
        EXPECT_EQ(s->autoSaveSessionsFolderBookmark(), before);
        ASSERT_EQ(capture.entries("general").size(), 1);
        EXPECT_TRUE(capture.entries("general").first().message.startsWith(
            QString::fromUtf8("Auto-save: could not create security-scoped bookmark — ")));
    }
}

TEST_F(AppSettingsAutoSaveFolder, NoFolderResolvesToNoneSilently) {
    auto s = makeSettings(store);
    test::LogCapture capture;
    // Having no folder set is a normal state, so it gives no log line, unlike a folder that has
    // vanished.
    EXPECT_EQ(s->resolveAutoSaveFolder(), std::nullopt);
    EXPECT_TRUE(capture.entries().isEmpty());
}

TEST_F(AppSettingsAutoSaveFolder, AVanishedFolderIsReportedAndItsEntryKept) {
    auto s = makeSettings(store);
    ASSERT_TRUE(s->setAutoSaveFolder(root + "/notes"));
    const auto stored = s->autoSaveSessionsFolderBookmark();
    ASSERT_TRUE(QDir(root + "/notes").removeRecursively());
    test::LogCapture capture;
    EXPECT_EQ(s->resolveAutoSaveFolder(), std::nullopt);
    EXPECT_TRUE(capture.contains("Auto-save: stored folder bookmark no longer resolves"));
    // Resolving reports the problem but does not clear the entry, so the user's choice is not
    // lost.
    EXPECT_EQ(s->autoSaveSessionsFolderBookmark(), stored);
}

TEST_F(AppSettingsAutoSaveFolder, AFolderReachedThroughALinkIsStoredAfreshAsTheFolderItself) {
    ASSERT_TRUE(QFile::link(root + "/notes", root + "/link"));
    // Put in the store directly, so that it holds the link and not the real path before resolving.
    store.setString("autoSaveSessionsFolderBookmark", root + "/link");
    auto s = makeSettings(store);
    const QString real = QFileInfo(root + "/notes").canonicalFilePath();
    EXPECT_EQ(s->resolveAutoSaveFolder(), real);
    // Resolving is a read that can write: it replaces the link's path with the folder's own.
    EXPECT_EQ(s->autoSaveSessionsFolderBookmark(), real);
}

TEST(ApplicationSupportDirectory, IsTheProgramFolderInTheDataHomeCreatedOwnerOnly) {
    // XDG_DATA_HOME must point at a test folder, since the program folder in it is deleted
    // straight after this.
    const QString expected = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Murmurbridge");
    QDir(expected).removeRecursively();
    EXPECT_EQ(applicationSupportDirectory(), expected);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(expected).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask drops the file type bits and leaves the permissions: read, write and enter for the
    // owner, nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(applicationSupportDirectory(), expected);  // a second call finds it
}

TEST(TestHost, OurTestMainAndTheTestHostVariablesCount) {
    EXPECT_TRUE(isTestHost());
    // The lookup is passed in as a function, so set and unset variables can be played through
    // without touching the real environment.
    EXPECT_FALSE(detectTestHost([](const char*) { return false; }));
    for (const char* name : {"MB_TEST_HOME", "XCTestConfigurationFilePath", "XCTestBundlePath", "XCTestSessionIdentifier"}) {
        // Each name is tried alone, so one is enough. Held as std::string so that == compares
        // characters, not pointers.
        const std::string wanted = name;
        EXPECT_TRUE(detectTestHost([&](const char* n) { return wanted == n; })) << name;
    }
    EXPECT_FALSE(detectTestHost([](const char* n) { return std::string(n) == "HOME"; }));
}
