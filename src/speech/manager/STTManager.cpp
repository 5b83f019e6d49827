/*
 * Loads the speech model for the engine in effect and turns progress, success and failure into
 * application status. Launch, reload and switch all lead to downloadAndLoad, for Parakeet by way
 * of a step that can fall back to a Whisper model on disk. The ID in loadedWhisperModel_ names the
 * loaded model of either engine and is empty while a load runs or after it failed. A failed load
 * also arms a retry, which a network report carries out by restarting the launch. The coroutines
 * check a QPointer after they resume, because the manager may be gone by then.
 */
#include "speech/manager/STTManager.h"

#include "models/ModelInfo.h"
#include "models/ModelManager.h"
#include "models/ModelStorage.h"
#include "core/SizeAndLanguageFormatting.h"
#include "platform/log/Logger.h"
#include "runtimes/hub/HubError.h"
#include "runtimes/parakeet/ParakeetToolkit.h"
#include "runtimes/whisper/WhisperModel.h"
#include "runtimes/whisper/WhisperVariant.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"
#include "speech/WhisperVariant.h"
#include "speech/manager/ErrorDescription.h"
#include "speech/manager/SpeechEngineChoice.h"
#include "speech/parakeet/ParakeetTranscriptionEngine.h"
#include "speech/whisper/TranscriptionEngine.h"

#include <QCoreApplication>

#include <exception>

#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace mb {

namespace {

const Logger& log() { return Logger::model(); }

QString tr(const char* text) { return QCoreApplication::translate("STTManager", text); }

bool isCancelled(const std::exception_ptr& error, const CancellationToken& cancellation) {
    // Once the token is cancelled, whatever the engine throws counts as a cancellation, for
    // example a broken connection caused by stopping the download.
    return isCancellationError(error) || cancellation.isCancelled();
}

}  // namespace

const QString& STTManager::parakeetModelID() { return ParakeetTranscriptionEngine::modelID(); }

QString STTManager::compilingText() { return tr("Compiling speech model for your computer..."); }

QString STTManager::offlineText() {
    return tr("Internet needed to download the speech model. Murmurbridge tries again when you are back online.");
}

QString STTManager::fallbackBannerText() {
    return tr("Parakeet model unavailable — using the downloaded Whisper model. Quit and reopen Murmurbridge to try "
              "Parakeet again.");
}

QString STTManager::fallbackProgressLine() { return tr("Parakeet model unavailable — using the downloaded Whisper model."); }

// Builds the model watch with its handler; model changes are followed from armModelWatch on.
STTManager::STTManager(StatusManager& status, AppSettings& settings,
                       std::shared_ptr<TranscriptionEngineProtocol> transcriptionEngine, QObject* parent)
    : QObject(parent),
      status_(status),
      settings_(settings),
      transcriptionEngine_(std::move(transcriptionEngine)),
      modelWatch_(&settings, &AppSettings::activeWhisperModelChanged, this, [this] { activeWhisperModelChanged(); }) {}

STTManager::~STTManager() = default;

// --- Derived values ------------------------------------------------------------------

QString STTManager::effectiveModelID() const {
    // The settings still say Parakeet after a fallback, so the flag decides: with it set, the
    // result is the active Whisper model.
    if (effectiveSTTEngine(settings_) == STTEngineType::parakeet && !parakeetFellBackToWhisper_)
        return parakeetModelID();
    return settings_.activeWhisperModel();
}

QString STTManager::whisperLoadID() const { return normalizedWhisperVariant(settings_.activeWhisperModel()); }

bool STTManager::isModelLocal() const {
    // Goes by the settings and ignores a fallback: while Whisper stands in, the answer is still
    // about Parakeet.
    if (effectiveSTTEngine(settings_) == STTEngineType::parakeet) return parakeetModelIsLocal();
    return whisperModelIsLocal(whisperLoadID());
}

QString STTManager::sizeText(const QString& modelID) const {
    for (const QList<ModelInfo>* list : {&ModelInfo::whisperModels(), &ModelInfo::parakeetModels()})
        for (const ModelInfo& m : *list)
            if (m.id == modelID) return formatGigabytes(m.sizeGB, currentLocale());
    // An ID in neither list is returned as it is, so the progress line shows the ID in place of a
    // size.
    return modelID;
}

QString STTManager::percentText(double fraction, const QLocale& locale) {
    // Keeps odd engine reports within range: 1.07 shows as 100 percent and -0.1 as 0.
    const double clamped = std::clamp(fraction, 0.0, 1.0);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(
        icu::NumberFormat::createPercentInstance(icu::Locale(locale.name().toLatin1().constData()), status));
    // Without a formatter for the locale the text is built by hand: 0.426 becomes 43%.
    if (U_FAILURE(status) || !format) return QString::number(qRound(clamped * 100)) + QLatin1Char('%');
    format->setMaximumFractionDigits(0);
    icu::UnicodeString out;
    format->format(clamped, out);
    // Both sides use UTF-16 and QString copies the characters, so the result does not depend on
    // the local buffer.
    return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
}

// --- Defaults of the replaceable closures ----------------------------------------------

std::shared_ptr<TranscriptionEngineProtocol> STTManager::defaultMakeEngine(STTEngineType type) {
    if (type == STTEngineType::parakeet) return std::make_shared<ParakeetTranscriptionEngine>();
    return std::make_shared<TranscriptionEngine>();
}

bool STTManager::defaultWhisperModelIsLocal(const QString& variant) {
    const QString base = ModelStorage::hubDownloadBase();
    // The completeness test comes first, so an absent model is an ordinary no and logs no error.
    if (!ModelManager::isWhisperModelComplete(variant, base)) return false;
    // A file that is there but cut short or not a model at all would only fail at load
    // time; it does not count as on disk, so no fall-back rests on it and a download is due.
    try {
        const std::string folder = ModelManager::whisperVariantFolder(base, variant).toStdString();
        // The loaded model is dropped at once; what counts is whether loading throws.
        WhisperModel::load(resolveWhisperModelPath(folder));
        return true;
    } catch (const std::exception& e) {
        log().error("Whisper model {} is on disk but unreadable: {}", pub(variant), pubRedacted(QString::fromUtf8(e.what())));
        return false;
    }
}

bool STTManager::defaultParakeetModelIsLocal() {
    const std::shared_ptr<ParakeetToolkit> toolkit = ParakeetToolkit::system();
    return toolkit->modelsExist(toolkit->defaultModelsFolder(ParakeetModelVersion::v3), ParakeetModelVersion::v3);
}

// --- Field writes that others observe ------------------------------------------------------

void STTManager::setTranscriptionEngine(std::shared_ptr<TranscriptionEngineProtocol> engine) {
    // Signals without comparing, unlike the two setters below, because the callers here pass what
    // makeEngine has just returned.
    transcriptionEngine_ = std::move(engine);
    Q_EMIT transcriptionEngineChanged();
}

void STTManager::setLoadedWhisperModel(const QString& id) {
    // Clearing twice signals once: switchEngine empties the ID and the reload it schedules empties
    // it again.
    if (loadedWhisperModel_ == id) return;
    loadedWhisperModel_ = id;
    Q_EMIT loadedWhisperModelChanged();
}

void STTManager::setParakeetFellBackToWhisper(bool fellBack) {
    if (parakeetFellBackToWhisper_ == fellBack) return;
    parakeetFellBackToWhisper_ = fellBack;
    Q_EMIT parakeetFellBackToWhisperChanged();
}

void STTManager::removeFallbackBanner() {
    const auto& banner = status_.actionBanner();
    // Removes only the fallback's own banner; another notice, such as the one on cloud retirement,
    // stays.
    if (banner && banner->kind.is(ActionBanner::Kind::Case::speechModelFallback)) status_.setActionBanner(std::nullopt);
}

// --- Download and load ---------------------------------------------------------------------

void STTManager::showLaunchingStatus(const QString& text) {
    const AppStatus& current = status_.status();
    // A load that runs during a capture must not replace the recording or processing status, on
    // which the busy test relies.
    if (current.is(AppStatus::Case::recording) || current.is(AppStatus::Case::processing)) return;
    status_.setStatus(AppStatus::launching(text));
}

void STTManager::enterCompilingPhase() {
    if (status_.launchPhase() != LaunchPhase::compilingSpeech) status_.setLaunchPhase(LaunchPhase::compilingSpeech);
}

void STTManager::reportDownloadProgress(const QUuid& download, const QString& size, double fraction) {
    if (speechDownloadID_ != download) return;  // a late report of an earlier download
    const QString percent = percentText(fraction, currentLocale());
    // Progress reports may come often, so the phase is written only when it changes.
    if (status_.launchPhase() != LaunchPhase::downloading) status_.setLaunchPhase(LaunchPhase::downloading);
    showLaunchingStatus(tr("Downloading speech model (%1)... %2").arg(size, percent));
}

void STTManager::clearDownload(const QUuid& download) {
    if (speechDownloadID_ == download) speechDownloadID_.reset();
}

// Runs one download and load on the current engine and throws on failure, cancellation or loss of
// the manager; the callers turn that into status. The model ID is taken by value because the
// coroutine outlives the caller's expression.
QCoro::Task<void> STTManager::downloadAndLoad(QString modelID, CancellationToken cancellation) {
    const QUuid download = QUuid::createUuid();
    // The newest download owns the mark. Overwriting it silences the progress of an earlier one
    // that is still running.
    speechDownloadID_ = download;
    const QString size = sizeText(modelID);
    // The engine this load started on, even if a switch replaces it meanwhile.
    const std::shared_ptr<TranscriptionEngineProtocol> engine = transcriptionEngine_;
    QPointer<STTManager> self(this);
    std::exception_ptr failure;
    // Named before co_await: GCC 12 releases the captures of a lambda written inside a
    // co_await expression twice.
    std::function<void(double)> progress = [self, download, size](double fraction) {
        if (self) self->reportDownloadProgress(download, size, fraction);
    };
    try {
        co_await engine->downloadModel(modelID, std::move(progress), cancellation);
        if (!self) throw CancellationError();
        // An engine may return normally although the load was cancelled; this keeps the compile
        // step from starting.
        cancellation.throwIfCancelled();
        // Only this download's mark: a newer one keeps showing its progress.
        clearDownload(download);
        enterCompilingPhase();
        showLaunchingStatus(compilingText());
        co_await engine->loadModel(modelID);
        if (!self) throw CancellationError();
        // Checked again after the load, so a cancelled load does not report its model through
        // onModelLoaded.
        cancellation.throwIfCancelled();
        onModelLoaded();
    } catch (...) {
        // Kept and rethrown below, so that the check of the manager and the clearing of the mark
        // come first on the failure path too.
        failure = std::current_exception();
    }
    // A manager that went away while the engine worked ends the load as cancelled, whatever
    // the engine did: the callers then touch nothing of it.
    if (!self) throw CancellationError();
    // Needed when the download itself failed; after a success the mark is already cleared and this
    // changes nothing.
    clearDownload(download);
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> STTManager::loadParakeetWithFallback(CancellationToken cancellation) {
    // Reached when a reload starts while Whisper stands in: Parakeet gets a new engine and another
    // try. loadModel and switchEngine clear the flag beforehand and so skip this.
    if (parakeetFellBackToWhisper_) {
        setTranscriptionEngine(makeEngine(STTEngineType::parakeet));
        setParakeetFellBackToWhisper(false);
        removeFallbackBanner();
    }
    // Read before the first await, so a settings change during the Parakeet attempt does not alter
    // which model is checked and loaded as the fallback.
    const QString fallbackID = whisperLoadID();

    QPointer<STTManager> self(this);
    std::exception_ptr parakeetError;
    try {
        co_await downloadAndLoad(parakeetModelID(), cancellation);
        co_return;
    } catch (...) {
        // C++ allows no co_await inside a catch handler, so the error is stored and the fallback
        // runs after it.
        parakeetError = std::current_exception();
    }
    // The first test guards the members used below. A cancelled load says nothing about whether
    // Parakeet works, so it does not lead to a fallback.
    if (!self || isCancelled(parakeetError, cancellation)) std::rethrow_exception(parakeetError);
    // An engine the user has set explicitly is not replaced, and the fallback needs a Whisper
    // model already on disk. Otherwise the Parakeet error goes on to the caller.
    if (settings_.sttEngineOverride() || !whisperModelIsLocal(fallbackID)) std::rethrow_exception(parakeetError);

    log().error("Parakeet unavailable, falling back to local Whisper {}: {}", pub(fallbackID),
                pubRedacted(localizedErrorDescription(parakeetError)));
    status_.appendBackendLog(fallbackProgressLine());
    // Engine and flag change before the load, so effectiveModelID names Whisper by the time the
    // caller records the result. If Whisper fails too, the flag stays set and the next reload goes
    // back to Parakeet.
    setTranscriptionEngine(makeEngine(STTEngineType::whisper));
    setParakeetFellBackToWhisper(true);
    co_await downloadAndLoad(fallbackID, cancellation);
    // Reached only when the Whisper load succeeded and the manager still exists, since
    // downloadAndLoad throws otherwise. A banner already showing is kept.
    if (!status_.actionBanner())
        status_.setActionBanner(ActionBanner{ActionBanner::Kind::speechModelFallback(), fallbackBannerText()});
}

QCoro::Task<void> STTManager::loadModel(CancellationToken cancellation) {
    // The network retry can run this again after a failure, so the state left by the earlier
    // attempt is cleared first.
    setLoadedWhisperModel(QString());
    setParakeetFellBackToWhisper(false);
    removeFallbackBanner();
    retryWhenOnline_ = false;
    enterCompilingPhase();
    status_.setStatus(AppStatus::launching(compilingText()));
    status_.startLaunchTimer();

    QPointer<STTManager> self(this);
    std::exception_ptr failure;
    try {
        if (effectiveSTTEngine(settings_) == STTEngineType::parakeet) {
            setTranscriptionEngine(makeEngine(STTEngineType::parakeet));
            co_await loadParakeetWithFallback(cancellation);
        } else {
            co_await downloadAndLoad(whisperLoadID(), cancellation);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (!failure) {
        // After a fallback this gives the Whisper ID, because the flag is set by then.
        setLoadedWhisperModel(effectiveModelID());
        status_.setModelLoadFailureMessage(std::nullopt);
        // Unlike the reloads, this does not call markSpeechReady, so a successful launch load sets
        // no ready status here.
        status_.stopLaunchTimer();
        co_return;
    }
    handleLoadFailure(failure, cancellation, "STT model load cancelled: {}", "STT model load failed: {}",
                      tr("Speech model: %1"));
}

void STTManager::handleLoadFailure(const std::exception_ptr& failure, const CancellationToken& cancellation,
                                   std::string_view cancelledLine, std::string_view failedLine,
                                   const QString& messageFormat) {
    // The log lines take the description at {}, while messageFormat takes it at Qt's %1; a format
    // with the wrong placeholder would lose the text.
    const QString description = localizedErrorDescription(failure);
    // A cancellation is never the user's concern: it only logs.
    if (isCancelled(failure, cancellation)) {
        log().info(cancelledLine, pubRedacted(description));
        return;
    }
    log().error(failedLine, pubRedacted(description));
    reportLoadFailure(failure, messageFormat.arg(description));
}

// --- Reloads and the switch --------------------------------------------------------------

void STTManager::markSpeechReady() {
    status_.setModelLoadFailureMessage(std::nullopt);
    // Speech may be ready while the language model still loads; the phase then moves on to that
    // load instead of to ready.
    const LaunchPhase phase = status_.llmLoading() ? LaunchPhase::loadingLLM : LaunchPhase::ready;
    if (status_.launchPhase() != phase) status_.setLaunchPhase(phase);
    // Only a launching status is replaced, so a recording or an error showing at this moment
    // stays.
    if (status_.status().is(AppStatus::Case::launching)) status_.setStatus(AppStatus::ready());
}

void STTManager::beginReload(const QString& progressLine) {
    // The empty ID marks speech as not loaded, so reloadIfModelChanged does not mistake the old
    // model for a usable one if this reload fails.
    setLoadedWhisperModel(QString());
    // This attempt takes the place of the failed one, so a returning network must not restart the
    // launch beside it. A new failure sets the flag again.
    retryWhenOnline_ = false;
    enterCompilingPhase();
    showLaunchingStatus(compilingText());
    status_.startLaunchTimer();
    status_.appendBackendLog(progressLine);
}

QCoro::Task<void> STTManager::reloadWhisperModel(CancellationToken cancellation) {
    beginReload(tr("Reloading Whisper model: %1").arg(settings_.activeWhisperModel()));

    QPointer<STTManager> self(this);
    std::exception_ptr failure;
    try {
        co_await downloadAndLoad(whisperLoadID(), cancellation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (!failure) {
        // Stores the ID as the settings spell it, not the normalized one used for loading, because
        // later checks compare it with the setting.
        setLoadedWhisperModel(settings_.activeWhisperModel());
        status_.stopLaunchTimer();
        markSpeechReady();
        status_.appendBackendLog(tr("Whisper model switched successfully."));
    } else {
        handleLoadFailure(failure, cancellation, "Whisper model reload cancelled: {}", "Whisper model reload failed: {}",
                          tr("Whisper reload: %1"));
    }
    // Done after success and failure alike, so that choosing another model after a failed reload
    // is noticed.
    armModelWatch();
}

QCoro::Task<void> STTManager::reloadParakeetModel(CancellationToken cancellation) {
    // Progress from a download that is still running is ignored from here on.
    speechDownloadID_.reset();
    beginReload(tr("Loading Parakeet TDT v3"));

    QPointer<STTManager> self(this);
    std::exception_ptr failure;
    try {
        co_await loadParakeetWithFallback(cancellation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (!failure) {
        setLoadedWhisperModel(effectiveModelID());
        status_.stopLaunchTimer();
        markSpeechReady();
        // After a fallback, loadParakeetWithFallback has already logged its own line, and a
        // Parakeet success would be wrong.
        if (!parakeetFellBackToWhisper_) status_.appendBackendLog(tr("Parakeet model loaded successfully."));
    } else {
        handleLoadFailure(failure, cancellation, "Parakeet model reload cancelled: {}", "Parakeet model reload failed: {}",
                          tr("Parakeet: %1"));
    }
    // A reload that the model watch started consumed its arming: arm it again, as the
    // Whisper reload does, so later model changes are still seen.
    armModelWatch();
}

QCoro::Task<void> STTManager::runScheduledReload(QPointer<STTManager> self, bool parakeet,
                                                 CancellationToken cancellation) {
    if (!self) co_return;
    if (parakeet)
        co_await self->reloadParakeetModel(cancellation);
    else
        co_await self->reloadWhisperModel(cancellation);
}

void STTManager::scheduleEffectiveReload() {
    // The engine is chosen when the reload is scheduled, so it matches the engine that
    // switchEngine has just put in place.
    const bool parakeet = effectiveSTTEngine(settings_) == STTEngineType::parakeet;
    // The lambda is not a coroutine itself. It hands its captures as arguments to a static one,
    // whose frame keeps copies, so they survive the lambda.
    scheduleReload([self = QPointer<STTManager>(this), parakeet](CancellationToken cancellation) {
        return runScheduledReload(self, parakeet, cancellation);
    });
}

// Replaces the engine at once and leaves the loading to a scheduled task. A load still under way
// keeps its own pointer to the old engine, so the exchange does not pull it away.
void STTManager::switchEngine() {
    speechDownloadID_.reset();
    setLoadedWhisperModel(QString());
    // Cleared before the reload runs; with the flag still set, loadParakeetWithFallback would make
    // a second Parakeet engine.
    setParakeetFellBackToWhisper(false);
    removeFallbackBanner();
    if (effectiveSTTEngine(settings_) == STTEngineType::parakeet) {
        Logger::api().info("Switching transcription to on-device (Parakeet)");
        setTranscriptionEngine(makeEngine(STTEngineType::parakeet));
    } else {
        Logger::api().info("Switching transcription to on-device (Whisper)");
        setTranscriptionEngine(makeEngine(STTEngineType::whisper));
    }
    scheduleEffectiveReload();
}

QCoro::Task<void> STTManager::reloadIfModelChanged(CancellationToken cancellation) {
    const bool parakeet = effectiveSTTEngine(settings_) == STTEngineType::parakeet;
    // With Parakeet chosen but Whisper standing in, the active Whisper model is the wanted one, so
    // a working fallback is not reloaded before each capture.
    const QString wanted = parakeet && !parakeetFellBackToWhisper_ ? parakeetModelID() : settings_.activeWhisperModel();
    // An empty loaded ID leads to a reload even if the wanted ID is empty as well.
    if (wanted == loadedWhisperModel_ && !loadedWhisperModel_.isEmpty()) co_return;
    if (parakeet)
        co_await reloadParakeetModel(cancellation);
    else
        co_await reloadWhisperModel(cancellation);
}

void STTManager::armModelWatch() { modelWatch_.arm(); }

void STTManager::activeWhisperModelChanged() {
    // The setting is back at the loaded model, so there is nothing to load, but the change used up
    // the watch's arming.
    if (settings_.activeWhisperModel() == loadedWhisperModel_) {
        armModelWatch();
        return;
    }
    // The busy case only leaves a flag, which EngineManager's drainPendingReloads clears and
    // carries out. The watch is armed here because no reload follows that would do it.
    if (isBusyProvider()) {
        pendingWhisperReload_ = true;
        armModelWatch();
        return;
    }
    // The reload arms the watch again when it ends.
    scheduleEffectiveReload();
}

// --- Network and failures ------------------------------------------------------------------

void STTManager::startNetworkMonitor() {
    // A restarted launch comes through here again and keeps the monitor it has.
    if (networkMonitor_) return;
    networkMonitor_ = makeNetworkMonitor();
    // Without a monitor the network state stays unknown, and offline failures are then recognised
    // by their error alone.
    if (!networkMonitor_) return;
    // Each report is handled as a main-thread task of its own, and only while this manager lives.
    connect(networkMonitor_.get(), &NetworkPathMonitor::pathUpdated, this,
            [this](bool satisfied) { networkPathChanged(satisfied); }, Qt::QueuedConnection);
}

void STTManager::cancelNetworkMonitor() { networkMonitor_.reset(); }

void STTManager::networkPathChanged(bool satisfied) {
    if (satisfied) {
        const std::optional<bool> previous = networkAvailable_;
        networkAvailable_ = true;
        // Retries only on a change from offline to online. Reports of false then true restart the
        // launch; a first report of true does not, as the previous state is then unset.
        if (previous == false && retryWhenOnline_ && status_.isShowingModelLoadFailure()) {
            // Cleared before the restart, so a connection that drops and returns does not start a
            // second one for the same failure.
            retryWhenOnline_ = false;
            log().info("Network is back — retrying the failed speech model load");
            restartLaunch();
        }
        return;
    }
    networkAvailable_ = false;
    // The load failed before the first report and could not yet be put down to the network. Now
    // that it is known to be down, the offline text replaces the message, unless the model is on
    // disk and the cause lies elsewhere.
    if (retryWhenOnline_ && failedBeforeFirstReport_ && status_.isShowingModelLoadFailure() && !isModelLocal()) {
        status_.setModelLoadFailureMessage(offlineText());
        status_.setStatus(AppStatus::error(offlineText()));
    }
}

namespace {

// The hub client's "connection failed or broke off" is the desktop's no-connection case,
// also when an engine reports it inside an error of its own.
bool isNetworkFailure(const std::exception_ptr& error) {
    // Also ends the recursion below: a wrapper that holds no inner error yields a null pointer.
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const HubError& e) {
        return e.kind() == HubError::Kind::network;
    } catch (const std::nested_exception& wrapper) {
        // Unwraps one level for each call, so a network error is found however deep it is nested,
        // as long as each layer is a nested exception.
        return isNetworkFailure(wrapper.nested_ptr());
    } catch (...) {
    }
    return false;
}

}  // namespace

bool STTManager::isOfflineFailure(const std::exception_ptr& error) const {
    // The order matters: a model on disk needs no download, so its failure is not offline even
    // with the network down. Next, a known outage explains any failure; with the state unknown or
    // online, the error itself decides.
    if (isModelLocal()) return false;
    if (networkAvailable_ == false) return true;
    return isNetworkFailure(error);
}

void STTManager::reportLoadFailure(const std::exception_ptr& error, QString message) {
    status_.stopLaunchTimer();
    // Set for each reported failure, whatever its cause; the retry still waits for the network to
    // go down and come back.
    retryWhenOnline_ = true;
    if (isOfflineFailure(error)) message = offlineText();
    status_.setModelLoadFailureMessage(message);
    // Remembers that no network state was known yet, which lets networkPathChanged correct the
    // message when the first report says offline.
    failedBeforeFirstReport_ = !networkAvailable_.has_value();
    status_.setStatus(AppStatus::error(message));
}

}  // namespace mb
