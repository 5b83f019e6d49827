/*
 * Loads the settings from the user-defaults store into fields, brings outdated values up to date
 * and writes assignments back. Construction has two phases: readStoredValues() fills the fields
 * through setting(), then runMigrations() rewrites old values through the public setters, so store
 * and fields stay in step. Plain setters go through assign(); the input language and the engine
 * override have their own paths because of a second copy and a removable key. The functions near
 * the end keep no field and go to the store on each call.
 */
#include "settings/AppSettings.h"

#include "models/ModelInfo.h"
#include "platform/log/Logger.h"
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

// A duration on its way into the store. JSON has no NaN, and NaN reads back as the
// default anyway, so that is what is stored; 0 and below stay as given.
double durationForStore(double seconds, double fallback) {
    // The test has to come before the clamp: comparisons with NaN are false, so std::clamp would
    // pass it through. With the limit at 86,400, an input of 100,000 or infinity becomes 86,400,
    // while -5 stays -5.
    if (std::isnan(seconds)) return fallback;
    return std::clamp(seconds, -AppSettings::longestDurationSeconds, AppSettings::longestDurationSeconds);
}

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

    // The order matters: the migrations compare the loaded fields with outdated values, and on
    // empty fields they would take the language model for unknown and overwrite the stored choice.
    // Signals emitted by the migrations reach nobody, as nothing can be connected yet.
    readStoredValues();
    runMigrations(launchArguments);
}

// First call this once the QCoreApplication exists. Before that, arguments() gives an empty list,
// and a -resetOnboarding argument would go unseen for the whole run.
AppSettings& AppSettings::shared() {
    // Never destroyed: objects torn down at exit may still read settings.
    static AppSettings* const instance = new AppSettings(sharedDefaults(), QCoreApplication::arguments());
    return *instance;
}

UserDefaults& AppSettings::sharedDefaults() {
    // Kept for the life of the process, because the shared AppSettings holds a reference to it and
    // is itself never destroyed.
    static UserDefaults* const store = new JsonUserDefaults(JsonUserDefaults::defaultFilePath());
    return *store;
}

quint64 AppSettings::physicalMemory() const { return env_.physicalMemory(); }

// The store is never changed here: a value of another type is logged at its first read, and
// row.read() decides what the caller gets. Remembering the key matters because store-backed
// properties come through here on every access and would otherwise repeat the message.
QJsonValue AppSettings::setting(QLatin1String key) const {
    const SettingsKey& row = settingsKey(key);
    if (row.holdsAnotherType(defaults_) && !reportedWrongTypes_.contains(QString(key))) {
        reportedWrongTypes_.insert(QString(key));
        Logger::settings().error("Stored {} holds a value of another type — using its default; the store keeps it",
                                 pub(QString(key)));
    }
    return row.read(defaults_);
}

// Keeps a null value apart from an empty text, which toString() alone would merge into one empty
// string.
std::optional<QString> AppSettings::textSetting(QLatin1String key) const {
    const QJsonValue v = setting(key);
    if (v.isNull()) return std::nullopt;
    return v.toString();
}

std::optional<QDateTime> AppSettings::dateSetting(QLatin1String key) const {
    const QJsonValue v = setting(key);
    if (v.isNull()) return std::nullopt;
    return QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
}

void AppSettings::readStoredValues() {
    // The cast keeps the low 16 bits only, so it relies on the key's row to yield 0...65535;
    // 65,537 would turn into 1.
    hotkeyCode_ = quint16(setting(hotkeyKey).toInt());
    hotkeyName_ = setting(hotkeyNameKey).toString();
    const QJsonValue language = setting(inputLanguageKey);
    // The derived language is not stored, so without a choice it is worked out again at each start
    // and follows the desktop's languages.
    inputLanguage_ = language.isNull() ? defaultLanguageFromEnvironment() : language.toString();

    // Memory is asked for at most once, and only if a model default is needed. The comparison is
    // strict: a machine reporting exactly 8 GiB (8,589,934,592 bytes) counts as small, one byte
    // more as large.
    std::optional<quint64> memory;
    auto largeMachine = [&] {
        if (!memory) memory = physicalMemory();
        return *memory > kEightGiB;
    };
    const QJsonValue whisper = setting(whisperModelKey);
    // Unlike the language model's default below, this one stays out of the store and is chosen
    // anew at each start until a model is assigned.
    if (!whisper.isNull()) activeWhisperModel_ = whisper.toString();
    else activeWhisperModel_ = largeMachine() ? kWhisperTurbo : kWhisperSmall;
    if (const auto unsafe = unsafeStoredModelName(whisperModelKey))
        reportUnsafeModelName(whisperModelKey, *unsafe, activeWhisperModel_);

    // Fetched before the default is written further down, since that write replaces the rejected
    // text and the report could no longer name it.
    const std::optional<QString> unsafeLLM = unsafeStoredModelName(llmModelKey);
    llmModelUnreadable_ = settingsKey(llmModelKey).holdsAnotherType(defaults_);
    if (llmModelUnreadable_) {
        // Marking the key as reported before setting() reads it keeps the general wrong-type
        // message, which speaks of a default, from being logged on top of this one.
        reportedWrongTypes_.insert(QString(llmModelKey));
        Logger::settings().error("Stored {} holds a value of another type — no language model is selected until one "
                                 "is chosen; the store keeps it",
                                 pub(QString(llmModelKey)));
    }
    if (const QJsonValue llm = setting(llmModelKey); !llm.isNull()) {
        activeLLMModel_ = llm.toString();
    } else if (llmModelUnreadable_) {
        // Not absent but unreadable: no model counts as chosen, so none is loaded (and
        // downloaded) that the user did not pick, and the stored value stays for them to
        // replace by choosing one.
        activeLLMModel_.clear();
    } else {
        // Existing users keep a lighter model than a new installation gets.
        const bool onboarded = setting(onboardingCompletedKey).toBool();
        // On a machine with 16 GiB, a new installation gets the 9B model and an onboarded one the
        // 4B model; with 8 GiB it is 4B and 2B.
        if (onboarded) activeLLMModel_ = largeMachine() ? kLLMMedium : kLLMSmall;
        else activeLLMModel_ = largeMachine() ? kLLMLarge : kLLMMedium;
        // The choice has to be stored because it depends on the onboarding flag. Otherwise a new
        // 16 GiB installation would start with the 9B model and drop to 4B at the first start
        // after onboarding.
        defaults_.setString(llmModelKey, activeLLMModel_);
        if (unsafeLLM) reportUnsafeModelName(llmModelKey, *unsafeLLM, activeLLMModel_);
    }

    launchAtLogin_ = setting(launchAtLoginKey).toBool();
    selectedMicUID_ = setting(selectedMicUIDKey).toString();
    soundFeedbackEnabled_ = setting(soundFeedbackEnabledKey).toBool();
    // value() throws on an empty optional, so the row must only let through texts that
    // llmModeFromRawValue() knows. The back end further down relies on the same rule.
    llmMode_ = llmModeFromRawValue(setting(llmModeKey).toString()).value();
    hotkeyToggleMode_ = setting(hotkeyToggleModeKey).toBool();
    showResultPreview_ = setting(showResultPreviewKey).toBool();
    maxQuickRecordingSeconds_ = setting(maxQuickRecordingSecondsKey).toDouble();
    vadEnabled_ = setting(vadEnabledKey).toBool();
    vadSilenceTimeout_ = setting(vadSilenceTimeoutKey).toDouble();
    vadSensitivity_ = setting(vadSensitivityKey).toInt();
    onboardingCompleted_ = setting(onboardingCompletedKey).toBool();
    didPromptModelMigrationV2_ = setting(didPromptModelMigrationV2Key).toBool();
    didPromptModelMigrationV3_ = setting(didPromptModelMigrationV3Key).toBool();

    sttEngineOverride_.reset();
    // The presence of the key decides, not whether its text is understood. With an unknown text
    // the override stays none and the legacy key is not touched. The legacy engine is never
    // carried over as an override, only removed.
    if (defaults_.contains(sttEngineOverrideKey)) {
        // An unknown text is left in the store: a newer version may have written it.
        sttEngineOverride_ = sttEngineTypeFromRawValue(setting(sttEngineOverrideKey).toString());
    } else if (const QJsonValue legacy = setting(sttEngineTypeKey); !legacy.isNull()) {
        defaults_.remove(sttEngineTypeKey);
        Logger::settings().info("Cleared legacy sttEngineType '{}' — auto-selection enabled", pubRedacted(legacy.toString()));
    }

    llmBackend_ = llmBackendFromRawValue(setting(llmBackendKey).toString()).value();

    // The mirror must equal the field from here on: setInputLanguage() returns early when the
    // language is unchanged and would then leave a stale mirror as it is.
    std::lock_guard lock(inputLanguageMirrorMutex_);
    inputLanguageMirror_ = inputLanguage_;
}

// Reads the store directly, because setting() gives the value after the row's check and so cannot
// show the rejected text. An absent key gives none, like a valid name.
std::optional<QString> AppSettings::unsafeStoredModelName(QLatin1String key) const {
    const std::optional<QString> stored = defaults_.stringValue(key);
    if (!stored || ModelInfo::isSafeModelID(*stored)) return std::nullopt;
    return stored;
}

void AppSettings::reportUnsafeModelName(QLatin1String key, const QString& rejected, const QString& used) {
    Logger::settings().error("Stored {} \"{}\" is no safe model name — using {}", pub(QString(key)), pubRedacted(rejected),
                             pub(used));
}

// Runs at every start without a version flag. The value migrations end by removing or replacing
// what triggered them, so they do nothing the next time; only the onboarding reset repeats
// whenever its argument is passed.
void AppSettings::runMigrations(const QStringList& launchArguments) {
    const Logger& log = Logger::settings();

    // The second name is compared in full, since the turbo model's id begins with the same text
    // and a prefix test would migrate it again at every start.
    if (activeWhisperModel_.startsWith(QLatin1String("mlx-community/whisper")) ||
        activeWhisperModel_ == QLatin1String("openai_whisper-large-v3")) {
        const QString old = activeWhisperModel_;
        setActiveWhisperModel(kWhisperTurbo);
        log.info("Migrated Whisper model: {} → openai_whisper-large-v3_turbo", pub(old));
    }

    static const QStringList retiredLLMs{
        QStringLiteral("mlx-community/Qwen2.5-3B-Instruct-4bit"), QStringLiteral("mlx-community/Phi-3-mini-4k-instruct-4bit"),
        QStringLiteral("mlx-community/Qwen3-4B-4bit"),            QStringLiteral("mlx-community/Qwen3-1.7B-4bit"),
        QStringLiteral("mlx-community/gemma-3n-E4B-it-lm-4bit"),
    };
    // Checked ahead of the unknown-model test so that a retired id is logged as a migration. The
    // replacement is the medium model whatever the machine's memory.
    if (retiredLLMs.contains(activeLLMModel_)) {
        const QString old = activeLLMModel_;
        setActiveLLMModel(kLLMMedium);
        log.info("Migrated LLM model: {} → {}", pub(old), pub(kLLMMedium));
    }

    bool known = false;
    for (const QList<ModelInfo>* list : {&ModelInfo::llmModels(), &ModelInfo::translationModels()})
        for (const ModelInfo& m : *list) known = known || m.id == activeLLMModel_;
    // An unreadable stored value leaves the active id empty, which is in neither list. Without the
    // second condition the fallback would overwrite the stored value that readStoredValues()
    // deliberately kept, and select a model the user did not pick.
    if (!known && !llmModelUnreadable_) {
        const QString rejected = activeLLMModel_;
        setActiveLLMModel(kLLMMedium);
        log.info("Unknown LLM model {} — falling back to {}", pubRedacted(rejected), pub(kLLMMedium));
    }

    const QString llmEnabledKey = QStringLiteral("llmEnabled");
    if (defaults_.contains(llmEnabledKey)) {
        // A stored mode wins over the old switch: llmEnabled=false sets raw mode only if no mode
        // text exists. A switch that is not a Boolean counts as false. The key is removed in
        // either case, so a later start cannot force raw mode again.
        if (!defaults_.boolValue(llmEnabledKey).value_or(false) && !defaults_.stringValue(llmModeKey)) {
            setLlmMode(LLMMode::raw);
            log.info("Migrated llmEnabled=false → raw mode");
        }
        defaults_.remove(llmEnabledKey);
    }

    if (inputLanguage_ == QLatin1String("auto")) {
        setInputLanguage(defaultLanguageFromEnvironment());
        log.info("Migrated inputLanguage from auto → {}", pub(inputLanguage_));
    }

    defaults_.remove(QStringLiteral("vadSilenceThreshold"));
    defaults_.remove(QStringLiteral("vadAutoCalibration"));

    if (launchArguments.contains(QStringLiteral("-resetOnboarding"))) {
        // The language model was already picked with the stored flag, so the reset does not give
        // this run the default of a new installation.
        setOnboardingCompleted(false);
        log.info("Onboarding reset via -resetOnboarding launch argument");
    }

    // A value that is no date would read as "now" for ever and hold the review prompt back.
    if (!dateSetting(reviewPromptFirstLaunchDateKey)) defaults_.setDate(reviewPromptFirstLaunchDateKey, env_.now());
}

// --- Stored properties ---

// Every assignment is stored; only a change is announced.
template <class T>
void AppSettings::assign(QLatin1String key, const QJsonValue& stored, T& field, const T& value,
                         void (AppSettings::*changed)()) {
    // Written before the comparison on purpose: a field may hold a default that is not in the
    // store, and assigning that same value must still record it as chosen. The field is updated
    // before the signal so that slots read the new value.
    defaults_.setValue(key, stored);
    if (field == value) return;
    field = value;
    Q_EMIT(this->*changed)();
}

void AppSettings::setHotkeyCode(quint16 code) { assign(hotkeyKey, int(code), hotkeyCode_, code, &AppSettings::hotkeyCodeChanged); }

void AppSettings::setHotkeyName(const QString& name) {
    assign(hotkeyNameKey, name, hotkeyName_, name, &AppSettings::hotkeyNameChanged);
}

void AppSettings::setInputLanguage(const QString& code) {
    // Does the same as assign(), with the mirror updated between the field and the signal, so that
    // a thread started by a slot already sees the new language.
    defaults_.setString(inputLanguageKey, code);
    if (inputLanguage_ == code) return;
    inputLanguage_ = code;
    {
        // The block releases the mutex before the signal. A directly connected slot that calls
        // mainThreadInputLanguage() would otherwise lock the same non-recursive mutex twice and
        // hang.
        std::lock_guard lock(inputLanguageMirrorMutex_);
        inputLanguageMirror_ = code;
    }
    Q_EMIT inputLanguageChanged();
}

void AppSettings::setActiveWhisperModel(const QString& id) {
    assign(whisperModelKey, id, activeWhisperModel_, id, &AppSettings::activeWhisperModelChanged);
}

void AppSettings::setActiveLLMModel(const QString& id) {
    assign(llmModelKey, id, activeLLMModel_, id, &AppSettings::activeLLMModelChanged);
}

void AppSettings::setLaunchAtLogin(bool on) { assign(launchAtLoginKey, on, launchAtLogin_, on, &AppSettings::launchAtLoginChanged); }

void AppSettings::setSelectedMicUID(const QString& uid) {
    assign(selectedMicUIDKey, uid, selectedMicUID_, uid, &AppSettings::selectedMicUIDChanged);
}

void AppSettings::setSoundFeedbackEnabled(bool on) {
    assign(soundFeedbackEnabledKey, on, soundFeedbackEnabled_, on, &AppSettings::soundFeedbackEnabledChanged);
}

void AppSettings::setLlmMode(LLMMode mode) {
    assign(llmModeKey, llmModeRawValue(mode), llmMode_, mode, &AppSettings::llmModeChanged);
}

void AppSettings::setHotkeyToggleMode(bool on) {
    assign(hotkeyToggleModeKey, on, hotkeyToggleMode_, on, &AppSettings::hotkeyToggleModeChanged);
}

void AppSettings::setMaxQuickRecordingSeconds(double seconds) {
    // The limited value goes to both store and field, so the getter gives now what the next start
    // will load. Assigning 100,000 while 86,400 is set therefore emits no signal.
    const double value = durationForStore(seconds, settingsKey(maxQuickRecordingSecondsKey).fallback.toDouble());
    assign(maxQuickRecordingSecondsKey, value, maxQuickRecordingSeconds_, value,
           &AppSettings::maxQuickRecordingSecondsChanged);
}

void AppSettings::setShowResultPreview(bool on) {
    assign(showResultPreviewKey, on, showResultPreview_, on, &AppSettings::showResultPreviewChanged);
}

void AppSettings::setVadEnabled(bool on) { assign(vadEnabledKey, on, vadEnabled_, on, &AppSettings::vadEnabledChanged); }

void AppSettings::setVadSilenceTimeout(double seconds) {
    const double value = durationForStore(seconds, settingsKey(vadSilenceTimeoutKey).fallback.toDouble());
    assign(vadSilenceTimeoutKey, value, vadSilenceTimeout_, value, &AppSettings::vadSilenceTimeoutChanged);
}

void AppSettings::setVadSensitivity(int sensitivity) {
    assign(vadSensitivityKey, sensitivity, vadSensitivity_, sensitivity, &AppSettings::vadSensitivityChanged);
}

void AppSettings::setOnboardingCompleted(bool done) {
    assign(onboardingCompletedKey, done, onboardingCompleted_, done, &AppSettings::onboardingCompletedChanged);
}

void AppSettings::setDidPromptModelMigrationV2(bool done) {
    assign(didPromptModelMigrationV2Key, done, didPromptModelMigrationV2_, done,
           &AppSettings::didPromptModelMigrationV2Changed);
}

void AppSettings::setDidPromptModelMigrationV3(bool done) {
    assign(didPromptModelMigrationV3Key, done, didPromptModelMigrationV3_, done,
           &AppSettings::didPromptModelMigrationV3Changed);
}

void AppSettings::setSttEngineOverride(std::optional<STTEngineType> engine) {
    if (engine) defaults_.setString(sttEngineOverrideKey, sttEngineTypeRawValue(*engine));
    else defaults_.remove(sttEngineOverrideKey);
    // The store is already updated here. If the field is none because the stored text was unknown,
    // setting none still removes that text, but emits nothing as the field does not change.
    if (sttEngineOverride_ == engine) return;
    sttEngineOverride_ = engine;
    Q_EMIT sttEngineOverrideChanged();
}

void AppSettings::setLlmBackend(LLMBackend backend) {
    assign(llmBackendKey, llmBackendRawValue(backend), llmBackend_, backend, &AppSettings::llmBackendChanged);
}

QString AppSettings::mainThreadInputLanguage() const {
    // Other threads must use this copy and not inputLanguage(), which reads its field without a
    // lock. The text is copied out while the mutex is held.
    std::lock_guard lock(inputLanguageMirrorMutex_);
    return inputLanguageMirror_;
}

// --- Store-backed values ---

RecordingMode AppSettings::lastRecordingMode() const {
    return recordingModeFromRawValue(setting(lastRecordingModeKey).toString());
}

void AppSettings::setLastRecordingMode(RecordingMode mode) {
    defaults_.setString(lastRecordingModeKey, recordingModeRawValue(mode));
}

QDateTime AppSettings::reviewPromptFirstLaunchDate() const {
    // The migrations store a date at construction, so the current time is only a fallback for a
    // key that was removed or spoiled since then.
    return dateSetting(reviewPromptFirstLaunchDateKey).value_or(env_.now());
}

std::optional<QString> AppSettings::reviewPromptLastPromptedVersion() const {
    return textSetting(reviewPromptLastPromptedVersionKey);
}

void AppSettings::setReviewPromptLastPromptedVersion(const std::optional<QString>& version) {
    if (version) defaults_.setString(reviewPromptLastPromptedVersionKey, *version);
    else defaults_.remove(reviewPromptLastPromptedVersionKey);
}

const QStringList& AppSettings::retiredKeys() {
    static const QStringList keys{QStringLiteral("lastVersionPromptedForReview"),
                                  QStringLiteral("successfulTranscriptionCount"),
                                  QStringLiteral("formatProfile.llmModels"), QStringLiteral("codexSessionModel"),
                                  QStringLiteral("claudeSessionModel")};
    return keys;
}

// Construction does not call this, so the caller picks the moment, which must come after any code
// that still needs one of the old values.
void AppSettings::removeRetiredKeys() {
    for (const QString& key : retiredKeys()) defaults_.remove(key);
}


}  // namespace mb
