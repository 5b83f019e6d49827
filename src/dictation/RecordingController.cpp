#include "dictation/RecordingController.h"

#include "platform/async/EngineWorker.h"

#include "audio/AudioError.h"
#include "audio/AudioRecorderControlling.h"
#include "audio/ChunkedTranscriptionScheduler.h"
#include "audio/VADDetector.h"
#include "cleanup/CustomDictionary.h"
#include "dictation/TextInjector.h"
#include "formats/FormatLibrary.h"
#include "notes/MeetingStore.h"
#include "platform/log/Logger.h"
#include "preview/ResultPreviewController.h"
#include "sessions/SpillRecoveryModel.h"
#include "settings/AppSettings.h"
#include "settings/SoundFeedback.h"
#include "settings/StatusManager.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace mb {

RecordingController::RecordingController(StatusManager& status, AppSettings& settings, TranscriptionHistory& history,
                                         CustomDictionary& customDictionary, EngineProvider engineProvider,
                                         MeetingStore& meetingStore, FormatLibrary& formatLibrary,
                                         std::unique_ptr<ResultPreviewController> resultPreview,
                                         std::unique_ptr<AudioRecorderControlling> recorder, QString spillDirectory,
                                         std::unique_ptr<SpillRecoveryModel> spillRecovery, QObject* parent)
    : QObject(parent),
      status_(status),
      settings_(settings),
      history_(history),
      customDictionary_(customDictionary),
      engineProvider_(std::move(engineProvider)),
      meetingStore_(meetingStore),
      formatLibrary_(formatLibrary),
      resultPreview_(std::move(resultPreview)),
      recorder_(std::move(recorder)),
      spills_(std::move(spillDirectory), std::move(spillRecovery)) {
    quickRecordingCapSleep = [this](double seconds, CancellationToken token) {
        return sleepSeconds(clock, seconds, std::move(token));
    };
    sessionRecordingCapSleep = quickRecordingCapSleep;
    playStartSound = &SoundFeedback::playStart;
    playStopSound = &SoundFeedback::playStop;
    frontmostProcessID = [] {
        auto& env = TextInjector::environment();
        return env.frontmostProcessID ? env.frontmostProcessID() : std::nullopt;
    };
    injectText = &TextInjector::inject;
    copyForManualPaste = &TextInjector::copyForManualPaste;
    scanOrphanedSpills();
    observeSessionRecordingForCaps();
}

RecordingController::~RecordingController() {
    // A cap timer or streaming pass still waiting would never be woken again and keep its
    // frame for good; cancelled, each ends here and touches nothing of the controller.
    talk_.discard();
    session_.cancelCapTimer();
    if (stopFailureErrorClear_) stopFailureErrorClear_->cancel();
}

QCoro::Task<bool> RecordingController::sleepSeconds(AsyncClock clock, double seconds, CancellationToken cancellation) {
    // Clamped before the multiplication: a caller's value can never overflow the span.
    const double bounded = std::isfinite(seconds) ? std::clamp(seconds, 0.0, AppSettings::longestDurationSeconds) : 0.0;
    const auto span = std::chrono::nanoseconds(qint64(std::llround(bounded * 1e9)));
    co_return co_await clock.sleepUntil(clock.now() + span, std::move(cancellation));
}

qint64 RecordingController::msSince(const QDateTime& start) const { return start.msecsTo(wallClock()); }

void RecordingController::settleTalkDictation() {
    if (talk_.settle() && onTalkDictationSettled) onTalkDictationSettled();
}

QCoro::Task<void> RecordingController::drainPendingReloads() {
    if (onDrainPendingReloads) co_await onDrainPendingReloads();
}

// --- Shared operations -------------------------------------------------------------------

OutputFormat RecordingController::resolveDictationFormat() {
    const OutputFormat active = formatLibrary_.activeFormat();
    if (active.engine != Format::meeting) return active;
    if (talk_.takeSubstitutionWarning()) status_.showToast(formatSubstitutionNotice(active));
    for (const OutputFormat& f : formatLibrary_.formats())
        if (f.id == QLatin1String("clean")) return f;
    return active;
}

QString RecordingController::formatSubstitutionNotice(const OutputFormat& format) {
    return tr("“%1” needs a session recording — used Clean instead.").arg(format.name);
}

std::optional<QString> RecordingController::microphoneStartNotice() const {
    const double startup = recorder_->lastEngineStartupSeconds();
    if (!(startup > lateMicrophoneSeconds)) return std::nullopt;
    Logger::audio().error("■ stopRecording: microphone was not live for the first {}ms — opening may be clipped",
                          pub(QString::number(startup * 1000.0, 'f', 0)));
    return tr("The microphone needed a moment to start — the first words may be missing.");
}

QString RecordingController::localModelNotReadyMessage(const std::optional<Readiness>& readiness) const {
    const QString loading = tr("The language model is still loading — try summarizing again in a moment.");
    if (readiness && (readiness->is(Readiness::Case::loading) || readiness->is(Readiness::Case::timedOut)))
        return loading;
    if (status_.llmLoading()) return loading;
    return tr("No local language model loaded — download a model in Settings.");
}

std::optional<qint64> RecordingController::singleCallTokenLimit() const {
    return ModelInfo::contextTokenLimit(settings_.activeLLMModel(), languageModelCatalogue);
}

bool RecordingController::isSessionCaptureRecording() const {
    return status_.recordingMode() == RecordingMode::meeting && status_.status().is(AppStatus::Case::recording);
}

void RecordingController::selectMeetingFormatForPromotion() { formatLibrary_.chooseFormat(QStringLiteral("meeting")); }

// The callbacks come in on the audio thread; the pointers are only looked at on the main
// thread (postToMainThread), where the objects they guard live and die.

std::function<void(float)> RecordingController::audioLevelRelay() const {
    // Holds the status only: a level that arrives after the controller is gone still shows.
    QPointer<StatusManager> status(&status_);
    return [status](float level) {
        postToMainThread([status, level] {
            if (status && status->currentAudioLevel() != level) status->setCurrentAudioLevel(level);
        });
    };
}

std::function<void()> RecordingController::vadSilenceRelay() {
    QPointer<RecordingController> controller(this);
    return [controller] {
        postToMainThread([controller] {
            if (!controller) return;
            startDetachedTask([controller](CancellationToken) -> QCoro::Task<void> {
                if (controller) co_await controller->stopCapture(CaptureStopTrigger::vadSilence);
            });
        });
    };
}

void RecordingController::relayAudioLevel(float level) { audioLevelRelay()(level); }

void RecordingController::relayVADSilence() { vadSilenceRelay()(); }

QString RecordingController::holdTapHint() {
    return tr("Hold the push-to-talk key while you speak — or turn on Toggle Mode in Settings › General.");
}

std::optional<QString> RecordingController::takeHoldTapNotice() {
    if (!talk_.takeHoldTap()) return std::nullopt;
    const QString hint = holdTapHint();
    if (onHoldModeTap) onHoldModeTap(hint);
    return hint;
}

void RecordingController::noteHoldTap() {
    if (!status_.status().is(AppStatus::Case::recording) || !talk_.talkStartRequestedAt()) return;
    talk_.noteKeyRelease(holdTapClock(), settings_.hotkeyToggleMode());
}

void RecordingController::armQuickRecordingCap() {
    talk_.setQuickCapTask(std::nullopt);
    const double seconds = settings_.maxQuickRecordingSeconds();
    if (!(seconds > 0)) return;
    QPointer<RecordingController> self(this);
    auto sleep = quickRecordingCapSleep;
    talk_.setQuickCapTask(startDetachedTask([self, sleep, seconds](CancellationToken token) -> QCoro::Task<void> {
        const bool elapsed = co_await sleep(seconds, token);
        if (!elapsed || token.isCancelled() || !self) co_return;
        // The Talk stop cancels this task: the stop it is part of runs in a task of its own.
        startDetachedTask([self](CancellationToken) -> QCoro::Task<void> {
            if (self) co_await self->stopCapture(CaptureStopTrigger::quickCap);
        });
    }));
}

// --- Session caps ----------------------------------------------------------------------------

void RecordingController::observeSessionRecordingForCaps() {
    // Queued: the re-evaluation runs on the main thread once the new value is in place.
    connect(&status_, &StatusManager::statusChanged, this, &RecordingController::updateSessionCapState,
            Qt::QueuedConnection);
    connect(&status_, &StatusManager::recordingModeChanged, this, &RecordingController::updateSessionCapState,
            Qt::QueuedConnection);
}

void RecordingController::updateSessionCapState() {
    if (!isSessionCaptureRecording()) {
        session_.cancelCapTimer();  // a stop the cap ordered runs on
        return;
    }
    if (!session_.sessionRecordingCapTask()) armSessionRecordingCaps();
}

void RecordingController::armSessionRecordingCaps() {
    session_.resetCaps();
    const double stop = sessionRecordingStopSeconds;
    if (!(stop > 0)) return;
    const double warn = sessionRecordingWarnSeconds > 0 && sessionRecordingWarnSeconds < stop
                            ? sessionRecordingWarnSeconds
                            : 0;
    QPointer<RecordingController> self(this);
    auto sleep = sessionRecordingCapSleep;
    session_.startCaps(startDetachedTask([self, sleep, warn, stop](CancellationToken token) -> QCoro::Task<void> {
        if (warn > 0) {
            const bool elapsed = co_await sleep(warn, token);
            if (!elapsed || token.isCancelled()) co_return;
            if (self) self->sessionCapWarn(warn, stop);
        }
        const bool elapsed = co_await sleep(stop - warn, token);
        if (!elapsed || token.isCancelled() || !self) co_return;
        self->sessionCapStop(stop);
    }));
}

namespace {

// Minutes of a span in seconds, to the nearest whole minute, halves away from zero.
int roundedMinutes(double seconds) { return int(std::round(seconds / 60.0)); }

}  // namespace

void RecordingController::sessionCapWarn(double warn, double stop) {
    if (!isSessionCaptureRecording()) return;
    session_.noteWarning();
    Logger::audio().info("⏱ Session-recording warn threshold reached");
    status_.showToast(tr("Session running for %1 min — it stops automatically after %2 min.")
                          .arg(roundedMinutes(warn))
                          .arg(roundedMinutes(stop)));
}

void RecordingController::sessionCapStop(double stop) {
    if (!isSessionCaptureRecording()) return;
    Logger::audio().info("■ Session-recording cap reached — stopping and summarizing");
    status_.showToast(tr("Session stopped automatically after %1 min.").arg(roundedMinutes(stop)));
    // Its own task: the stop sets the status to processing, which cancels the cap task.
    QPointer<RecordingController> self(this);
    session_.noteCapStop(startDetachedTask([self](CancellationToken) -> QCoro::Task<void> {
        if (self) co_await self->stopMeetingRecording();
    }));
}

QString RecordingController::microphoneStartFailureMessage(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const AudioErrorException& e) {
        return audioErrorUserText(e.error());
    } catch (...) {
    }
    return tr("The microphone could not start — try again, or choose another microphone in Settings.");
}

void RecordingController::handleMicrophoneStartFailure(std::exception_ptr error) {
    QString description = QStringLiteral("unknown error");
    bool accessRefused = false;
    try {
        if (error) std::rethrow_exception(error);
    } catch (const AudioErrorException& e) {
        description = QString::fromUtf8(e.what());
        accessRefused = e.error() == AudioError::microphoneDenied || e.error() == AudioError::microphoneRestricted;
    } catch (const std::exception& e) {
        description = QString::fromUtf8(e.what());
    } catch (...) {
    }
    Logger::audio().error("Microphone start failed: {}", pubRedacted(description));
    const QString text = microphoneStartFailureMessage(error);
    status_.setStatus(AppStatus::error(text));
    status_.showToast(text);
    if (accessRefused) status_.setActionBanner(ActionBanner{ActionBanner::Kind::microphoneAccess(), text});

    // The back-off runs on its own: the start that failed returns now. Nothing cancels it; a
    // cancelled sleep goes on the same way.
    QPointer<RecordingController> self(this);
    startDetachedTask([self, text, clock = this->clock, backoff = micStartFailureBackoff](CancellationToken) -> QCoro::Task<void> {
        co_await clock.sleepUntil(clock.now() + backoff, CancellationToken());
        if (!self) co_return;
        StatusManager& status = self->status_;
        if (status.status().is(AppStatus::Case::error) && status.status().text() == text)
            status.setStatus(AppStatus::ready());
        co_await self->drainPendingReloads();
    });
}

// --- Stop dispatcher and the session side's entry points ------------------------------

QCoro::Task<void> RecordingController::stopCapture(CaptureStopTrigger trigger) {
    if (recorder_->mode() == RecordingMode::meeting) {
        if (trigger == CaptureStopTrigger::talkKeyRelease || trigger == CaptureStopTrigger::audioDeviceLost) {
            co_await stopMeetingRecording();
        } else {
            Logger::audio().info("■ {} ignored — a session is running, only the user stops it",
                                 pub(captureStopTriggerName(trigger)));
        }
        co_return;
    }
    switch (trigger) {
    case CaptureStopTrigger::talkKeyRelease:
        noteHoldTap();
        co_await stopRecording();
        break;
    case CaptureStopTrigger::vadSilence:
        talk_.noteSilenceStop();
        co_await stopRecording();
        break;
    case CaptureStopTrigger::quickCap:
        if (status_.recordingMode() == RecordingMode::meeting) {
            Logger::audio().info("■ quickCap ignored — the capture profile names a session");
            co_return;
        }
        if (!status_.status().is(AppStatus::Case::recording)) co_return;
        Logger::audio().info("■ Quick-recording cap reached — stopping and transcribing");
        talk_.noteCapStop();
        co_await stopRecording();
        break;
    case CaptureStopTrigger::audioDeviceLost: co_await stopRecording(); break;
    }
}

// --- Unfinished session recordings ------------------------------------------------------

void RecordingController::scanOrphanedSpills() {
    if (const std::optional<QString> notice = spills_.scan(wallClock())) status_.showToast(*notice);
}

void RecordingController::discardSpill(const MeetingAudioBuffer::OrphanedSpill& spill) { spills_.discard(spill); }

void RecordingController::discardRecoverableSpills() {
    QSet<QString> protectedFiles;
    if (const std::optional<QString> recording = recorder_->meetingSpillURL()) protectedFiles.insert(*recording);
    if (const auto& stopping = session_.stoppingSessionSpillURL()) protectedFiles.insert(*stopping);
    spills_.discardAll(std::move(protectedFiles));
}

}  // namespace mb
