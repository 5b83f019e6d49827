#pragma once

#include "platform/network/NetworkPathMonitor.h"
#include "core/STTEngineType.h"
#include "platform/async/SettingWatch.h"
// moc cannot read the C++20 library headers the coroutine types pull in, and needs none of them.
#ifndef Q_MOC_RUN
#include "platform/async/CancellationToken.h"
#include "speech/TranscriptionEngineProtocol.h"
#endif

#include <QLocale>
#include <QObject>
#include <QString>
#include <QUuid>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace mb {

class AppSettings;
class StatusManager;

// Owns the one speech engine of the application and everything about getting a model into
// it: the launch load, reloads after a setting change, the switch between the Whisper
// family and Parakeet, the fall-back from a failed Parakeet load to a Whisper model on
// disk, download progress and failure texts in the status, and one retry of a failed load
// when the network comes back. loadedWhisperModel is empty from the start of every load,
// reload or switch until it succeeds: it is the readiness signal others read.
// Main thread only.
class STTManager : public QObject {
    Q_OBJECT
public:
    // A piece of work for the one replaceable reload task; the token is that task's cancellation.
    using ReloadWork = std::function<QCoro::Task<void>(CancellationToken)>;
    using EngineFactory = std::function<std::shared_ptr<TranscriptionEngineProtocol>(STTEngineType)>;

    static const QString& parakeetModelID();
    // Texts shown in the status and the banner.
    static QString compilingText();
    static QString offlineText();
    static QString fallbackBannerText();
    static QString fallbackProgressLine();

    STTManager(StatusManager& status, AppSettings& settings,
               std::shared_ptr<TranscriptionEngineProtocol> transcriptionEngine, QObject* parent = nullptr);
    ~STTManager() override;

    StatusManager& status() const { return status_; }
    AppSettings& settings() const { return settings_; }
    // The engine in use; replaced only with one from makeEngine.
    const std::shared_ptr<TranscriptionEngineProtocol>& transcriptionEngine() const { return transcriptionEngine_; }
    // The id of the model that is loaded and ready (the Parakeet id while Parakeet serves).
    const QString& loadedWhisperModel() const { return loadedWhisperModel_; }
    // A change of the Whisper model setting arrived while the application was busy.
    bool pendingWhisperReload() const { return pendingWhisperReload_; }
    void setPendingWhisperReload(bool pending) { pendingWhisperReload_ = pending; }
    // The download whose progress may be shown.
    const std::optional<QUuid>& speechDownloadID() const { return speechDownloadID_; }
    // The last Parakeet load failed and a Whisper model on disk serves instead.
    bool parakeetFellBackToWhisper() const { return parakeetFellBackToWhisper_; }
    // The last network report: none before the first.
    const std::optional<bool>& networkAvailable() const { return networkAvailable_; }
    NetworkPathMonitor* networkMonitor() const { return networkMonitor_.get(); }
    // A load failed and may be retried when the network comes back.
    bool retryWhenOnline() const { return retryWhenOnline_; }
    // The last failed load failed before the network monitor had reported anything.
    bool failedBeforeFirstReport() const { return failedBeforeFirstReport_; }

    // The Parakeet id while Parakeet is in effect and has not fallen back, else the stored
    // Whisper model id as stored.
    QString effectiveModelID() const;
    // The variant the Whisper engine is given for the stored model id.
    QString whisperLoadID() const;
    // Whether the effective engine's model is on disk.
    bool isModelLocal() const;

    // Starts the network monitor once.
    void startNetworkMonitor();
    // Stops the network monitor and forgets it.
    void cancelNetworkMonitor();
    // The launch load. Never throws: failures end in the status.
    QCoro::Task<void> loadModel(CancellationToken cancellation = {});
    // Replaces the engine by a fresh one of the family in effect and schedules its load.
    void switchEngine();
    // Reloads when the wanted model differs from the loaded one.
    QCoro::Task<void> reloadIfModelChanged(CancellationToken cancellation = {});
    QCoro::Task<void> reloadWhisperModel(CancellationToken cancellation = {});
    QCoro::Task<void> reloadParakeetModel(CancellationToken cancellation = {});
    // The handler of the model watch.
    void activeWhisperModelChanged();
    // Arms the watch on the Whisper model setting (nothing when it is armed).
    void armModelWatch();
    bool isModelWatchArmed() const { return modelWatch_.isArmed(); }

    // A report of the network path (the monitor's handler).
    void networkPathChanged(bool satisfied);

    // Runs the whole start sequence again; set by the engine manager.
    std::function<void()> restartLaunch = [] {};
    // Told after every successful engine load.
    std::function<void()> onModelLoaded = [] {};
    // Whether a capture or a load is in progress.
    std::function<bool()> isBusyProvider = [] { return false; };
    // Runs the work as the one replaceable reload task.
    std::function<void(ReloadWork)> scheduleReload = [](ReloadWork) {};
    EngineFactory makeEngine = defaultMakeEngine;
    // Whether a Whisper variant is complete and readable on disk.
    std::function<bool(const QString& variant)> whisperModelIsLocal = defaultWhisperModelIsLocal;
    std::function<bool()> parakeetModelIsLocal = defaultParakeetModelIsLocal;
    std::function<std::unique_ptr<NetworkPathMonitor>()> makeNetworkMonitor = [] {
        return NetworkPathMonitor::createSystem();
    };
    // The user's current locale, for sizes and percentages.
    std::function<QLocale()> currentLocale = [] { return QLocale(); };

    // A fresh, unloaded engine of the family.
    static std::shared_ptr<TranscriptionEngineProtocol> defaultMakeEngine(STTEngineType type);
    // The variant's files are all in the storage base and its model file reads as a valid model.
    static bool defaultWhisperModelIsLocal(const QString& variant);
    static bool defaultParakeetModelIsLocal();

    // The size text of a model in the download line: the catalogue size, else the id.
    QString sizeText(const QString& modelID) const;
    // "42%" in the locale, the fraction clamped to 0...1.
    static QString percentText(double fraction, const QLocale& locale);

Q_SIGNALS:
    void loadedWhisperModelChanged();
    void parakeetFellBackToWhisperChanged();
    void transcriptionEngineChanged();

private:
    static QCoro::Task<void> runScheduledReload(QPointer<STTManager> self, bool parakeet, CancellationToken cancellation);

    QCoro::Task<void> downloadAndLoad(QString modelID, CancellationToken cancellation);
    QCoro::Task<void> loadParakeetWithFallback(CancellationToken cancellation);
    void reportLoadFailure(const std::exception_ptr& error, QString message);
    // Logs a cancelled load, or logs and reports a failed one with the message format ("…: %1").
    void handleLoadFailure(const std::exception_ptr& failure, const CancellationToken& cancellation,
                           std::string_view cancelledLine, std::string_view failedLine, const QString& messageFormat);
    // The first steps of both reloads: nothing counts as loaded, the status says so, the line is logged.
    void beginReload(const QString& progressLine);
    void markSpeechReady();
    void showLaunchingStatus(const QString& text);
    void enterCompilingPhase();
    void reportDownloadProgress(const QUuid& download, const QString& size, double fraction);
    void clearDownload(const QUuid& download);
    bool isOfflineFailure(const std::exception_ptr& error) const;
    void removeFallbackBanner();
    void scheduleEffectiveReload();

    void setTranscriptionEngine(std::shared_ptr<TranscriptionEngineProtocol> engine);
    void setLoadedWhisperModel(const QString& id);
    void setParakeetFellBackToWhisper(bool fellBack);

    StatusManager& status_;
    AppSettings& settings_;
    std::shared_ptr<TranscriptionEngineProtocol> transcriptionEngine_;
    QString loadedWhisperModel_;
    bool pendingWhisperReload_ = false;
    std::optional<QUuid> speechDownloadID_;
    bool parakeetFellBackToWhisper_ = false;
    std::optional<bool> networkAvailable_;
    std::unique_ptr<NetworkPathMonitor> networkMonitor_;
    bool retryWhenOnline_ = false;
    bool failedBeforeFirstReport_ = false;
    SettingWatch modelWatch_;
};

}  // namespace mb
