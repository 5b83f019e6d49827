/*
 * Runs the start sequence through the event loop, or holds it back while a model download runs or
 * a declined speech model is missing. onboardingClosed() takes a reading and then either calls
 * requestStart() or connects to the sources of that reading; the first change queues
 * onboardingClosed() again, which takes a fresh reading. startRequested_ ends this loop, and
 * disarm() drops the connections.
 */
#include "onboarding/OnboardingControllerStart.h"

#include "core/STTEngineType.h"
#include "models/ModelInfo.h"
#include "models/ModelManager.h"
#include "platform/log/Logger.h"
#include "settings/AppSettings.h"
#include "speech/manager/SpeechEngineChoice.h"

#include <QCoreApplication>
#include <QPointer>

namespace mb {

OnboardingControllerStart::OnboardingControllerStart(std::function<QCoro::Task<void>()> startController,
                                                     std::function<Reading()> readModelState, QObject* parent)
    : QObject(parent), startController_(std::move(startController)), readModelState_(std::move(readModelState)) {}

OnboardingControllerStart::~OnboardingControllerStart() { disarm(); }

OnboardingControllerStart::Reading OnboardingControllerStart::readLiveModelState(const AppSettings& settings,
                                                                                 const ModelManager& modelManager) {
    Reading r;
    // The engine in effect follows the override and the language.
    r.sources << source(&settings, &AppSettings::sttEngineOverrideChanged)
              << source(&settings, &AppSettings::inputLanguageChanged);
    QString speechModel;
    if (effectiveSTTEngine(settings) == STTEngineType::parakeet) {
        // front() needs a list that is not empty.
        speechModel = ModelInfo::parakeetModels().front().id;
    } else {
        speechModel = settings.activeWhisperModel();
        r.sources << source(&settings, &AppSettings::activeWhisperModelChanged);
    }
    r.state.downloadInFlight = !modelManager.downloadingModels().isEmpty();
    r.state.speechModelOnDisk = modelManager.downloadedModels().contains(speechModel);
    r.sources << source(&modelManager, &ModelManager::downloadingModelsChanged)
              << source(&modelManager, &ModelManager::downloadedModelsChanged);
    return r;
}

void OnboardingControllerStart::requestStart() {
    startRequested_ = true;
    QMetaObject::invokeMethod(
        this,
        [start = startController_] {
            // The function is passed as a parameter because a coroutine keeps its parameters in
            // its own frame, while a lambda's captures die with the closure, which would be gone
            // after the first suspension.
            [](std::function<QCoro::Task<void>()> run) -> QCoro::Task<void> { co_await run(); }(start);
        },
        Qt::QueuedConnection);
}

void OnboardingControllerStart::onboardingClosed() {
    Reading reading = readModelState_();
    if (startRequested_) return;
    // A running download defers whatever the user chose. With none running, a model that is
    // missing but was not declined does not hold the start back, and neither does a declined one
    // that is on disk.
    if (reading.state.downloadInFlight || (downloadDeclined_ && !reading.state.speechModelOnDisk)) {
        Logger::general().info("Onboarding closed while the speech model is missing or downloading — start deferred (#718)");
        disarm();
        // One-shot: the first change of anything read drops every connection and decides
        // again afterwards, never inside the change signal itself.
        for (const ChangeSource& s : reading.sources)
            deferral_ << s(this, [this] {
                // An empty list means the deferral has already ended, so one deferral queues one
                // new decision at most.
                if (deferral_.isEmpty()) return;
                disarm();
                QMetaObject::invokeMethod(this, &OnboardingControllerStart::onboardingClosed, Qt::QueuedConnection);
            });
        // Emitted after the connections are made, so a change that a receiver causes at once is
        // still noticed.
        if (!reading.state.downloadInFlight) Q_EMIT waitingForDeclinedModel();
        return;
    }
    disarm();
    Logger::general().info("Onboarding closed before the ready step started the app — starting now (#718)");
    requestStart();
}

// A decision already queued by a change finds the mark set and returns.
void OnboardingControllerStart::noteStartBegan() {
    startRequested_ = true;
    disarm();
}

QString speechModelNotDownloadedText() {
    return QCoreApplication::translate("OnboardingReadyStep",
                                       "Your speech model is not downloaded yet. You can start it again here, or later in "
                                       "Settings › Speech & Text.");
}

void OnboardingControllerStart::disarm() {
    for (const QMetaObject::Connection& c : std::as_const(deferral_)) QObject::disconnect(c);
    deferral_.clear();
}

}  // namespace mb
