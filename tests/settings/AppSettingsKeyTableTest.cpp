/*
 * Tests the settings table, whose rows carry a key's name, type, default and optional check, by
 * reading them over small in-memory stores. hasType judges a value without using the row's own
 * code, storedAs puts one value in a fresh store and asks the row for it, and samples supplies the
 * values. The tests go from the declarations, through missing and mistyped values, to hand-picked
 * values for each check, and end at the properties of the settings object. Two lists here have to
 * keep step with the table: the key constants and the cases for rows that have a check.
 */
#include "settings/AppSettings.h"

#include "SettingsFixture.h"

#include <QJsonArray>
#include <QMetaProperty>
#include <QSet>

#include <gtest/gtest.h>

#include <cmath>

using namespace mb;
using mb::test::makeSettings;
using Type = SettingsKey::Type;

namespace {

// Written out by hand, so that the table is compared with something other than itself. A new row
// needs its constant here as well, or the size comparison in the first test fails.
const QList<QLatin1String>& allKeyConstants() {
    static const QList<QLatin1String> keys{
        AppSettings::hotkeyKey,
        AppSettings::hotkeyNameKey,
        AppSettings::inputLanguageKey,
        AppSettings::whisperModelKey,
        AppSettings::llmModelKey,
        AppSettings::launchAtLoginKey,
        AppSettings::selectedMicUIDKey,
        AppSettings::soundFeedbackEnabledKey,
        AppSettings::llmModeKey,
        AppSettings::hotkeyToggleModeKey,
        AppSettings::maxQuickRecordingSecondsKey,
        AppSettings::showResultPreviewKey,
        AppSettings::vadEnabledKey,
        AppSettings::vadSilenceTimeoutKey,
        AppSettings::vadSensitivityKey,
        AppSettings::onboardingCompletedKey,
        AppSettings::didPromptModelMigrationV2Key,
        AppSettings::didPromptModelMigrationV3Key,
        AppSettings::sttEngineOverrideKey,
        AppSettings::llmBackendKey,
        AppSettings::sttEngineTypeKey,
        AppSettings::lastRecordingModeKey,
        AppSettings::e5rtCacheClearedKey,
        AppSettings::memoryPressureLifetimeUnloadCountKey,
        AppSettings::reviewPromptDictationCountKey,
        AppSettings::reviewPromptFirstLaunchDateKey,
        AppSettings::reviewPromptLastPromptedVersionKey,
        AppSettings::meetingHotkeyKeyCodeKey,
        AppSettings::meetingHotkeyNameKey,
        AppSettings::byokRetirementNoticePendingKey,
        AppSettings::cloudAcceleratorKey,
        AppSettings::acceleratorDictationEnabledKey,
        AppSettings::claudeConsentAtKey,
        AppSettings::codexConsentAtKey,
        AppSettings::recordingNoticeAcknowledgedAtKey,
        AppSettings::diarizationEnabledKey,
        AppSettings::autoSaveSessionsEnabledKey,
        AppSettings::autoSaveSessionsFolderBookmarkKey,
        AppSettings::activeFormatIDKey,
        AppSettings::activeFormatEngineKey,
        AppSettings::activeFormatPromptKey,
        AppSettings::lastQuickFormatIDKey,
        AppSettings::lastSessionFormatIDKey,
        AppSettings::lastConvertFormatIDKey,
        AppSettings::formatMigrationDoneKey,
        AppSettings::formatAssistantHintDismissedKey,
        AppSettings::translateUnificationMigrationDoneKey,
        AppSettings::lastSettingsTabKey,
        AppSettings::codexSessionNotesEnabledKey,
        AppSettings::cloudAcceleratorMigratedFromCodexOptInKey,
    };
    return keys;
}

// Null, arrays and objects fit no type. A date only has to be a string here, so "x" has the type
// of a date row; whether it can be used as a date is left to the row itself.
bool hasType(const QJsonValue& v, Type type) {
    switch (type) {
    case Type::boolean: return v.isBool();
    case Type::integer: return v.isDouble() && std::trunc(v.toDouble()) == v.toDouble() && std::abs(v.toDouble()) < 9e18;
    case Type::number: return v.isDouble();
    case Type::text:
    case Type::date: return v.isString();
    }
    return false;
}

// Gives an empty optional when the row does not accept the value. The store is new for each call,
// so no earlier value can influence the answer.
std::optional<QJsonValue> storedAs(const SettingsKey& row, const QJsonValue& value) {
    InMemoryUserDefaults store(QJsonObject{{row.name, value}});
    return row.stored(store);
}

// One value of every JSON kind, and values of each kind that checks care about.
const QList<QJsonValue>& samples() {
    // Each row must find at least one value here that it accepts, so a new row with a narrow check
    // may need a sample of its own. Pairs such as "meeting" and "Meeting" differ only in case, and
    // 70000 and 4294967296 lie just beyond 16 and 32 bits.
    static const QList<QJsonValue> values{
        true, false, 0, 98, -1, 70000, 4294967296.0, 0.5, -3.25, 1e300, "", "x", "cleanup", "translate", "meeting",
        "Meeting", "codex", "Codex", "doctor", "About", "parakeet", "whisper", "cloud-api", "2026-09-12T00:00:00.000Z",
        QJsonArray{1}, QJsonObject{{"a", 1}},
    };
    return values;
}

}  // namespace

TEST(AppSettingsKeyTable, EveryKeyIsDeclaredOnceWithADefaultOfItsType) {
    // Equal sizes catch a row without a constant; the lookups at the end catch a constant without
    // a row.
    EXPECT_EQ(AppSettings::keyTable().size(), allKeyConstants().size());
    QSet<QString> names;
    for (const SettingsKey& row : AppSettings::keyTable()) {
        SCOPED_TRACE(row.name.data());
        EXPECT_FALSE(names.contains(row.name)) << "declared twice";
        names.insert(row.name);
        // A null default means the row has none, and hasType would refuse null for any type.
        if (!row.fallback.isNull()) {
            EXPECT_TRUE(hasType(row.fallback, row.type));
            // A default passes its own check unchanged.
            if (row.validate) {
                EXPECT_EQ(row.validate(row.fallback), row.fallback);
            }
        }
    }
    for (QLatin1String key : allKeyConstants()) EXPECT_EQ(AppSettings::settingsKey(key).name, key);
}

TEST(AppSettingsKeyTable, AbsentKeysAndValuesOfAnotherTypeReadAsTheDefault) {
    for (const SettingsKey& row : AppSettings::keyTable()) {
        SCOPED_TRACE(row.name.data());
        InMemoryUserDefaults empty;
        // stored tells "nothing usable" apart from a value, while read fills that gap with the
        // default. Both are checked because a default alone would not show which of the two
        // happened.
        EXPECT_FALSE(row.stored(empty));
        EXPECT_EQ(row.read(empty), row.fallback);
        for (const QJsonValue& v : samples()) {
            // A value of the right type may still be refused by the row's check, so nothing
            // general can be said about it here.
            if (hasType(v, row.type)) continue;
            EXPECT_FALSE(storedAs(row, v)) << QJsonValue(v).toVariant().toString().toStdString();
        }
    }
}

// Checking must settle in one step. If 4294967296 is corrected to 2147483647, then 2147483647 has
// to come back as it is, or a setting would change each time it was saved and read again.
TEST(AppSettingsKeyTable, AnAcceptedValueIsInItsFinalFormAndReadsBackUnchanged) {
    for (const SettingsKey& row : AppSettings::keyTable()) {
        SCOPED_TRACE(row.name.data());
        int accepted = 0;
        for (const QJsonValue& v : samples()) {
            const auto checked = storedAs(row, v);
            if (!checked) continue;
            ++accepted;
            EXPECT_TRUE(hasType(*checked, row.type));
            // Compares optionals, so a corrected value that the row then refuses fails here too.
            EXPECT_EQ(storedAs(row, *checked), checked) << "stored " << v.toVariant().toString().toStdString();
        }
        // Without this count a row that refused every sample would pass the loop without a single
        // comparison.
        EXPECT_GT(accepted, 0) << "no sample of its type is accepted";
    }
}

TEST(AppSettingsKeyTable, ChecksRejectOrCorrectWhatTheirSettingCannotUse) {
    // reads is what the row returns for stored; null stands for a row that has no default to fall
    // back on.
    struct Case {
        QLatin1String key;
        QJsonValue stored;
        QJsonValue reads;
    };
    // Bad values are handled in two ways. Some give way to the default: key codes -1 and 65536
    // both read as 61, while 65535, the last one allowed, stays. Others are moved to the nearest
    // usable value: 4294967296 becomes 2147483647 and -4294967296 becomes -2147483648. Names match
    // by exact case, so "Cleanup" reads as "raw", whereas "persona:pirate" is turned into
    // "cleanup". A format ID that is not recognised, such as "mine", is kept.
    const Case cases[] = {
        {AppSettings::hotkeyKey, -1, 61},
        {AppSettings::hotkeyKey, 65536, 61},
        {AppSettings::hotkeyKey, 65535, 65535},
        {AppSettings::meetingHotkeyKeyCodeKey, 70000, 98},
        {AppSettings::meetingHotkeyKeyCodeKey, 0, 0},
        {AppSettings::maxQuickRecordingSecondsKey, 0, 600},
        {AppSettings::maxQuickRecordingSecondsKey, 1e300, AppSettings::longestDurationSeconds},
        {AppSettings::vadSilenceTimeoutKey, -2, 2.0},
        {AppSettings::vadSilenceTimeoutKey, 0.25, 0.25},
        {AppSettings::vadSensitivityKey, 4294967296.0, 2147483647},
        {AppSettings::vadSensitivityKey, -4294967296.0, -2147483648.0},
        {AppSettings::llmModeKey, "persona:pirate", "cleanup"},
        {AppSettings::llmModeKey, "Cleanup", "raw"},
        {AppSettings::sttEngineOverrideKey, "Parakeet", QJsonValue::Null},
        {AppSettings::sttEngineOverrideKey, "whisper", "whisper"},
        {AppSettings::llmBackendKey, "cloud-api", "on-device"},
        {AppSettings::lastRecordingModeKey, "Meeting", "talk"},
        {AppSettings::lastRecordingModeKey, "meeting", "meeting"},
        {AppSettings::cloudAcceleratorKey, "Codex", QJsonValue::Null},
        {AppSettings::activeFormatIDKey, "doctor", "meeting"},
        {AppSettings::lastQuickFormatIDKey, "bullets", "clean"},
        {AppSettings::lastSessionFormatIDKey, "mine", "mine"},
        {AppSettings::lastConvertFormatIDKey, "chat", "clean"},
        {AppSettings::activeFormatEngineKey, "", "clean"},
        {AppSettings::activeFormatEngineKey, "lecture", "meeting"},
        {AppSettings::lastSettingsTabKey, "general", "General"},
        {AppSettings::claudeConsentAtKey, "last week", QJsonValue::Null},
        {AppSettings::whisperModelKey, "../../../../outside", QJsonValue::Null},
        {AppSettings::whisperModelKey, "openai_whisper-small", "openai_whisper-small"},
        {AppSettings::llmModelKey, "owner/name/../..", QJsonValue::Null},
        {AppSettings::llmModelKey, "mlx-community/Qwen3.5-2B-4bit", "mlx-community/Qwen3.5-2B-4bit"},
    };
    QSet<QString> covered;
    for (const Case& c : cases) {
        const SettingsKey& row = AppSettings::settingsKey(c.key);
        covered.insert(row.name);
        InMemoryUserDefaults store(QJsonObject{{row.name, c.stored}});
        EXPECT_EQ(row.read(store), c.reads) << row.name.data() << " stored " << c.stored.toVariant().toString().toStdString();
        // A correction lives only in the value returned, so the user's original entry survives
        // being read.
        EXPECT_EQ(store.value(row.name), c.stored) << "reading never rewrites the store";
    }
    for (const SettingsKey& row : AppSettings::keyTable()) {
        // Makes a new check without a case fail, naming its row.
        if (row.validate) {
            EXPECT_TRUE(covered.contains(row.name)) << row.name.data() << " has a check without a case";
        }
    }
}

TEST(AppSettingsKeyTable, NamedPropertiesReadTheirRowsDefaultOverAStoreOfWrongTypes) {
    QJsonObject wrong;
    // A string is wrong for a boolean and true is wrong for every other type, so no row finds a
    // usable value and each has to fall back.
    for (const SettingsKey& row : AppSettings::keyTable())
        wrong.insert(row.name, row.type == Type::boolean ? QJsonValue("x") : QJsonValue(true));
    InMemoryUserDefaults store(wrong);
    auto s = makeSettings(store);
    const QMetaObject* meta = s->metaObject();
    int checked = 0;
    // Starting at propertyOffset skips the properties inherited from the base class, which have no
    // row in the table.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        const QString name = QString::fromLatin1(property.name());
        // Property names double as key names, with hotkeyCode as the one exception. A property
        // named differently from its key needs a mapping here.
        const QString key = name == QLatin1String("hotkeyCode") ? QString(AppSettings::hotkeyKey) : name;
        const SettingsKey& row = AppSettings::settingsKey(QLatin1String(key.toLatin1()));
        if (row.fallback.isNull()) continue;
        SCOPED_TRACE(name.toStdString());
        const QVariant v = property.read(s.get());
        switch (row.type) {
        case Type::boolean: EXPECT_EQ(v.toBool(), row.fallback.toBool()); break;
        // Both number types are compared as doubles, since that is how JSON holds the default.
        case Type::integer:
        case Type::number: EXPECT_EQ(v.toDouble(), row.fallback.toDouble()); break;
        case Type::text:
        case Type::date: EXPECT_EQ(v.toString(), row.fallback.toString()); break;
        }
        ++checked;
    }
    // Guards against a loop that skips nearly everything and so proves nothing.
    EXPECT_GE(checked, 20);
}
