#include "settings/AppSettings.h"

#include "models/ModelInfo.h"
#include "platform/log/Logger.h"
#include "platform/system/DesktopSettingsLinks.h"
#include "platform/system/ProcessInfo.h"
#include "platform/system/SystemLocale.h"

#include <QCoreApplication>

#include <algorithm>
#include <climits>
#include <cmath>

namespace mb {

namespace {

constexpr quint64 kEightGiB = 8ull * 1024 * 1024 * 1024;

const QString kWhisperTurbo = QStringLiteral("openai_whisper-large-v3_turbo");
const QString kWhisperSmall = QStringLiteral("openai_whisper-small");
const QString kLLMLarge = QStringLiteral("mlx-community/Qwen3.5-9B-MLX-4bit");
const QString kLLMMedium = QStringLiteral("mlx-community/Qwen3.5-4B-MLX-4bit");
const QString kLLMSmall = QStringLiteral("mlx-community/Qwen3.5-2B-4bit");

template <class T> bool update(T& field, const T& value) {
    if (field == value) return false;
    field = value;
    return true;
}

// A stored duration: only a positive number counts, and it is capped so that callers can
// turn it into samples, bytes or milliseconds without overflow.
double durationFromStore(std::optional<double> stored, double fallback) {
    if (!stored || !(*stored > 0)) return fallback;
    return std::min(*stored, AppSettings::longestDurationSeconds);
}

// A duration on its way into the store. JSON has no NaN, and NaN reads back as the
// default anyway, so that is what is stored; 0 and below stay as given.
double durationForStore(double seconds, double fallback) {
    if (std::isnan(seconds)) return fallback;
    return std::clamp(seconds, -AppSettings::longestDurationSeconds, AppSettings::longestDurationSeconds);
}

// Stored integers are 64-bit; a value past the int range must not wrap into a valid one.
int clampToInt(qint64 value) { return int(std::clamp<qint64>(value, INT_MIN, INT_MAX)); }

}  // namespace

AppSettings::Environment AppSettings::Environment::system() {
    Environment e;
    e.physicalMemory = [] { return ProcessInfo::physicalMemory(); };
    e.preferredLanguages = [] { return SystemLocale::preferredLanguages(); };
    e.regionCode = [] { return SystemLocale::regionCode(); };
    e.now = [] { return QDateTime::currentDateTimeUtc(); };
    return e;
}

AppSettings::AppSettings(UserDefaults& defaults, QStringList launchArguments, QObject* parent,
                         Environment environment)
    : QObject(parent), defaults_(defaults), env_(std::move(environment)) {
    // A test that replaces one part keeps the machine's answer for the others.
    const Environment system = Environment::system();
    if (!env_.physicalMemory) env_.physicalMemory = system.physicalMemory;
    if (!env_.preferredLanguages) env_.preferredLanguages = system.preferredLanguages;
    if (!env_.regionCode) env_.regionCode = system.regionCode;
    if (!env_.now) env_.now = system.now;

    readStoredValues();
    runMigrations(launchArguments);
}

AppSettings& AppSettings::shared() {
    // Never destroyed: objects torn down at exit may still read settings.
    static AppSettings* const instance = new AppSettings(sharedDefaults(), QCoreApplication::arguments());
    return *instance;
}

UserDefaults& AppSettings::sharedDefaults() {
    static UserDefaults* const store = new JsonUserDefaults(JsonUserDefaults::defaultFilePath());
    return *store;
}

quint64 AppSettings::physicalMemory() const { return env_.physicalMemory(); }

void AppSettings::readStoredValues() {
    hotkeyCode_ = storedKeyCode(defaults_, hotkeyKey).value_or(defaultHotkeyCode);
    hotkeyName_ = defaults_.stringValue(hotkeyNameKey).value_or(QStringLiteral("Right Alt"));
    if (auto v = defaults_.stringValue(inputLanguageKey)) inputLanguage_ = *v;
    else inputLanguage_ = defaultLanguageFromEnvironment();

    std::optional<quint64> memory;
    auto largeMachine = [&] {
        if (!memory) memory = physicalMemory();
        return *memory > kEightGiB;
    };
    if (auto v = defaults_.stringValue(whisperModelKey)) activeWhisperModel_ = *v;
    else activeWhisperModel_ = largeMachine() ? kWhisperTurbo : kWhisperSmall;

    if (auto v = defaults_.stringValue(llmModelKey)) {
        activeLLMModel_ = *v;
    } else {
        // Existing users keep a lighter model than a new installation gets.
        const bool onboarded = defaults_.boolValue(onboardingCompletedKey).value_or(false);
        if (onboarded) activeLLMModel_ = largeMachine() ? kLLMMedium : kLLMSmall;
        else activeLLMModel_ = largeMachine() ? kLLMLarge : kLLMMedium;
        defaults_.setString(llmModelKey, activeLLMModel_);
    }

    launchAtLogin_ = defaults_.boolValue(launchAtLoginKey).value_or(false);
    selectedMicUID_ = defaults_.stringValue(selectedMicUIDKey).value_or(QString());
    soundFeedbackEnabled_ = defaults_.boolValue(soundFeedbackEnabledKey).value_or(true);
    llmMode_ = llmModeFromRawValue(defaults_.stringValue(llmModeKey).value_or(QString())).value_or(LLMMode::raw);
    hotkeyToggleMode_ = defaults_.boolValue(hotkeyToggleModeKey).value_or(false);
    showResultPreview_ = defaults_.boolValue(showResultPreviewKey).value_or(false);
    maxQuickRecordingSeconds_ = durationFromStore(defaults_.doubleValue(maxQuickRecordingSecondsKey), 600);
    vadEnabled_ = defaults_.boolValue(vadEnabledKey).value_or(true);
    vadSilenceTimeout_ = durationFromStore(defaults_.doubleValue(vadSilenceTimeoutKey), 2.0);
    vadSensitivity_ = clampToInt(defaults_.integerValue(vadSensitivityKey).value_or(1));
    onboardingCompleted_ = defaults_.boolValue(onboardingCompletedKey).value_or(false);
    didPromptModelMigrationV2_ = defaults_.boolValue(didPromptModelMigrationV2Key).value_or(false);
    didPromptModelMigrationV3_ = defaults_.boolValue(didPromptModelMigrationV3Key).value_or(false);

    sttEngineOverride_.reset();
    if (defaults_.contains(sttEngineOverrideKey)) {
        // An unknown text is left in the store: a newer version may have written it.
        sttEngineOverride_ = sttEngineTypeFromRawValue(defaults_.stringValue(sttEngineOverrideKey).value_or(QString()));
    } else if (auto legacy = defaults_.stringValue(sttEngineTypeKey)) {
        defaults_.remove(sttEngineTypeKey);
        Logger::settings().info("Cleared legacy sttEngineType '{}' — auto-selection enabled", *legacy);
    }

    llmBackend_ = LLMBackend::onDevice;  // whatever the key holds

    std::lock_guard lock(inputLanguageMirrorMutex_);
    inputLanguageMirror_ = inputLanguage_;
}

void AppSettings::runMigrations(const QStringList& launchArguments) {
    const Logger& log = Logger::settings();

    if (activeWhisperModel_.startsWith(QLatin1String("mlx-community/whisper")) ||
        activeWhisperModel_ == QLatin1String("openai_whisper-large-v3")) {
        const QString old = activeWhisperModel_;
        setActiveWhisperModel(kWhisperTurbo);
        log.info("Migrated Whisper model: {} → openai_whisper-large-v3_turbo", old);
    }

    static const QStringList retiredLLMs{
        QStringLiteral("mlx-community/Qwen2.5-3B-Instruct-4bit"), QStringLiteral("mlx-community/Phi-3-mini-4k-instruct-4bit"),
        QStringLiteral("mlx-community/Qwen3-4B-4bit"),            QStringLiteral("mlx-community/Qwen3-1.7B-4bit"),
        QStringLiteral("mlx-community/gemma-3n-E4B-it-lm-4bit"),
    };
    if (retiredLLMs.contains(activeLLMModel_)) {
        const QString old = activeLLMModel_;
        setActiveLLMModel(kLLMMedium);
        log.info("Migrated LLM model: {} → {}", old, kLLMMedium);
    }

    bool known = false;
    for (const QList<ModelInfo>* list : {&ModelInfo::llmModels(), &ModelInfo::translationModels()})
        for (const ModelInfo& m : *list) known = known || m.id == activeLLMModel_;
    if (!known) {
        const QString rejected = activeLLMModel_;
        setActiveLLMModel(kLLMMedium);
        log.info("Unknown LLM model {} — falling back to {}", rejected, kLLMMedium);
    }

    const QString llmEnabledKey = QStringLiteral("llmEnabled");
    if (defaults_.contains(llmEnabledKey)) {
        if (!defaults_.boolValue(llmEnabledKey).value_or(false) && !defaults_.stringValue(llmModeKey)) {
            setLlmMode(LLMMode::raw);
            log.info("Migrated llmEnabled=false → raw mode");
        }
        defaults_.remove(llmEnabledKey);
    }

    if (inputLanguage_ == QLatin1String("auto")) {
        setInputLanguage(defaultLanguageFromEnvironment());
        log.info("Migrated inputLanguage from auto → {}", inputLanguage_);
    }

    defaults_.remove(QStringLiteral("vadSilenceThreshold"));
    defaults_.remove(QStringLiteral("vadAutoCalibration"));

    if (launchArguments.contains(QStringLiteral("-resetOnboarding"))) {
        setOnboardingCompleted(false);
        log.info("Onboarding reset via -resetOnboarding launch argument");
    }

    // A value that is no date would read as "now" for ever and hold the review prompt back.
    if (!defaults_.dateValue(reviewPromptFirstLaunchDateKey)) defaults_.setDate(reviewPromptFirstLaunchDateKey, env_.now());
}

// --- Stored properties ---

void AppSettings::setHotkeyCode(quint16 code) {
    defaults_.setInteger(hotkeyKey, code);
    if (update(hotkeyCode_, code)) Q_EMIT hotkeyCodeChanged();
}

void AppSettings::setHotkeyName(const QString& name) {
    defaults_.setString(hotkeyNameKey, name);
    if (update(hotkeyName_, name)) Q_EMIT hotkeyNameChanged();
}

void AppSettings::setInputLanguage(const QString& code) {
    defaults_.setString(inputLanguageKey, code);
    const STTEngineType engineBefore = effectiveSTTEngine();
    if (!update(inputLanguage_, code)) return;
    {
        std::lock_guard lock(inputLanguageMirrorMutex_);
        inputLanguageMirror_ = code;
    }
    Q_EMIT inputLanguageChanged();
    if (effectiveSTTEngine() != engineBefore) Q_EMIT effectiveSTTEngineChanged();
}

void AppSettings::setActiveWhisperModel(const QString& id) {
    defaults_.setString(whisperModelKey, id);
    if (update(activeWhisperModel_, id)) Q_EMIT activeWhisperModelChanged();
}

void AppSettings::setActiveLLMModel(const QString& id) {
    defaults_.setString(llmModelKey, id);
    if (update(activeLLMModel_, id)) Q_EMIT activeLLMModelChanged();
}

void AppSettings::setLaunchAtLogin(bool on) {
    defaults_.setBool(launchAtLoginKey, on);
    if (update(launchAtLogin_, on)) Q_EMIT launchAtLoginChanged();
}

void AppSettings::setSelectedMicUID(const QString& uid) {
    defaults_.setString(selectedMicUIDKey, uid);
    if (update(selectedMicUID_, uid)) Q_EMIT selectedMicUIDChanged();
}

void AppSettings::setSoundFeedbackEnabled(bool on) {
    defaults_.setBool(soundFeedbackEnabledKey, on);
    if (update(soundFeedbackEnabled_, on)) Q_EMIT soundFeedbackEnabledChanged();
}

void AppSettings::setLlmMode(LLMMode mode) {
    defaults_.setString(llmModeKey, llmModeRawValue(mode));
    if (update(llmMode_, mode)) Q_EMIT llmModeChanged();
}

void AppSettings::setHotkeyToggleMode(bool on) {
    defaults_.setBool(hotkeyToggleModeKey, on);
    if (update(hotkeyToggleMode_, on)) Q_EMIT hotkeyToggleModeChanged();
}

void AppSettings::setMaxQuickRecordingSeconds(double seconds) {
    const double value = durationForStore(seconds, 600);
    defaults_.setDouble(maxQuickRecordingSecondsKey, value);
    if (update(maxQuickRecordingSeconds_, value)) Q_EMIT maxQuickRecordingSecondsChanged();
}

void AppSettings::setShowResultPreview(bool on) {
    defaults_.setBool(showResultPreviewKey, on);
    if (update(showResultPreview_, on)) Q_EMIT showResultPreviewChanged();
}

void AppSettings::setVadEnabled(bool on) {
    defaults_.setBool(vadEnabledKey, on);
    if (update(vadEnabled_, on)) Q_EMIT vadEnabledChanged();
}

void AppSettings::setVadSilenceTimeout(double seconds) {
    const double value = durationForStore(seconds, 2.0);
    defaults_.setDouble(vadSilenceTimeoutKey, value);
    if (update(vadSilenceTimeout_, value)) Q_EMIT vadSilenceTimeoutChanged();
}

void AppSettings::setVadSensitivity(int sensitivity) {
    defaults_.setInteger(vadSensitivityKey, sensitivity);
    if (update(vadSensitivity_, sensitivity)) Q_EMIT vadSensitivityChanged();
}

void AppSettings::setOnboardingCompleted(bool done) {
    defaults_.setBool(onboardingCompletedKey, done);
    if (update(onboardingCompleted_, done)) Q_EMIT onboardingCompletedChanged();
}

void AppSettings::setDidPromptModelMigrationV2(bool done) {
    defaults_.setBool(didPromptModelMigrationV2Key, done);
    if (update(didPromptModelMigrationV2_, done)) Q_EMIT didPromptModelMigrationV2Changed();
}

void AppSettings::setDidPromptModelMigrationV3(bool done) {
    defaults_.setBool(didPromptModelMigrationV3Key, done);
    if (update(didPromptModelMigrationV3_, done)) Q_EMIT didPromptModelMigrationV3Changed();
}

void AppSettings::setSttEngineOverride(std::optional<STTEngineType> engine) {
    if (engine) defaults_.setString(sttEngineOverrideKey, sttEngineTypeRawValue(*engine));
    else defaults_.remove(sttEngineOverrideKey);
    const STTEngineType engineBefore = effectiveSTTEngine();
    if (!update(sttEngineOverride_, engine)) return;
    Q_EMIT sttEngineOverrideChanged();
    if (effectiveSTTEngine() != engineBefore) Q_EMIT effectiveSTTEngineChanged();
}

void AppSettings::setLlmBackend(LLMBackend backend) {
    defaults_.setString(llmBackendKey, llmBackendRawValue(backend));
    if (update(llmBackend_, backend)) Q_EMIT llmBackendChanged();
}

QString AppSettings::mainThreadInputLanguage() const {
    std::lock_guard lock(inputLanguageMirrorMutex_);
    return inputLanguageMirror_;
}

// --- Store-backed values ---

RecordingMode AppSettings::lastRecordingMode() const {
    return recordingModeFromRawValue(defaults_.stringValue(lastRecordingModeKey).value_or(QString()));
}

void AppSettings::setLastRecordingMode(RecordingMode mode) {
    defaults_.setString(lastRecordingModeKey, recordingModeRawValue(mode));
}

QDateTime AppSettings::reviewPromptFirstLaunchDate() const {
    if (auto d = defaults_.dateValue(reviewPromptFirstLaunchDateKey)) return *d;
    return env_.now();
}

std::optional<QString> AppSettings::reviewPromptLastPromptedVersion() const {
    return defaults_.stringValue(reviewPromptLastPromptedVersionKey);
}

void AppSettings::setReviewPromptLastPromptedVersion(const std::optional<QString>& version) {
    if (version) defaults_.setString(reviewPromptLastPromptedVersionKey, *version);
    else defaults_.remove(reviewPromptLastPromptedVersionKey);
}

std::optional<quint16> AppSettings::storedKeyCode(const UserDefaults& defaults, const QString& key) {
    const std::optional<qint64> v = defaults.integerValue(key);
    if (!v || *v < 0 || *v > 65535) return std::nullopt;
    return quint16(*v);
}

const QStringList& AppSettings::retiredKeys() {
    static const QStringList keys{QStringLiteral("lastVersionPromptedForReview"),
                                  QStringLiteral("successfulTranscriptionCount"),
                                  QStringLiteral("formatProfile.llmModels"), QStringLiteral("codexSessionModel"),
                                  QStringLiteral("claudeSessionModel")};
    return keys;
}

void AppSettings::removeRetiredKeys() {
    for (const QString& key : retiredKeys()) defaults_.remove(key);
}

QUrl AppSettings::microphonePrivacySettingsURL() { return DesktopSettingsLinks::microphone(); }

QUrl AppSettings::accessibilityPrivacySettingsURL() { return DesktopSettingsLinks::accessibility(); }

}  // namespace mb
