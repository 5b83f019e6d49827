/*
 * Checks how AppSettings turns stored JSON values into property values and back. Two tables of
 * cases drive the first tests: one seeds a store and builds the settings object over it to see
 * what it reads, the other assigns through the setters and looks at the store and the change
 * signals. The later tests cover what a table row can't hold, such as removed keys, clamped
 * durations and optional values. Tests over an in-memory store build their own, so no value leaks
 * from one to the next. The last two work on a settings file, one on a private path and one
 * through the process-wide shared instance.
 */
#include "settings/AppSettings.h"

#include "SettingsFixture.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <sys/stat.h>
#include <thread>

using namespace mb;
using mb::test::makeSettings;

namespace {

// What a setting reads as, for one stored JSON value (undefined = key absent).
struct StoredRead {
    QJsonValue stored;
    QJsonValue reads;
};

// One row per property. `property` only labels failures, while `key` is the name used in the
// store, and the two can differ: `hotkeyCode` is stored under `hotkeyKeyCode`. `read` wraps the
// getter's result in a QJsonValue, so that bools, numbers, strings and enums can all share one
// comparison.
struct ReadCase {
    const char* property;
    QString key;
    std::function<QJsonValue(const AppSettings&)> read;
    // Expected when the key is missing. Rows in `stored` repeat this value where an unusable entry
    // falls back to the default.
    QJsonValue absentReads;
    QList<StoredRead> stored;  // wrong types, out-of-range values and good values
};

// Used in traces and failure messages only. Strings are quoted so that a stored "61" can be told
// from the number 61, and 17 significant digits keep two different doubles from printing alike.
QString text(const QJsonValue& v) {
    if (v.isUndefined()) return QStringLiteral("<absent>");
    if (v.isString()) return QLatin1Char('"') + v.toString() + QLatin1Char('"');
    if (v.isDouble()) return QString::number(v.toDouble(), 'g', 17);
    if (v.isBool()) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return QStringLiteral("<other>");
}

// An unset override becomes JSON null rather than undefined, so the table can expect it with
// `QJsonValue::Null` both for a missing key and for a value that names no engine.
QJsonValue optionalEngine(std::optional<STTEngineType> e) {
    return e ? QJsonValue(sttEngineTypeRawValue(*e)) : QJsonValue(QJsonValue::Null);
}

// The first two are what the speech and language model properties read with an empty store. The
// third is just a different id that must be read back unchanged.
const QString kTurbo = QStringLiteral("openai_whisper-large-v3_turbo");
const QString kLarge = QStringLiteral("mlx-community/Qwen3.5-9B-MLX-4bit");
const QString kGemma = QStringLiteral("mlx-community/translategemma-4b-it-4bit");

// Each row lists values of the wrong type, values outside the range and good ones. A new stored
// property needs a row here and, if its setter can change it, one in `assignCases()`.
QList<ReadCase> storedPropertyCases() {
    const QJsonValue bigInt = 4294967296.0;  // 2^32: wraps to 0 in a 32-bit int
    // Unusable values meet one of two fates. Some give the default: key code 70000 or 61.5 reads
    // 61, sensitivity 1.5 reads 1, and a duration of 0 or below reads 600 or 2.0. Others are
    // clamped: sensitivity 2^32 reads INT_MAX and a limit of 1e300 reads the longest duration.
    // Mode names match by exact case, so "Cleanup" reads raw, yet "translate", "custom" and
    // "persona:pirate" read cleanup instead of falling back to raw.
    return {
        {"hotkeyCode", "hotkeyKeyCode", [](auto& s) { return QJsonValue(s.hotkeyCode()); }, 61,
         {{"61", 61}, {-1, 61}, {70000, 61}, {61.5, 61}, {0, 0}, {65535, 65535}, {98, 98}}},
        {"hotkeyName", "hotkeyName", [](auto& s) { return QJsonValue(s.hotkeyName()); }, "Right Alt",
         {{5, "Right Alt"}, {"F8", "F8"}}},
        {"inputLanguage", "inputLanguage", [](auto& s) { return QJsonValue(s.inputLanguage()); }, "de",
         {{true, "de"}, {"fr", "fr"}}},
        {"activeWhisperModel", "activeWhisperModel", [](auto& s) { return QJsonValue(s.activeWhisperModel()); },
         kTurbo, {{1, kTurbo}, {"openai_whisper-small", "openai_whisper-small"}}},
        {"activeLLMModel", "activeLLMModel", [](auto& s) { return QJsonValue(s.activeLLMModel()); }, kLarge,
         {{3, ""}, {kGemma, kGemma}}},  // a value of another type: no model counts as chosen
        {"launchAtLogin", "launchAtLogin", [](auto& s) { return QJsonValue(s.launchAtLogin()); }, false,
         {{"yes", false}, {1, false}, {true, true}}},
        {"selectedMicUID", "selectedMicUID", [](auto& s) { return QJsonValue(s.selectedMicUID()); }, "",
         {{4, ""}, {"usb-mic-1", "usb-mic-1"}}},
        {"soundFeedbackEnabled", "soundFeedbackEnabled", [](auto& s) { return QJsonValue(s.soundFeedbackEnabled()); },
         true, {{"no", true}, {false, false}, {true, true}}},
        {"llmMode", "llmMode", [](auto& s) { return QJsonValue(llmModeRawValue(s.llmMode())); }, "raw",
         {{1, "raw"},
          {"", "raw"},
          {"Cleanup", "raw"},
          {"cleanup", "cleanup"},
          {"raw", "raw"},
          {"translate", "cleanup"},
          {"custom", "cleanup"},
          {"persona:pirate", "cleanup"}}},
        {"hotkeyToggleMode", "hotkeyToggleMode", [](auto& s) { return QJsonValue(s.hotkeyToggleMode()); }, false,
         {{"true", false}, {true, true}}},
        {"maxQuickRecordingSeconds", "maxQuickRecordingSeconds",
         [](auto& s) { return QJsonValue(s.maxQuickRecordingSeconds()); }, 600,
         {{"30", 600}, {0, 600}, {-5, 600}, {1e300, AppSettings::longestDurationSeconds}, {90, 90}, {2.5, 2.5}}},
        {"showResultPreview", "showResultPreview", [](auto& s) { return QJsonValue(s.showResultPreview()); }, false,
         {{0, false}, {true, true}}},
        {"vadEnabled", "vadEnabled", [](auto& s) { return QJsonValue(s.vadEnabled()); }, true,
         {{"off", true}, {false, false}}},
        {"vadSilenceTimeout", "vadSilenceTimeout", [](auto& s) { return QJsonValue(s.vadSilenceTimeout()); }, 2.0,
         {{"3", 2.0}, {0, 2.0}, {-1, 2.0}, {1e20, AppSettings::longestDurationSeconds}, {3.5, 3.5}}},
        {"vadSensitivity", "vadSensitivity", [](auto& s) { return QJsonValue(s.vadSensitivity()); }, 1,
         {{"2", 1}, {1.5, 1}, {bigInt, INT_MAX}, {-bigInt.toDouble(), INT_MIN}, {0, 0}, {2, 2}}},
        {"onboardingCompleted", "onboardingCompleted", [](auto& s) { return QJsonValue(s.onboardingCompleted()); },
         false, {{"1", false}, {true, true}}},
        {"didPromptModelMigrationV2", "didPromptModelMigrationV2",
         [](auto& s) { return QJsonValue(s.didPromptModelMigrationV2()); }, false, {{2, false}, {true, true}}},
        {"didPromptModelMigrationV3", "didPromptModelMigrationV3",
         [](auto& s) { return QJsonValue(s.didPromptModelMigrationV3()); }, false, {{2, false}, {true, true}}},
        {"sttEngineOverride", "sttEngineOverride", [](auto& s) { return optionalEngine(s.sttEngineOverride()); },
         QJsonValue::Null,
         {{1, QJsonValue::Null}, {"Parakeet", QJsonValue::Null}, {"parakeet", "parakeet"}, {"whisper", "whisper"}}},
        {"llmBackend", "llmBackend", [](auto& s) { return QJsonValue(llmBackendRawValue(s.llmBackend())); },
         "on-device", {{"cloud-api", "on-device"}, {7, "on-device"}}},
    };
}

}  // namespace

// Every stored value gets a new store and a new settings object, so a write made at start for one
// case can't change what the next one reads. The traces name both the property and the stored
// value, as one loop body serves the whole table.
TEST(AppSettingsStoredProperties, EachKeyReadsItsDefaultOrItsStoredValueAndLeavesTheStoreAlone) {
    for (const ReadCase& c : storedPropertyCases()) {
        SCOPED_TRACE(c.property);
        {
            InMemoryUserDefaults store;
            auto s = makeSettings(store);
            EXPECT_EQ(c.read(*s), c.absentReads) << "absent key";
            // Only the language model is written at start.
            EXPECT_EQ(store.contains(c.key), c.key == QLatin1String("activeLLMModel"));
        }
        for (const StoredRead& r : c.stored) {
            SCOPED_TRACE(text(r.stored).toStdString());
            // The value is in place before the object is built, because this test is about what
            // start-up makes of it. Setting it afterwards would test something else.
            InMemoryUserDefaults store(QJsonObject{{c.key, r.stored}});
            auto s = makeSettings(store);
            EXPECT_EQ(c.read(*s), r.reads) << "stored " << text(r.stored).toStdString() << " reads "
                                           << text(c.read(*s)).toStdString();
            // A value outside its range is replaced in memory only; the store keeps it until the
            // next assignment (an unusable language-model id is the one value rewritten at start).
            if (c.key != QLatin1String("activeLLMModel")) {
                EXPECT_EQ(store.value(c.key), r.stored);
            }
        }
    }
}

// The names are spelled out as literals on purpose: they are the format of settings already saved.
// If a constant changed, a saved value would no longer be found and the property would read its
// default. Wrapping each constant in a QString makes the comparison one of text.
TEST(AppSettingsStoredProperties, KeyNamesFollowThePropertyNamesWithThreeExceptions) {
    EXPECT_EQ(QString(AppSettings::hotkeyKey), "hotkeyKeyCode");
    EXPECT_EQ(QString(AppSettings::whisperModelKey), "activeWhisperModel");
    EXPECT_EQ(QString(AppSettings::llmModelKey), "activeLLMModel");
    EXPECT_EQ(QString(AppSettings::vadSensitivityKey), "vadSensitivity");
    EXPECT_EQ(QString(AppSettings::e5rtCacheClearedKey), "e5rtCacheCleared_v1");
    EXPECT_EQ(QString(AppSettings::reviewPromptFirstLaunchDateKey), "reviewPromptFirstLaunchDate");
}

namespace {

// The assigned value must differ from what the property reads with an empty store, since the test
// expects exactly one signal from the first assignment. For example, `hotkeyCode` starts at 61 and
// is set to 98.
struct AssignCase {
    const char* property;
    QString key;
    std::function<void(AppSettings&)> assign;
    QJsonValue storedAs;
    // Pointer to a change signal without arguments, handed to QSignalSpy as it is. A signal that
    // carried the new value would not fit this type.
    void (AppSettings::*signal)();
};

// `llmBackend` has no row, because assigning on-device equals what it already reads and would
// never give the one expected signal. It is covered together with clearing the engine override.
QList<AssignCase> assignCases() {
    return {
        {"hotkeyCode", "hotkeyKeyCode", [](auto& s) { s.setHotkeyCode(98); }, 98, &AppSettings::hotkeyCodeChanged},
        {"hotkeyName", "hotkeyName", [](auto& s) { s.setHotkeyName("F7"); }, "F7", &AppSettings::hotkeyNameChanged},
        {"inputLanguage", "inputLanguage", [](auto& s) { s.setInputLanguage("ja"); }, "ja",
         &AppSettings::inputLanguageChanged},
        {"activeWhisperModel", "activeWhisperModel", [](auto& s) { s.setActiveWhisperModel("openai_whisper-small"); },
         "openai_whisper-small", &AppSettings::activeWhisperModelChanged},
        {"activeLLMModel", "activeLLMModel", [](auto& s) { s.setActiveLLMModel("mlx-community/Qwen3.5-2B-4bit"); },
         "mlx-community/Qwen3.5-2B-4bit", &AppSettings::activeLLMModelChanged},
        {"launchAtLogin", "launchAtLogin", [](auto& s) { s.setLaunchAtLogin(true); }, true,
         &AppSettings::launchAtLoginChanged},
        {"selectedMicUID", "selectedMicUID", [](auto& s) { s.setSelectedMicUID("usb-mic"); }, "usb-mic",
         &AppSettings::selectedMicUIDChanged},
        {"soundFeedbackEnabled", "soundFeedbackEnabled", [](auto& s) { s.setSoundFeedbackEnabled(false); }, false,
         &AppSettings::soundFeedbackEnabledChanged},
        {"llmMode", "llmMode", [](auto& s) { s.setLlmMode(LLMMode::cleanup); }, "cleanup",
         &AppSettings::llmModeChanged},
        {"hotkeyToggleMode", "hotkeyToggleMode", [](auto& s) { s.setHotkeyToggleMode(true); }, true,
         &AppSettings::hotkeyToggleModeChanged},
        {"maxQuickRecordingSeconds", "maxQuickRecordingSeconds", [](auto& s) { s.setMaxQuickRecordingSeconds(120); },
         120, &AppSettings::maxQuickRecordingSecondsChanged},
        {"showResultPreview", "showResultPreview", [](auto& s) { s.setShowResultPreview(true); }, true,
         &AppSettings::showResultPreviewChanged},
        {"vadEnabled", "vadEnabled", [](auto& s) { s.setVadEnabled(false); }, false, &AppSettings::vadEnabledChanged},
        {"vadSilenceTimeout", "vadSilenceTimeout", [](auto& s) { s.setVadSilenceTimeout(3.5); }, 3.5,
         &AppSettings::vadSilenceTimeoutChanged},
        {"vadSensitivity", "vadSensitivity", [](auto& s) { s.setVadSensitivity(2); }, 2,
         &AppSettings::vadSensitivityChanged},
        {"onboardingCompleted", "onboardingCompleted", [](auto& s) { s.setOnboardingCompleted(true); }, true,
         &AppSettings::onboardingCompletedChanged},
        {"didPromptModelMigrationV2", "didPromptModelMigrationV2",
         [](auto& s) { s.setDidPromptModelMigrationV2(true); }, true, &AppSettings::didPromptModelMigrationV2Changed},
        {"didPromptModelMigrationV3", "didPromptModelMigrationV3",
         [](auto& s) { s.setDidPromptModelMigrationV3(true); }, true, &AppSettings::didPromptModelMigrationV3Changed},
        {"sttEngineOverride", "sttEngineOverride", [](auto& s) { s.setSttEngineOverride(STTEngineType::parakeet); },
         "parakeet", &AppSettings::sttEngineOverrideChanged},
    };
}

}  // namespace

// Assigns the same value three times: as a change, as a repeat on the same object, and on a second
// object that loaded it from the store. Only the first may emit the signal, though the repeat must
// still write.
TEST(AppSettingsStoredProperties, EveryAssignmentIsStoredButOnlyAChangeIsAnnounced) {
    for (const AssignCase& c : assignCases()) {
        SCOPED_TRACE(c.property);
        InMemoryUserDefaults store;
        auto s = makeSettings(store);
        // Attached once the object exists, so the count covers assignments alone.
        QSignalSpy spy(s.get(), c.signal);
        c.assign(*s);
        EXPECT_EQ(store.value(c.key), c.storedAs);
        EXPECT_EQ(spy.count(), 1);

        // The same value again: written again (the key had been removed behind our back), not announced.
        store.remove(c.key);
        // With the key gone, a setter that returned early on an equal value would leave the store
        // empty here, and the next check would fail.
        c.assign(*s);
        EXPECT_EQ(store.value(c.key), c.storedAs);
        EXPECT_EQ(spy.count(), 1);

        // A fresh object over the same store reads what was written.
        auto again = makeSettings(store);
        // No signal means the loaded value equals the assigned one, so this catches a value that
        // is stored in a form the loader rejects or alters.
        QSignalSpy againSpy(again.get(), c.signal);
        c.assign(*again);
        EXPECT_EQ(againSpy.count(), 0) << "the value read back differs from the one assigned";
    }
}

// Having no override is stored as a missing key, not as null. The first clear goes from whisper to
// none and is announced; the second finds none already and leaves the count at 1.
TEST(AppSettingsStoredProperties, ClearingTheEngineOverrideRemovesItsKeyAndTheBackendAlwaysStoresOnDevice) {
    InMemoryUserDefaults store(QJsonObject{{"sttEngineOverride", "whisper"}, {"llmBackend", "cloud-api"}});
    auto s = makeSettings(store);
    QSignalSpy overrideSpy(s.get(), &AppSettings::sttEngineOverrideChanged);
    s->setSttEngineOverride(std::nullopt);
    EXPECT_FALSE(store.contains("sttEngineOverride"));
    EXPECT_EQ(overrideSpy.count(), 1);
    s->setSttEngineOverride(std::nullopt);
    EXPECT_EQ(overrideSpy.count(), 1);

    QSignalSpy backendSpy(s.get(), &AppSettings::llmBackendChanged);
    // The stored "cloud-api" already reads as on-device, so this assignment changes nothing in
    // memory and stays silent, yet it replaces the old text in the store.
    s->setLlmBackend(LLMBackend::onDevice);
    EXPECT_EQ(store.value("llmBackend"), QJsonValue("on-device"));
    EXPECT_EQ(backendSpy.count(), 0);
}

// Setters and start-up treat durations differently. A setter limits the value to between minus and
// plus the longest duration, while loading also turns zero and negative numbers into the default.
TEST(AppSettingsStoredProperties, DurationsAreKeptInsideWhatTheirUsersCanConvert) {
    InMemoryUserDefaults store;
    auto s = makeSettings(store);
    const double longest = AppSettings::longestDurationSeconds;
    // A day of 16 kHz samples, of bytes and of milliseconds still fits a 32-bit integer.
    EXPECT_LT(longest * 32000, double(INT_MAX) * 2);
    // With 86400 seconds in a day this gives 1,382,400,000 samples, below INT_MAX at
    // 2,147,483,647. Two bytes per sample make 2,764,800,000, which fits only an unsigned 32-bit
    // integer, hence the doubled bound above.
    EXPECT_LT(longest * 16000, double(INT_MAX));

    struct Case {
        double assigned;
        double quickStored;
        double timeoutStored;
    };
    // The rows run in order on one settings object. NaN comes first, while both durations still
    // hold their defaults of 600 and 2.0.
    const Case cases[] = {
        {std::nan(""), 600, 2.0},  // JSON has no NaN: the value that would read back is stored
        {HUGE_VAL, longest, longest},
        {1e300, longest, longest},
        {-HUGE_VAL, -longest, -longest},
        {0, 0, 0},  // zero and below are kept as given; they read as the default at the next start
        {45, 45, 45},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.assigned);
        s->setMaxQuickRecordingSeconds(c.assigned);
        s->setVadSilenceTimeout(c.assigned);
        // The store and the getter must show the same limited number. If only one of them were
        // limited, the running program and the next start would disagree.
        EXPECT_EQ(store.doubleValue("maxQuickRecordingSeconds"), c.quickStored);
        EXPECT_EQ(store.doubleValue("vadSilenceTimeout"), c.timeoutStored);
        EXPECT_EQ(s->maxQuickRecordingSeconds(), c.quickStored);
        EXPECT_EQ(s->vadSilenceTimeout(), c.timeoutStored);
    }
}

// The range ends 0 and 65535 are accepted and their neighbours -1 and 65536 are not. A fraction or
// a numeric string is refused too, rather than rounded or parsed.
TEST(AppSettingsStoredProperties, StoredKeyCodeAcceptsOnlySixteenBitIntegers) {
    InMemoryUserDefaults store(QJsonObject{
        {"a", 0}, {"b", 65535}, {"c", 65536}, {"d", -1}, {"e", 98.5}, {"f", "98"}, {"meetingHotkeyKeyCode", 101}});
    // Zero is a real key code, so it has to come back as a present value and not look like the
    // empty result given for a missing or bad entry.
    EXPECT_EQ(AppSettings::storedKeyCode(store, "a"), quint16(0));
    EXPECT_EQ(AppSettings::storedKeyCode(store, "b"), quint16(65535));
    for (const char* key : {"c", "d", "e", "f", "absent"}) EXPECT_FALSE(AppSettings::storedKeyCode(store, key)) << key;
    EXPECT_EQ(AppSettings::storedKeyCode(store, AppSettings::meetingHotkeyKeyCodeKey), quint16(101));
    EXPECT_EQ(AppSettings::defaultMeetingHotkeyCode, 98);
}

// Anything but the exact text "meeting" reads as talk, including "Meeting" with a capital, a
// number and a missing key.
TEST(AppSettingsStoredProperties, LastRecordingModeIsTalkUnlessMeetingIsStored) {
    const std::pair<QJsonValue, RecordingMode> cases[] = {
        {QJsonValue::Undefined, RecordingMode::talk}, {"meeting", RecordingMode::meeting},
        {"Meeting", RecordingMode::talk},             {"talk", RecordingMode::talk},
        {1, RecordingMode::talk},
    };
    for (const auto& [stored, mode] : cases) {
        InMemoryUserDefaults store;
        // Undefined stands for a missing key, so nothing is written for it and the fallback is
        // tested on a truly empty entry.
        if (!stored.isUndefined()) store.setValue("lastRecordingMode", stored);
        auto s = makeSettings(store);
        EXPECT_EQ(s->lastRecordingMode(), mode) << text(stored).toStdString();
    }
    InMemoryUserDefaults store;
    auto s = makeSettings(store);
    s->setLastRecordingMode(RecordingMode::meeting);
    EXPECT_EQ(store.value("lastRecordingMode"), QJsonValue("meeting"));
    s->setLastRecordingMode(RecordingMode::talk);
    EXPECT_EQ(store.value("lastRecordingMode"), QJsonValue("talk"));
}

// Removing a key directly from the store shows in the next read, so these getters can't rely on a
// copy taken at start. The date is compared with the fixture's fixed time, which keeps the test
// independent of the real clock.
TEST(AppSettingsStoredProperties, ReviewPromptValuesLiveInTheStore) {
    InMemoryUserDefaults store;
    auto s = makeSettings(store);
    EXPECT_EQ(s->reviewPromptFirstLaunchDate(), test::fixedNow());
    store.remove("reviewPromptFirstLaunchDate");
    EXPECT_EQ(s->reviewPromptFirstLaunchDate(), test::fixedNow());  // absent: now, not stored
    EXPECT_FALSE(store.contains("reviewPromptFirstLaunchDate"));

    s->setReviewPromptLastPromptedVersion(QStringLiteral("1.4"));
    EXPECT_EQ(s->reviewPromptLastPromptedVersion(), QStringLiteral("1.4"));
    // Clearing the version removes the key, the same convention as for the engine override.
    s->setReviewPromptLastPromptedVersion(std::nullopt);
    EXPECT_FALSE(store.contains("reviewPromptLastPromptedVersion"));
}

// Seeds five old keys and one current key. The current one must survive, which shows that the
// removal goes by the list and doesn't empty the store.
TEST(AppSettingsStoredProperties, RetiredKeysAreRemovedAndNothingElse) {
    QJsonObject initial{{"lastVersionPromptedForReview", "1.0"}, {"successfulTranscriptionCount", 3},
                        {"formatProfile.llmModels", "x"},       {"codexSessionModel", "m"},
                        {"claudeSessionModel", "m"},            {"hotkeyName", "F8"}};
    InMemoryUserDefaults store(initial);
    auto s = makeSettings(store);
    s->removeRetiredKeys();
    for (const QString& key : AppSettings::retiredKeys()) EXPECT_FALSE(store.contains(key)) << key.toStdString();
    EXPECT_EQ(store.stringValue("hotkeyName"), QStringLiteral("F8"));
    s->removeRetiredKeys();  // absent keys are no error
    // Pins the length of the list. A key added to it should be seeded above as well, or the loop
    // would pass for a key that was never stored.
    EXPECT_EQ(AppSettings::retiredKeys().size(), 5);
}

// The value is set before the thread starts and `seen` is read after `join()`, so both accesses
// are ordered and the test needs no lock of its own.
TEST(AppSettingsStoredProperties, InputLanguageCanBeReadFromAnotherThread) {
    InMemoryUserDefaults store;
    auto s = makeSettings(store);
    s->setInputLanguage(QStringLiteral("fr"));
    QString seen;
    std::thread reader([&] { seen = s->mainThreadInputLanguage(); });
    reader.join();
    EXPECT_EQ(seen, QStringLiteral("fr"));
}

TEST(AppSettingsFile, SettingsFileIsOwnerOnlyAndReadsBackAfterAChange) {
    const QString dir = test::testHome() + QStringLiteral("/settings-file");
    // A file left by an earlier run would supply old values and permissions, so the directory is
    // cleared first.
    QDir(dir).removeRecursively();
    const QString path = dir + QStringLiteral("/settings.json");
    {
        // The block destroys the settings object and then the store before the file is examined,
        // leaving the file as the only source for the second half of the test.
        JsonUserDefaults store(path);
        auto s = makeSettings(store);
        s->setVadSensitivity(2);
        s->setMaxQuickRecordingSeconds(std::nan(""));
        s->setHotkeyName(QStringLiteral("F8"));
    }
    struct stat st {};
    // An assertion, because a failed call would leave `st` zeroed and the permission check after
    // it would mean nothing.
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask drops the file type bits and keeps the permissions. 0600 lets the owner read and
    // write and gives group and others nothing.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    JsonUserDefaults reopened(path);
    EXPECT_TRUE(reopened.isPersisting());
    EXPECT_TRUE(reopened.quarantinedPath().isEmpty());
    auto s = makeSettings(reopened);
    EXPECT_EQ(s->vadSensitivity(), 2);
    // The NaN assigned earlier was stored as 600. This also shows that it didn't spoil the JSON
    // for the values saved around it.
    EXPECT_EQ(s->maxQuickRecordingSeconds(), 600);
    EXPECT_EQ(s->hotkeyName(), QStringLiteral("F8"));
    EXPECT_EQ(s->activeLLMModel(), QStringLiteral("mlx-community/Qwen3.5-9B-MLX-4bit"));
}

// Unlike the tests above, this one uses the process-wide object, whose state outlives the test.
// The expected path comes from XDG_CONFIG_HOME, so the variable must be set, and must not change
// after the shared instance is first used.
TEST(AppSettingsFile, SharedInstanceIsOneObjectOverTheProgramsSettingsFile) {
    AppSettings& first = AppSettings::shared();
    EXPECT_EQ(&first, &AppSettings::shared());
    EXPECT_EQ(&first.defaults(), &AppSettings::sharedDefaults());
    // The cast gives null for any other kind of store, and the assertion stops the test before the
    // pointer is used.
    auto* file = dynamic_cast<JsonUserDefaults*>(&first.defaults());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->filePath(), qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Murmurbridge/settings.json"));
    EXPECT_TRUE(QFile::exists(file->filePath()));  // the language model chosen at first start is stored
}
