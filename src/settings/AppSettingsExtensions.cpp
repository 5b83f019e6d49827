// The store-backed settings of AppSettings: each reads its key on every access, so a
// change made directly in the store is seen by the next read.
#include "settings/AppSettings.h"

#include "core/OutputFormat.h"
#include "platform/log/Logger.h"
#include "settings/AcceleratorConsent.h"

#include <QDir>
#include <QFileInfo>

namespace mb {

// --- Accelerator and consent ---

std::optional<CloudAccelerator> AppSettings::cloudAccelerator() const {
    const auto raw = textSetting(cloudAcceleratorKey);
    return raw ? cloudAcceleratorFromRawValue(*raw) : std::nullopt;
}

void AppSettings::setCloudAccelerator(std::optional<CloudAccelerator> accelerator) {
    // Routing dictation to another tool needs the user's word for that tool.
    if (cloudAccelerator() != accelerator) turnOffAcceleratorDictation();
    if (accelerator) defaults_.setString(cloudAcceleratorKey, cloudAcceleratorRawValue(*accelerator));
    else defaults_.remove(cloudAcceleratorKey);
    Q_EMIT cloudAcceleratorChanged();
    Q_EMIT consentedCloudAcceleratorChanged();
}

bool AppSettings::acceleratorDictationEnabled() const {
    return setting(acceleratorDictationEnabledKey).toBool();
}

void AppSettings::setAcceleratorDictationEnabled(bool on) {
    defaults_.setBool(acceleratorDictationEnabledKey, on);
    Q_EMIT acceleratorDictationEnabledChanged();
}

std::optional<QDateTime> AppSettings::claudeConsentAt() const { return dateSetting(claudeConsentAtKey); }

void AppSettings::setClaudeConsentAt(const std::optional<QDateTime>& date) {
    setConsentDate(CloudAccelerator::claudeCode, claudeConsentAtKey, date);
    Q_EMIT claudeConsentAtChanged();
    Q_EMIT consentedCloudAcceleratorChanged();
}

std::optional<QDateTime> AppSettings::codexConsentAt() const { return dateSetting(codexConsentAtKey); }

void AppSettings::setCodexConsentAt(const std::optional<QDateTime>& date) {
    setConsentDate(CloudAccelerator::codex, codexConsentAtKey, date);
    Q_EMIT codexConsentAtChanged();
    Q_EMIT consentedCloudAcceleratorChanged();
}

void AppSettings::setConsentDate(CloudAccelerator owner, const QString& key, const std::optional<QDateTime>& date) {
    if (cloudAccelerator() == owner && !isConsentCurrent(date)) turnOffAcceleratorDictation();
    storeOptionalDate(key, date);
}

void AppSettings::storeOptionalDate(const QString& key, const std::optional<QDateTime>& date) {
    if (date && date->isValid()) defaults_.setDate(key, *date);
    else defaults_.remove(key);
}

void AppSettings::turnOffAcceleratorDictation() {
    if (acceleratorDictationEnabled()) setAcceleratorDictationEnabled(false);
}

void AppSettings::migrateCodexSessionNotesOptIn() {
    if (setting(cloudAcceleratorMigratedFromCodexOptInKey).toBool()) return;
    if (setting(codexSessionNotesEnabledKey).toBool()) {
        setCloudAccelerator(CloudAccelerator::codex);
        // The flag only follows a move that reached the store; otherwise the next check retries.
        if (cloudAccelerator() != CloudAccelerator::codex) {
            Logger::settings().error("Session-notes opt-in could not be moved to the Codex accelerator; will retry");
            return;
        }
    }
    defaults_.setBool(cloudAcceleratorMigratedFromCodexOptInKey, true);
}

void AppSettings::migrateRetiredCloudBackends() {
    const auto transcription = defaults_.stringValue(QStringLiteral("transcriptionBackend"));
    const auto llm = defaults_.stringValue(llmBackendKey);
    auto either = [&](QLatin1String value) { return transcription == value || llm == value; };
    enum class Retired { none, ownKey, managed };
    const Retired found = either(QLatin1String("cloud-api"))       ? Retired::ownKey
                          : either(QLatin1String("managed-cloud")) ? Retired::managed
                                                                   : Retired::none;

    for (const char* key : {"transcriptionBackend", "cloudLLMProvider", "cloudLLMModel", "cloudAPIConfirmedAt",
                            "managedCloudLLMModel", "managedCloudDeviceFingerprint"})
        defaults_.remove(QString::fromLatin1(key));

    switch (found) {
    case Retired::ownKey:
        setLlmBackend(LLMBackend::onDevice);
        defaults_.setBool(byokRetirementNoticePendingKey, true);
        Logger::model().info("BYO API key retired — migrated stored backend selection to on-device");
        break;
    case Retired::managed:
        setLlmBackend(LLMBackend::onDevice);
        Logger::model().info("Managed Cloud retired — migrated stored backend selection to on-device");
        break;
    case Retired::none: break;
    }
}

// --- Recording notice and diarization ---

std::optional<QDateTime> AppSettings::recordingNoticeAcknowledgedAt() const {
    return dateSetting(recordingNoticeAcknowledgedAtKey);
}

void AppSettings::setRecordingNoticeAcknowledgedAt(const std::optional<QDateTime>& date) {
    storeOptionalDate(recordingNoticeAcknowledgedAtKey, date);
}

bool AppSettings::diarizationEnabled() const { return setting(diarizationEnabledKey).toBool(); }

// --- Auto-save folder ---

bool AppSettings::autoSaveSessionsEnabled() const {
    return setting(autoSaveSessionsEnabledKey).toBool();
}

void AppSettings::setAutoSaveSessionsEnabled(bool on) {
    defaults_.setBool(autoSaveSessionsEnabledKey, on);
    Q_EMIT autoSaveSessionsEnabledChanged();
}

std::optional<QString> AppSettings::autoSaveSessionsFolderBookmark() const {
    return textSetting(autoSaveSessionsFolderBookmarkKey);
}

void AppSettings::setAutoSaveSessionsFolderBookmark(const std::optional<QString>& bookmark) {
    if (bookmark) defaults_.setString(autoSaveSessionsFolderBookmarkKey, *bookmark);
    else defaults_.remove(autoSaveSessionsFolderBookmarkKey);
    Q_EMIT autoSaveSessionsFolderBookmarkChanged();
}

bool AppSettings::setAutoSaveFolder(const QString& folder) {
    // The stored form names the folder itself, as a bookmark would: absolute and with
    // links resolved, so a later change of the link does not redirect the notes.
    QString problem;
    const QFileInfo info(folder);
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder)) problem = QStringLiteral("not an absolute folder path");
    else if (!info.exists()) problem = QStringLiteral("the folder does not exist");
    else if (!info.isDir()) problem = QStringLiteral("not a folder");
    if (!problem.isEmpty()) {
        Logger::general().error("Auto-save: could not create security-scoped bookmark — {}", pub(problem));
        return false;
    }
    setAutoSaveSessionsFolderBookmark(info.canonicalFilePath());
    return true;
}

std::optional<QString> AppSettings::resolveAutoSaveFolder() {
    const auto stored = autoSaveSessionsFolderBookmark();
    if (!stored) return std::nullopt;
    const QFileInfo info(*stored);
    if (stored->isEmpty() || !QDir::isAbsolutePath(*stored) || !info.isDir()) {
        Logger::general().error("Auto-save: stored folder bookmark no longer resolves");
        return std::nullopt;
    }
    // Stale: the folder is reached by another form than the one stored (a link on the way).
    const QString folder = info.canonicalFilePath();
    if (folder != *stored) setAutoSaveFolder(folder);
    return folder;
}

// --- Output formats and the settings window ---

QString AppSettings::activeFormatID() const {
    return setting(activeFormatIDKey).toString();
}

void AppSettings::setActiveFormatID(const QString& id) {
    defaults_.setString(activeFormatIDKey, id);
    Q_EMIT activeFormatIDChanged();
}

Format AppSettings::activeFormatEngine() const {
    return formatFromPersistedEngine(setting(activeFormatEngineKey).toString());
}

void AppSettings::setActiveFormatEngine(Format engine) {
    defaults_.setString(activeFormatEngineKey, formatRawValue(engine));
    Q_EMIT activeFormatEngineChanged();
}

QString AppSettings::activeFormatPrompt() const {
    return setting(activeFormatPromptKey).toString();
}

void AppSettings::setActiveFormatPrompt(const QString& prompt) {
    defaults_.setString(activeFormatPromptKey, prompt);
    Q_EMIT activeFormatPromptChanged();
}

QString AppSettings::lastQuickFormatID() const {
    return setting(lastQuickFormatIDKey).toString();
}

void AppSettings::setLastQuickFormatID(const QString& id) {
    defaults_.setString(lastQuickFormatIDKey, id);
    Q_EMIT lastQuickFormatIDChanged();
}

QString AppSettings::lastSessionFormatID() const {
    return setting(lastSessionFormatIDKey).toString();
}

void AppSettings::setLastSessionFormatID(const QString& id) {
    defaults_.setString(lastSessionFormatIDKey, id);
    Q_EMIT lastSessionFormatIDChanged();
}

QString AppSettings::lastConvertFormatID() const {
    return setting(lastConvertFormatIDKey).toString();
}

void AppSettings::setLastConvertFormatID(const QString& id) {
    defaults_.setString(lastConvertFormatIDKey, id);
    Q_EMIT lastConvertFormatIDChanged();
}

bool AppSettings::formatMigrationDone() const { return setting(formatMigrationDoneKey).toBool(); }

void AppSettings::setFormatMigrationDone(bool done) {
    defaults_.setBool(formatMigrationDoneKey, done);
    Q_EMIT formatMigrationDoneChanged();
}

bool AppSettings::formatAssistantHintDismissed() const {
    return setting(formatAssistantHintDismissedKey).toBool();
}

void AppSettings::setFormatAssistantHintDismissed(bool dismissed) {
    defaults_.setBool(formatAssistantHintDismissedKey, dismissed);
    Q_EMIT formatAssistantHintDismissedChanged();
}

bool AppSettings::translateUnificationMigrationDone() const {
    return setting(translateUnificationMigrationDoneKey).toBool();
}

void AppSettings::setTranslateUnificationMigrationDone(bool done) {
    defaults_.setBool(translateUnificationMigrationDoneKey, done);
    Q_EMIT translateUnificationMigrationDoneChanged();
}

SettingsTabType AppSettings::lastSettingsTab() const {
    return settingsTabTypeFromRawValue(setting(lastSettingsTabKey).toString()).value();
}

void AppSettings::setLastSettingsTab(SettingsTabType tab) {
    defaults_.setString(lastSettingsTabKey, settingsTabTypeRawValue(tab));
    Q_EMIT lastSettingsTabChanged();
}

}  // namespace mb
