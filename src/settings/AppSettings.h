#pragma once

#include "core/RecordingMode.h"
#include "core/Format.h"
#include "core/LLMMode.h"
#include "platform/defaults/UserDefaults.h"
#include "core/CloudAccelerator.h"
#include "settings/LLMBackend.h"
#include "core/STTEngineType.h"
#include "settings/SettingsKey.h"
#include "core/SpeechLanguage.h"
#include "core/SettingsTabType.h"

#include <QDateTime>
#include <QLatin1String>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <mutex>
#include <optional>

namespace mb {

// The one settings store: every user setting is a property here and a key in the
// user-defaults store, read by the rule of its row in keyTable(). Stored properties are
// read once at construction and written on every assignment; their signal fires only when
// the value changes. The store-backed properties further down read their key on every
// access and signal on every assignment. What the settings mean (which engine serves, whose
// consent counts) is decided by the parts that act on them.
// Main thread only (the thread that created it), except mainThreadInputLanguage().
class AppSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(quint16 hotkeyCode READ hotkeyCode WRITE setHotkeyCode NOTIFY hotkeyCodeChanged)
    Q_PROPERTY(QString hotkeyName READ hotkeyName WRITE setHotkeyName NOTIFY hotkeyNameChanged)
    Q_PROPERTY(QString inputLanguage READ inputLanguage WRITE setInputLanguage NOTIFY inputLanguageChanged)
    Q_PROPERTY(QString activeWhisperModel READ activeWhisperModel WRITE setActiveWhisperModel NOTIFY activeWhisperModelChanged)
    Q_PROPERTY(QString activeLLMModel READ activeLLMModel WRITE setActiveLLMModel NOTIFY activeLLMModelChanged)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY launchAtLoginChanged)
    Q_PROPERTY(QString selectedMicUID READ selectedMicUID WRITE setSelectedMicUID NOTIFY selectedMicUIDChanged)
    Q_PROPERTY(bool soundFeedbackEnabled READ soundFeedbackEnabled WRITE setSoundFeedbackEnabled NOTIFY soundFeedbackEnabledChanged)
    Q_PROPERTY(bool hotkeyToggleMode READ hotkeyToggleMode WRITE setHotkeyToggleMode NOTIFY hotkeyToggleModeChanged)
    Q_PROPERTY(double maxQuickRecordingSeconds READ maxQuickRecordingSeconds WRITE setMaxQuickRecordingSeconds NOTIFY maxQuickRecordingSecondsChanged)
    Q_PROPERTY(bool showResultPreview READ showResultPreview WRITE setShowResultPreview NOTIFY showResultPreviewChanged)
    Q_PROPERTY(bool vadEnabled READ vadEnabled WRITE setVadEnabled NOTIFY vadEnabledChanged)
    Q_PROPERTY(double vadSilenceTimeout READ vadSilenceTimeout WRITE setVadSilenceTimeout NOTIFY vadSilenceTimeoutChanged)
    Q_PROPERTY(int vadSensitivity READ vadSensitivity WRITE setVadSensitivity NOTIFY vadSensitivityChanged)
    Q_PROPERTY(bool onboardingCompleted READ onboardingCompleted WRITE setOnboardingCompleted NOTIFY onboardingCompletedChanged)
    Q_PROPERTY(bool didPromptModelMigrationV2 READ didPromptModelMigrationV2 WRITE setDidPromptModelMigrationV2 NOTIFY didPromptModelMigrationV2Changed)
    Q_PROPERTY(bool didPromptModelMigrationV3 READ didPromptModelMigrationV3 WRITE setDidPromptModelMigrationV3 NOTIFY didPromptModelMigrationV3Changed)
    Q_PROPERTY(bool acceleratorDictationEnabled READ acceleratorDictationEnabled WRITE setAcceleratorDictationEnabled NOTIFY acceleratorDictationEnabledChanged)
    Q_PROPERTY(bool autoSaveSessionsEnabled READ autoSaveSessionsEnabled WRITE setAutoSaveSessionsEnabled NOTIFY autoSaveSessionsEnabledChanged)
    Q_PROPERTY(QString activeFormatID READ activeFormatID WRITE setActiveFormatID NOTIFY activeFormatIDChanged)
    Q_PROPERTY(QString activeFormatPrompt READ activeFormatPrompt WRITE setActiveFormatPrompt NOTIFY activeFormatPromptChanged)
    Q_PROPERTY(QString lastQuickFormatID READ lastQuickFormatID WRITE setLastQuickFormatID NOTIFY lastQuickFormatIDChanged)
    Q_PROPERTY(QString lastSessionFormatID READ lastSessionFormatID WRITE setLastSessionFormatID NOTIFY lastSessionFormatIDChanged)
    Q_PROPERTY(QString lastConvertFormatID READ lastConvertFormatID WRITE setLastConvertFormatID NOTIFY lastConvertFormatIDChanged)
    Q_PROPERTY(bool formatMigrationDone READ formatMigrationDone WRITE setFormatMigrationDone NOTIFY formatMigrationDoneChanged)
    Q_PROPERTY(bool formatAssistantHintDismissed READ formatAssistantHintDismissed WRITE setFormatAssistantHintDismissed NOTIFY formatAssistantHintDismissedChanged)
    Q_PROPERTY(bool translateUnificationMigrationDone READ translateUnificationMigrationDone WRITE setTranslateUnificationMigrationDone NOTIFY translateUnificationMigrationDoneChanged)

public:
    // What the settings ask of the machine; tests replace each part.
    struct Environment {
        std::function<quint64()> physicalMemory;                 // bytes
        std::function<QStringList()> preferredLanguages;        // BCP 47, most preferred first
        std::function<std::optional<QString>()> regionCode;     // ISO 3166, none without a region
        std::function<QDateTime()> now;

        static Environment system();
    };

    // Key names of the stored properties.
    static constexpr QLatin1String hotkeyKey{"hotkeyKeyCode"};
    static constexpr QLatin1String hotkeyNameKey{"hotkeyName"};
    static constexpr QLatin1String inputLanguageKey{"inputLanguage"};
    static constexpr QLatin1String whisperModelKey{"activeWhisperModel"};
    static constexpr QLatin1String llmModelKey{"activeLLMModel"};
    static constexpr QLatin1String launchAtLoginKey{"launchAtLogin"};
    static constexpr QLatin1String selectedMicUIDKey{"selectedMicUID"};
    static constexpr QLatin1String soundFeedbackEnabledKey{"soundFeedbackEnabled"};
    static constexpr QLatin1String llmModeKey{"llmMode"};
    static constexpr QLatin1String hotkeyToggleModeKey{"hotkeyToggleMode"};
    static constexpr QLatin1String maxQuickRecordingSecondsKey{"maxQuickRecordingSeconds"};
    static constexpr QLatin1String showResultPreviewKey{"showResultPreview"};
    static constexpr QLatin1String vadEnabledKey{"vadEnabled"};
    static constexpr QLatin1String vadSilenceTimeoutKey{"vadSilenceTimeout"};
    static constexpr QLatin1String vadSensitivityKey{"vadSensitivity"};
    static constexpr QLatin1String onboardingCompletedKey{"onboardingCompleted"};
    static constexpr QLatin1String didPromptModelMigrationV2Key{"didPromptModelMigrationV2"};
    static constexpr QLatin1String didPromptModelMigrationV3Key{"didPromptModelMigrationV3"};
    static constexpr QLatin1String sttEngineOverrideKey{"sttEngineOverride"};
    static constexpr QLatin1String llmBackendKey{"llmBackend"};
    // Other keys of the same store.
    static constexpr QLatin1String sttEngineTypeKey{"sttEngineType"};  // retired; read by the migration only
    static constexpr QLatin1String lastRecordingModeKey{"lastRecordingMode"};
    static constexpr QLatin1String e5rtCacheClearedKey{"e5rtCacheCleared_v1"};
    static constexpr QLatin1String memoryPressureLifetimeUnloadCountKey{"memoryPressureLifetimeUnloadCount"};
    static constexpr QLatin1String reviewPromptDictationCountKey{"reviewPromptDictationCount"};
    static constexpr QLatin1String reviewPromptFirstLaunchDateKey{"reviewPromptFirstLaunchDate"};
    static constexpr QLatin1String reviewPromptLastPromptedVersionKey{"reviewPromptLastPromptedVersion"};
    static constexpr QLatin1String meetingHotkeyKeyCodeKey{"meetingHotkeyKeyCode"};
    static constexpr QLatin1String meetingHotkeyNameKey{"meetingHotkeyName"};
    static constexpr QLatin1String byokRetirementNoticePendingKey{"byokRetirementNoticePending"};
    // Keys of the store-backed properties.
    static constexpr QLatin1String cloudAcceleratorKey{"cloudAccelerator"};
    static constexpr QLatin1String acceleratorDictationEnabledKey{"acceleratorDictationEnabled"};
    static constexpr QLatin1String claudeConsentAtKey{"claudeConsentAt"};
    static constexpr QLatin1String codexConsentAtKey{"codexConsentAt"};
    static constexpr QLatin1String recordingNoticeAcknowledgedAtKey{"recordingNoticeAcknowledgedAt"};
    static constexpr QLatin1String diarizationEnabledKey{"diarizationEnabled"};
    static constexpr QLatin1String autoSaveSessionsEnabledKey{"autoSaveSessionsEnabled"};
    static constexpr QLatin1String autoSaveSessionsFolderBookmarkKey{"autoSaveSessionsFolderBookmark"};
    static constexpr QLatin1String activeFormatIDKey{"activeFormatID"};
    static constexpr QLatin1String activeFormatEngineKey{"activeFormatEngine"};
    static constexpr QLatin1String activeFormatPromptKey{"activeFormatPrompt"};
    static constexpr QLatin1String lastQuickFormatIDKey{"lastQuickFormatID"};
    static constexpr QLatin1String lastSessionFormatIDKey{"lastSessionFormatID"};
    static constexpr QLatin1String lastConvertFormatIDKey{"lastConvertFormatID"};
    static constexpr QLatin1String formatMigrationDoneKey{"formatMigrationDone"};
    static constexpr QLatin1String formatAssistantHintDismissedKey{"formatAssistantHintDismissed"};
    static constexpr QLatin1String translateUnificationMigrationDoneKey{"translateUnificationMigrationDone"};
    static constexpr QLatin1String lastSettingsTabKey{"lastSettingsTab"};
    static constexpr QLatin1String codexSessionNotesEnabledKey{"codexSessionNotesEnabled"};
    static constexpr QLatin1String cloudAcceleratorMigratedFromCodexOptInKey{"cloudAcceleratorMigratedFromCodexOptIn"};

    // Key codes in the program's own 16-bit form.
    static constexpr quint16 defaultHotkeyCode = 61;         // Right Option
    static constexpr quint16 defaultMeetingHotkeyCode = 98;  // F7
    // The longest duration a seconds setting holds: far beyond any real use, and small
    // enough that seconds × 32,000 bytes or × 1,000 ms stays well inside 32-bit integers.
    static constexpr double longestDurationSeconds = 24 * 60 * 60;

    explicit AppSettings(UserDefaults& defaults, QStringList launchArguments = {}, QObject* parent = nullptr,
                         Environment environment = Environment::system());

    // The one instance, over sharedDefaults() and the process's launch arguments; made on
    // first use (main thread) and kept until the program ends.
    static AppSettings& shared();
    // The program's user-defaults file, opened once on first use.
    static UserDefaults& sharedDefaults();

    UserDefaults& defaults() const { return defaults_; }

    // Every key of the store with its type, default and check, each key once.
    static const QList<SettingsKey>& keyTable();
    // The row of a key of keyTable(); a name without a row is a programming error.
    static const SettingsKey& settingsKey(QLatin1String name);

    // Stored properties.
    quint16 hotkeyCode() const { return hotkeyCode_; }
    void setHotkeyCode(quint16 code);
    QString hotkeyName() const { return hotkeyName_; }
    void setHotkeyName(const QString& name);
    QString inputLanguage() const { return inputLanguage_; }
    void setInputLanguage(const QString& code);
    QString activeWhisperModel() const { return activeWhisperModel_; }
    void setActiveWhisperModel(const QString& id);
    QString activeLLMModel() const { return activeLLMModel_; }
    void setActiveLLMModel(const QString& id);
    bool launchAtLogin() const { return launchAtLogin_; }
    void setLaunchAtLogin(bool on);
    QString selectedMicUID() const { return selectedMicUID_; }
    void setSelectedMicUID(const QString& uid);
    bool soundFeedbackEnabled() const { return soundFeedbackEnabled_; }
    void setSoundFeedbackEnabled(bool on);
    LLMMode llmMode() const { return llmMode_; }
    void setLlmMode(LLMMode mode);
    bool hotkeyToggleMode() const { return hotkeyToggleMode_; }
    void setHotkeyToggleMode(bool on);
    double maxQuickRecordingSeconds() const { return maxQuickRecordingSeconds_; }
    void setMaxQuickRecordingSeconds(double seconds);
    bool showResultPreview() const { return showResultPreview_; }
    void setShowResultPreview(bool on);
    bool vadEnabled() const { return vadEnabled_; }
    void setVadEnabled(bool on);
    double vadSilenceTimeout() const { return vadSilenceTimeout_; }
    void setVadSilenceTimeout(double seconds);
    int vadSensitivity() const { return vadSensitivity_; }
    void setVadSensitivity(int sensitivity);
    bool onboardingCompleted() const { return onboardingCompleted_; }
    void setOnboardingCompleted(bool done);
    bool didPromptModelMigrationV2() const { return didPromptModelMigrationV2_; }
    void setDidPromptModelMigrationV2(bool done);
    bool didPromptModelMigrationV3() const { return didPromptModelMigrationV3_; }
    void setDidPromptModelMigrationV3(bool done);
    // None is the automatic engine choice; setting none removes the key.
    std::optional<STTEngineType> sttEngineOverride() const { return sttEngineOverride_; }
    void setSttEngineOverride(std::optional<STTEngineType> engine);
    // Always on-device, whatever the store holds.
    LLMBackend llmBackend() const { return llmBackend_; }
    void setLlmBackend(LLMBackend backend);

    // The speech language for code off the main thread: the latest assigned value.
    QString mainThreadInputLanguage() const;

    // Store-backed values without signals.
    RecordingMode lastRecordingMode() const;
    void setLastRecordingMode(RecordingMode mode);
    // The stored date, else the current time (not stored).
    QDateTime reviewPromptFirstLaunchDate() const;
    std::optional<QString> reviewPromptLastPromptedVersion() const;
    void setReviewPromptLastPromptedVersion(const std::optional<QString>& version);  // none removes the key

    // A 16-bit key code under the key; none when absent, not an integer or outside 0...65535.
    static std::optional<quint16> storedKeyCode(const UserDefaults& defaults, const QString& key);
    // Keys that nothing reads any more, removed by removeRetiredKeys().
    static const QStringList& retiredKeys();
    void removeRetiredKeys();

    // --- Store-backed properties: read on every access, signalled on every assignment. ---

    std::optional<CloudAccelerator> cloudAccelerator() const;
    // Choosing another accelerator (or none) turns dictation routing off first.
    void setCloudAccelerator(std::optional<CloudAccelerator> accelerator);
    bool acceleratorDictationEnabled() const;
    void setAcceleratorDictationEnabled(bool on);
    std::optional<QDateTime> claudeConsentAt() const;
    void setClaudeConsentAt(const std::optional<QDateTime>& date);
    std::optional<QDateTime> codexConsentAt() const;
    void setCodexConsentAt(const std::optional<QDateTime>& date);
    void turnOffAcceleratorDictation();
    // Moves the old session-notes opt-in to the Codex accelerator, once.
    void migrateCodexSessionNotesOptIn();
    // Moves stored selections of retired cloud back ends to on-device; no flag, idempotent.
    void migrateRetiredCloudBackends();

    // Not signalled.
    std::optional<QDateTime> recordingNoticeAcknowledgedAt() const;
    void setRecordingNoticeAcknowledgedAt(const std::optional<QDateTime>& date);
    bool needsRecordingNotice() const { return !recordingNoticeAcknowledgedAt().has_value(); }
    // True unless the key holds the Boolean false; the models tab writes the key directly.
    bool diarizationEnabled() const;

    bool autoSaveSessionsEnabled() const;
    void setAutoSaveSessionsEnabled(bool on);
    // The auto-save folder as stored: its absolute path (the desktop has no folder bookmarks).
    std::optional<QString> autoSaveSessionsFolderBookmark() const;
    void setAutoSaveSessionsFolderBookmark(const std::optional<QString>& bookmark);
    // Stores an existing folder; false (stored value kept, error logged) when it is none.
    bool setAutoSaveFolder(const QString& folder);
    // The stored folder when it still exists; a path that changed form is stored afresh.
    std::optional<QString> resolveAutoSaveFolder();

    // Format ids are remapped from retired ids on reading; the store keeps the text.
    QString activeFormatID() const;
    void setActiveFormatID(const QString& id);
    Format activeFormatEngine() const;
    void setActiveFormatEngine(Format engine);
    QString activeFormatPrompt() const;
    void setActiveFormatPrompt(const QString& prompt);
    QString lastQuickFormatID() const;
    void setLastQuickFormatID(const QString& id);
    QString lastSessionFormatID() const;
    void setLastSessionFormatID(const QString& id);
    QString lastConvertFormatID() const;
    void setLastConvertFormatID(const QString& id);
    bool formatMigrationDone() const;
    void setFormatMigrationDone(bool done);
    bool formatAssistantHintDismissed() const;
    void setFormatAssistantHintDismissed(bool dismissed);
    bool translateUnificationMigrationDone() const;
    void setTranslateUnificationMigrationDone(bool done);
    SettingsTabType lastSettingsTab() const;
    void setLastSettingsTab(SettingsTabType tab);

    // --- Speech languages. ---

    static const QList<SpeechLanguage>& supportedLanguages() { return supportedSpeechLanguages(); }
    // The language's own name; a code not in the table comes back unchanged.
    static QString languageDisplayName(const QString& code);
    // The flag; a code not in the table gives the globe 🌍.
    static QString languageFlag(const QString& code);
    // From the desktop's preferred languages and region; a code of the table, or "en".
    static QString defaultSpeechLanguage();
    static QString preferredSpeechLanguage(const QStringList& preferredLanguages,
                                           const std::optional<QString>& regionCode);

Q_SIGNALS:
    void hotkeyCodeChanged();
    void hotkeyNameChanged();
    void inputLanguageChanged();
    void activeWhisperModelChanged();
    void activeLLMModelChanged();
    void launchAtLoginChanged();
    void selectedMicUIDChanged();
    void soundFeedbackEnabledChanged();
    void llmModeChanged();
    void hotkeyToggleModeChanged();
    void maxQuickRecordingSecondsChanged();
    void showResultPreviewChanged();
    void vadEnabledChanged();
    void vadSilenceTimeoutChanged();
    void vadSensitivityChanged();
    void onboardingCompletedChanged();
    void didPromptModelMigrationV2Changed();
    void didPromptModelMigrationV3Changed();
    void sttEngineOverrideChanged();
    void llmBackendChanged();

    void cloudAcceleratorChanged();
    void acceleratorDictationEnabledChanged();
    void claudeConsentAtChanged();
    void codexConsentAtChanged();
    // With every assignment of the accelerator or of a consent date.
    void consentedCloudAcceleratorChanged();
    void autoSaveSessionsEnabledChanged();
    void autoSaveSessionsFolderBookmarkChanged();
    void activeFormatIDChanged();
    void activeFormatEngineChanged();
    void activeFormatPromptChanged();
    void lastQuickFormatIDChanged();
    void lastSessionFormatIDChanged();
    void lastConvertFormatIDChanged();
    void formatMigrationDoneChanged();
    void formatAssistantHintDismissedChanged();
    void translateUnificationMigrationDoneChanged();
    void lastSettingsTabChanged();

private:
    // The value of a key of the table as its row reads it.
    QJsonValue setting(QLatin1String key) const;
    std::optional<QString> textSetting(QLatin1String key) const;     // none for a null value
    std::optional<QDateTime> dateSetting(QLatin1String key) const;   // none for a null value
    template <class T>
    void assign(QLatin1String key, const QJsonValue& stored, T& field, const T& value, void (AppSettings::*changed)());
    void readStoredValues();
    void runMigrations(const QStringList& launchArguments);
    // The stored text of a model key when it is no safe model name (and so was not taken).
    std::optional<QString> unsafeStoredModelName(QLatin1String key) const;
    static void reportUnsafeModelName(QLatin1String key, const QString& rejected, const QString& used);
    QString defaultLanguageFromEnvironment() const;
    quint64 physicalMemory() const;
    void storeOptionalDate(const QString& key, const std::optional<QDateTime>& date);
    void setConsentDate(CloudAccelerator owner, const QString& key, const std::optional<QDateTime>& date);

    UserDefaults& defaults_;
    Environment env_;
    // Keys found holding another type than theirs: each is logged once.
    mutable QSet<QString> reportedWrongTypes_;
    // "activeLLMModel" held another type: no model counts as chosen.
    bool llmModelUnreadable_ = false;

    // The stored properties' values, set from the table by readStoredValues().
    quint16 hotkeyCode_{};
    QString hotkeyName_;
    QString inputLanguage_;
    QString activeWhisperModel_;
    QString activeLLMModel_;
    bool launchAtLogin_{};
    QString selectedMicUID_;
    bool soundFeedbackEnabled_{};
    LLMMode llmMode_{};
    bool hotkeyToggleMode_{};
    double maxQuickRecordingSeconds_{};
    bool showResultPreview_{};
    bool vadEnabled_{};
    double vadSilenceTimeout_{};
    int vadSensitivity_{};
    bool onboardingCompleted_{};
    bool didPromptModelMigrationV2_{};
    bool didPromptModelMigrationV3_{};
    std::optional<STTEngineType> sttEngineOverride_;
    LLMBackend llmBackend_{};

    mutable std::mutex inputLanguageMirrorMutex_;
    QString inputLanguageMirror_;
};

}  // namespace mb
