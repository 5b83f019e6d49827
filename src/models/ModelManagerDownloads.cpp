// The run of one model download: attempts with retries, progress, the finish steps and
// cancellation.
#include "models/ModelManager.h"

#include "platform/log/Logger.h"
#include "runtimes/hub/HubError.h"

#include <QCoreApplication>

#include <qcoro/qcorothread.h>

#include <cmath>

namespace mb {

namespace {

const Logger& log() { return Logger::model(); }

// Needs a living QCoreApplication, whose thread is taken as the main one.
QThread* mainThread() { return QCoreApplication::instance()->thread(); }

// Timed out and connection lost or never made: worth another attempt, and a network
// failure when the last attempt ends so.
bool isNetworkFailure(const std::exception_ptr& error) {
    // An exception_ptr can only be examined by throwing it again. It must not be null, as
    // rethrowing a null pointer is undefined.
    try {
        std::rethrow_exception(error);
    } catch (const HubError& e) {
        return e.kind() == HubError::Kind::stalled || e.kind() == HubError::Kind::network;
    } catch (...) {
    }
    return false;
}

// Handlers are tried in order, so a HubError gives its own log text before the general what() is
// considered.
QString describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const HubError& e) {
        return e.logText();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

}  // namespace

// The null check and the queuing happen under one lock. The step runs later, from the event loop
// of the manager's thread, and Qt discards queued calls whose target is destroyed, so the raw
// pointer in the lambda is not used after the manager's end.
void ModelManager::Relay::post(std::function<void(ModelManager&)> step) {
    std::lock_guard lock(mutex);
    if (!manager) return;
    ModelManager* target = manager;
    QMetaObject::invokeMethod(target, [target, step = std::move(step)] { step(*target); }, Qt::QueuedConnection);
}

ModelManager* ModelManager::Relay::current() {
    std::lock_guard lock(mutex);
    return manager;
}

// Runs the attempts on the worker thread, then returns to the main thread to pass the outcome to
// one of the three finish methods. The run is taken by value, so the coroutine keeps it alive
// across its suspensions.
QCoro::Task<void> ModelManager::performDownload(std::shared_ptr<RunContext> run) {
    co_await QCoro::moveToThread(run->worker);
    bool cancelled = false;
    // The outcome is carried out of the handlers in variables, because co_await is not allowed
    // inside a catch block and the way back to the main thread needs one.
    std::exception_ptr error;
    try {
        co_await runDownloadAttempts(run, 3);
    } catch (const CancellationError&) {
        cancelled = true;
    } catch (...) {
        error = std::current_exception();
    }
    if (cancelled)
        log().info("Download cancelled by user: {}", pub(run->model.id));
    else if (error)
        log().error("Model download failed for {}: {}", pub(run->model.id), pubRedacted(describe(error)));

    co_await QCoro::moveToThread(mainThread());
    if (ModelManager* manager = run->relay->current()) {
        if (cancelled)
            manager->finishCancelledDownload(run->model, run->attempt);
        else if (error)
            manager->finishFailedDownload(run->model, run->attempt, error);
        else
            manager->finishDownload(run->model, run->attempt);
    }
    // Set after the finish step, so that whoever waits for the end finds the manager's state
    // updated. It is also set when the manager is gone and no finish step ran.
    run->task->ended_->set();
}

// Returns after the first attempt that succeeds. Otherwise it throws CancellationError, or the
// error of the attempt that ended the run.
QCoro::Task<void> ModelManager::runDownloadAttempts(std::shared_ptr<RunContext> run, int count) {
    // Without this the loop would not run and the coroutine would end normally, which
    // performDownload takes as a finished download.
    if (count <= 0) throw std::runtime_error("no download attempt was made");
    const CancellationToken token = run->task->token_;
    const QString id = run->model.id;
    const double sizeGB = run->model.sizeGB;
    const QUuid attempt = run->attempt;
    const std::shared_ptr<Relay> relay = run->relay;
    // May be called on the worker thread, so it only posts. The attempt is compared when the
    // posted step runs, not when it is queued, which drops late reports from a run that was
    // cancelled or replaced meanwhile.
    const ModelDownloadProgress progress = [relay, id, attempt, sizeGB](std::optional<qint64> completed,
                                                                       std::optional<qint64> total, double fraction) {
        relay->post([=](ModelManager& m) {
            if (m.isCurrentAttempt(id, attempt)) m.applyProgress(id, completed, total, fraction, sizeGB);
        });
    };

    for (int i = 0; i < count; ++i) {
        std::exception_ptr error;
        try {
            if (token.isCancelled()) throw CancellationError();
            co_await run->downloader->download(run->model, progress, token);
            co_return;
        } catch (...) {
            error = std::current_exception();
        }
        // Whatever a back end throws once its download was cancelled, the run was cancelled.
        try {
            std::rethrow_exception(error);
        } catch (const CancellationError&) {
            throw CancellationError();
        } catch (...) {
        }
        if (token.isCancelled()) throw CancellationError();
        log().error("Model download attempt {} failed for {}: {}", i + 1, pub(id), pubRedacted(describe(error)));
        // Errors other than network failures end the run at once, since another attempt is made
        // only for a stalled or lost connection.
        if (!isNetworkFailure(error) || i + 1 == count) std::rethrow_exception(error);

        // The pause sleeps on the main thread, where the clock and the retry text live.
        const int seconds = 1 << (i + 1);
        co_await QCoro::moveToThread(mainThread());
        ModelManager* manager = relay->current();
        if (!manager) throw CancellationError();
        manager->waitBeforeRetry(run->model, attempt, seconds);
        const bool slept = co_await run->clock.sleepUntil(run->clock.now() + std::chrono::seconds(seconds), token);
        // The run may have been cancelled or the manager destroyed during the pause; each case
        // ends the run as cancelled.
        if (!slept || token.isCancelled() || !relay->current()) throw CancellationError();
        // The pause left the coroutine on the main thread; without this step the next attempt
        // would start there.
        co_await QCoro::moveToThread(run->worker);
    }
}

// A model without an entry has no current attempt, so removing the entry is enough to outdate a
// run.
bool ModelManager::isCurrentAttempt(const QString& modelID, const QUuid& attempt) const {
    const auto it = downloadAttempts_.constFind(modelID);
    return it != downloadAttempts_.constEnd() && *it == attempt;
}

// Figures are cut, not rounded: 90 s gives "~1 min" and 3900 s gives "~1h 5m". applyProgress
// passes only values below 7200 s.
QString ModelManager::etaText(double seconds) {
    if (seconds < 60) return tr("Less than a minute remaining");
    if (seconds < 3600) return tr("~%1 min remaining").arg(qint64(seconds / 60));
    return tr("~%1h %2m remaining").arg(qint64(seconds / 3600)).arg(qint64(std::fmod(seconds, 3600) / 60));
}

void ModelManager::applyProgress(const QString& modelID, std::optional<qint64> completedUnits,
                                 std::optional<qint64> totalUnits, double fraction, double sizeGB) {
    // A fraction that is no number, or whose percentage no integer holds, says nothing.
    const double percent = std::trunc(fraction * 100);
    // Converting a double beyond the range of qint64 is undefined. The limit lies near 9.22e18, so
    // 9.2e18 stays inside it. The return comes before the first change of state.
    if (!std::isfinite(percent) || percent >= 9.2e18 || percent <= -9.2e18) return;
    const QString percentText = QString::number(qint64(percent)) + QLatin1Char('%');

    downloadProgressFraction_.insert(modelID, fraction);
    Q_EMIT downloadProgressFractionChanged();

    // Waits until more than 2% is done, as an estimate from a tiny fraction swings widely, and
    // dividing by zero is ruled out as well.
    if (fraction > 0.02 && downloadStartTimes_.contains(modelID)) {
        const double elapsed = std::chrono::duration<double>(clock_.now() - downloadStartTimes_.value(modelID)).count();
        // Assumes a steady rate: 30 s elapsed at 0.25 gives 30 / 0.25 - 30 = 90 s. An estimate of
        // zero or less, or of two hours or more, leaves the previous text standing.
        const double remaining = elapsed / fraction - elapsed;
        if (remaining > 0 && remaining < 7200) {
            downloadETAString_.insert(modelID, etaText(remaining));
            Q_EMIT downloadETAStringChanged();
        }
    }

    QString text;
    // Without both counts, or with a total below 1001, the text falls back to the catalogue size:
    // 0.25 of a 0.5 GB model reads "Downloading 25% — ~512 MB".
    if (!completedUnits || !totalUnits || *totalUnits < 1001) {
        const QString size = sizeGB < 1 ? tr("%1 MB").arg(qint64(sizeGB * 1024)) : tr("%1 GB").arg(oneFractionDigit(sizeGB));
        text = tr("Downloading %1 — ~%2").arg(percentText, size);
    } else {
        text = tr("Downloading %1 — %2 / %3")
                   .arg(percentText, formattedByteCount(*completedUnits), formattedByteCount(*totalUnits));
    }
    setDownloadProgress(modelID, text);
}

// Only shows the text; runDownloadAttempts does the sleeping. The check keeps the text of an
// outdated run from replacing a newer one.
void ModelManager::waitBeforeRetry(const ModelInfo& model, const QUuid& attempt, int seconds) {
    if (!isCurrentAttempt(model.id, attempt)) return;
    setDownloadProgress(model.id, tr("Retrying in %1s...").arg(seconds));
}

// Dropping the attempt also makes progress steps still in the queue do nothing, so they cannot
// overwrite the final text that the finish methods set next.
void ModelManager::clearDownloadState(const QString& modelID) {
    downloadAttempts_.remove(modelID);
    Q_EMIT downloadAttemptsChanged();
    removeRunEntries(modelID);
}

// Kept apart from the attempt entry so that cancelDownload can drop the attempt, cancel the task
// and then clear the rest. The progress text is left for the caller to set.
void ModelManager::removeRunEntries(const QString& modelID) {
    downloadingModels_.remove(modelID);
    Q_EMIT downloadingModelsChanged();
    downloadTasks_.remove(modelID);
    Q_EMIT downloadTasksChanged();
    downloadStartTimes_.remove(modelID);
    Q_EMIT downloadStartTimesChanged();
    downloadProgressFraction_.remove(modelID);
    Q_EMIT downloadProgressFractionChanged();
    downloadETAString_.remove(modelID);
    Q_EMIT downloadETAStringChanged();
}

void ModelManager::finishDownload(const ModelInfo& model, const QUuid& attempt) {
    // Must come before clearDownloadState, which removes the entry this check reads.
    if (!isCurrentAttempt(model.id, attempt)) return;
    clearDownloadState(model.id);
    downloadedModels_.insert(model.id);
    Q_EMIT downloadedModelsChanged();
    incompleteModels_.remove(model.id);
    Q_EMIT incompleteModelsChanged();
    downloadFailures_.remove(model.id);
    Q_EMIT downloadFailuresChanged();
    setDownloadProgress(model.id, tr("Downloaded"));
    refreshDiskUsage();
}

// After cancelDownload the attempt is already gone and this returns at once. It takes effect when
// the run ended as cancelled while its attempt was still current, for example when the downloader
// itself threw CancellationError.
void ModelManager::finishCancelledDownload(const ModelInfo& model, const QUuid& attempt) {
    if (!isCurrentAttempt(model.id, attempt)) return;
    clearDownloadState(model.id);
    downloadFailures_.remove(model.id);
    Q_EMIT downloadFailuresChanged();
    setDownloadProgress(model.id, tr("Cancelled"));
}

void ModelManager::finishFailedDownload(const ModelInfo& model, const QUuid& attempt, std::exception_ptr error) {
    if (!isCurrentAttempt(model.id, attempt)) return;
    clearDownloadState(model.id);
    recordFailure(model.id, isNetworkFailure(error) ? ModelDownloadFailure::network() : ModelDownloadFailure::failed());
}

void ModelManager::cancelDownload(const QString& modelID) {
    // First, so that every later step of the old run finds itself outdated.
    downloadAttempts_.remove(modelID);
    Q_EMIT downloadAttemptsChanged();
    // The task is looked up before removeRunEntries drops it from the map. A model without a task
    // gives a null pointer, which is skipped.
    if (const auto task = downloadTasks_.value(modelID)) task->cancel();
    removeRunEntries(modelID);
    setDownloadProgress(modelID, tr("Cancelled"));
}

}  // namespace mb
