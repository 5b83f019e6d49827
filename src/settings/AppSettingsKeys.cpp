// The key table: every key of the settings store with its type, its default and its check.
#include "settings/AppSettings.h"

#include "core/OutputFormat.h"
#include "models/ModelInfo.h"

#include <QHash>

#include <algorithm>
#include <climits>

namespace mb {

std::optional<QJsonValue> SettingsKey::stored(const UserDefaults& defaults) const {
    std::optional<QJsonValue> value;
    switch (type) {
    case Type::boolean:
        if (auto b = defaults.boolValue(name)) value = *b;
        break;
    case Type::integer:
        if (auto i = defaults.integerValue(name)) value = double(*i);
        break;
    case Type::number:
        if (auto x = defaults.doubleValue(name)) value = *x;
        break;
    case Type::text:
        if (auto s = defaults.stringValue(name)) value = *s;
        break;
    case Type::date:
        if (defaults.dateValue(name)) value = *defaults.stringValue(name);
        break;
    }
    if (value && validate) return validate(*value);
    return value;
}

bool SettingsKey::holdsAnotherType(const UserDefaults& defaults) const {
    const std::optional<QJsonValue> value = defaults.value(name);
    if (!value) return false;
    switch (type) {
    case Type::boolean: return !value->isBool();
    case Type::integer: return !defaults.integerValue(name);
    case Type::number: return !value->isDouble();
    case Type::text:
    case Type::date: return !value->isString();
    }
    return false;
}

namespace {

using Type = SettingsKey::Type;
using Checked = std::optional<QJsonValue>;

Checked validKeyCode(const QJsonValue& v) {
    const double code = v.toDouble();
    if (code < 0 || code > 65535) return std::nullopt;
    return v;
}

// Only a positive duration counts, and it is capped so that callers can turn it into
// samples, bytes or milliseconds without overflow.
Checked positiveDuration(const QJsonValue& v) {
    if (!(v.toDouble() > 0)) return std::nullopt;
    return std::min(v.toDouble(), AppSettings::longestDurationSeconds);
}

// Stored integers are 64-bit; a value past the int range must not wrap into a valid one.
Checked withinInt(const QJsonValue& v) { return std::clamp(v.toDouble(), double(INT_MIN), double(INT_MAX)); }

Checked knownLLMMode(const QJsonValue& v) {
    const auto mode = llmModeFromRawValue(v.toString());
    if (!mode) return std::nullopt;
    return llmModeRawValue(*mode);
}

Checked knownSTTEngine(const QJsonValue& v) {
    if (!sttEngineTypeFromRawValue(v.toString())) return std::nullopt;
    return v;
}

// Whatever the store holds: on-device is the only back end left.
Checked onDeviceOnly(const QJsonValue&) { return llmBackendRawValue(LLMBackend::onDevice); }

Checked knownRecordingMode(const QJsonValue& v) { return recordingModeRawValue(recordingModeFromRawValue(v.toString())); }

Checked knownAccelerator(const QJsonValue& v) {
    if (!cloudAcceleratorFromRawValue(v.toString())) return std::nullopt;
    return v;
}

// Retired format ids read as their replacement; the store keeps the text.
Checked remappedFormatID(const QJsonValue& v) { return OutputFormat::legacyIDRemap().value(v.toString(), v.toString()); }

Checked knownFormatEngine(const QJsonValue& v) {
    if (v.toString().isEmpty()) return std::nullopt;
    return formatRawValue(formatFromPersistedEngine(v.toString()));
}

// A model name becomes part of a folder path: one that could leave the models folder is
// refused and the machine's default applies.
Checked safeModelID(const QJsonValue& v) {
    if (!ModelInfo::isSafeModelID(v.toString())) return std::nullopt;
    return v;
}

Checked knownSettingsTab(const QJsonValue& v) {
    if (!settingsTabTypeFromRawValue(v.toString())) return std::nullopt;
    return v;
}

}  // namespace

const QList<SettingsKey>& AppSettings::keyTable() {
    static const QList<SettingsKey> table{
        // Stored properties.
        {hotkeyKey, Type::integer, defaultHotkeyCode, validKeyCode},
        {hotkeyNameKey, Type::text, QStringLiteral("Right Alt")},
        {inputLanguageKey, Type::text, {}},  // the desktop's language
        {whisperModelKey, Type::text, {}, safeModelID},  // by memory
        {llmModelKey, Type::text, {}, safeModelID},      // by memory and onboarding
        {launchAtLoginKey, Type::boolean, false},
        {selectedMicUIDKey, Type::text, QStringLiteral("")},
        {soundFeedbackEnabledKey, Type::boolean, true},
        {llmModeKey, Type::text, llmModeRawValue(LLMMode::raw), knownLLMMode},
        {hotkeyToggleModeKey, Type::boolean, false},
        {maxQuickRecordingSecondsKey, Type::number, 600, positiveDuration},
        {showResultPreviewKey, Type::boolean, false},
        {vadEnabledKey, Type::boolean, true},
        {vadSilenceTimeoutKey, Type::number, 2.0, positiveDuration},
        {vadSensitivityKey, Type::integer, 1, withinInt},
        {onboardingCompletedKey, Type::boolean, false},
        {didPromptModelMigrationV2Key, Type::boolean, false},
        {didPromptModelMigrationV3Key, Type::boolean, false},
        {sttEngineOverrideKey, Type::text, {}, knownSTTEngine},
        {llmBackendKey, Type::text, llmBackendRawValue(LLMBackend::onDevice), onDeviceOnly},
        // Other keys of the same store.
        {sttEngineTypeKey, Type::text, {}},
        {lastRecordingModeKey, Type::text, recordingModeRawValue(RecordingMode::talk), knownRecordingMode},
        {e5rtCacheClearedKey, Type::boolean, false},
        {memoryPressureLifetimeUnloadCountKey, Type::integer, 0},
        {reviewPromptDictationCountKey, Type::integer, 0},
        {reviewPromptFirstLaunchDateKey, Type::date, {}},  // now
        {reviewPromptLastPromptedVersionKey, Type::text, {}},
        {meetingHotkeyKeyCodeKey, Type::integer, defaultMeetingHotkeyCode, validKeyCode},
        {meetingHotkeyNameKey, Type::text, QStringLiteral("F7")},
        {byokRetirementNoticePendingKey, Type::boolean, false},
        // Store-backed properties.
        {cloudAcceleratorKey, Type::text, {}, knownAccelerator},
        {acceleratorDictationEnabledKey, Type::boolean, false},
        {claudeConsentAtKey, Type::date, {}},
        {codexConsentAtKey, Type::date, {}},
        {recordingNoticeAcknowledgedAtKey, Type::date, {}},
        {diarizationEnabledKey, Type::boolean, true},
        {autoSaveSessionsEnabledKey, Type::boolean, false},
        {autoSaveSessionsFolderBookmarkKey, Type::text, {}},
        {activeFormatIDKey, Type::text, QStringLiteral("clean"), remappedFormatID},
        {activeFormatEngineKey, Type::text, formatRawValue(Format::clean), knownFormatEngine},
        {activeFormatPromptKey, Type::text, QStringLiteral("")},
        {lastQuickFormatIDKey, Type::text, QStringLiteral("clean"), remappedFormatID},
        {lastSessionFormatIDKey, Type::text, QStringLiteral("meeting"), remappedFormatID},
        {lastConvertFormatIDKey, Type::text, QStringLiteral("clean"), remappedFormatID},
        {formatMigrationDoneKey, Type::boolean, false},
        {formatAssistantHintDismissedKey, Type::boolean, false},
        {translateUnificationMigrationDoneKey, Type::boolean, false},
        {lastSettingsTabKey, Type::text, settingsTabTypeRawValue(SettingsTabType::general), knownSettingsTab},
        {codexSessionNotesEnabledKey, Type::boolean, false},
        {cloudAcceleratorMigratedFromCodexOptInKey, Type::boolean, false},
    };
    return table;
}

const SettingsKey& AppSettings::settingsKey(QLatin1String name) {
    static const QHash<QString, const SettingsKey*> byName = [] {
        QHash<QString, const SettingsKey*> index;
        for (const SettingsKey& key : keyTable()) index.insert(key.name, &key);
        return index;
    }();
    const SettingsKey* key = byName.value(name);
    if (!key) qFatal("AppSettings: no row for the key %s", name.data());
    return *key;
}

std::optional<quint16> AppSettings::storedKeyCode(const UserDefaults& defaults, const QString& key) {
    const QByteArray name = key.toLatin1();
    const auto v = SettingsKey{QLatin1String(name), Type::integer, {}, validKeyCode}.stored(defaults);
    if (!v) return std::nullopt;
    return quint16(v->toDouble());
}

}  // namespace mb
