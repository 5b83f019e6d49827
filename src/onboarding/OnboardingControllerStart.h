#pragma once

#include <QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QObject>

#include <functional>

namespace mb {

class AppSettings;
class ModelManager;

// Decides when the application's start sequence runs after a first run: the Ready step
// asks for it once the speech model is on disk; a window closed before that starts it at
// once, or waits while a model download runs or a declined speech model is missing.
// Main thread only.
class OnboardingControllerStart : public QObject {
    Q_OBJECT
public:
    struct ModelState {
        bool downloadInFlight = false;   // any model download runs
        bool speechModelOnDisk = false;  // the speech model the settings select is downloaded
        bool operator==(const ModelState&) const = default;
    };
    // Connects a change handler to one source the reading looked at; the handler runs in
    // the signal itself, with the context object as receiver.
    using ChangeSource = std::function<QMetaObject::Connection(QObject* context, std::function<void()> onChange)>;
    // A state and exactly the sources it was read from.
    struct Reading {
        ModelState state;
        QList<ChangeSource> sources;
    };

    OnboardingControllerStart(std::function<QCoro::Task<void>()> startController, std::function<Reading()> readModelState,
                              QObject* parent = nullptr);
    ~OnboardingControllerStart() override;

    // The live state: the speech model of the engine in effect (Parakeet's, or the active
    // Whisper model), with the engine-choice settings, the Whisper model only while the
    // Whisper engine is in effect, and the downloading and downloaded sets as its sources.
    static Reading readLiveModelState(const AppSettings& settings, const ModelManager& modelManager);

    // The source of one parameterless change signal.
    template <class T> static ChangeSource source(const T* sender, void (T::*signal)()) {
        return [sender, signal](QObject* context, std::function<void()> onChange) {
            return QObject::connect(sender, signal, context, std::move(onChange));
        };
    }

    // Marks the start as requested, then queues the start sequence on the main thread.
    // Does not look at the mark first: the Ready step asks again after a failed start.
    void requestStart();
    // The onboarding is over: start now, or wait for the first change of what was read
    // and decide again then. Nothing once a start was requested.
    void onboardingClosed();

    // A start sequence began by another way (the menu's Reload Models): no deferred start
    // follows it.
    void noteStartBegan();

    bool startRequested() const { return startRequested_; }
    bool downloadDeclined() const { return downloadDeclined_; }
    void setDownloadDeclined(bool declined) { downloadDeclined_ = declined; }
    // A deferral waits for a change.
    bool isDeferred() const { return !deferral_.isEmpty(); }

Q_SIGNALS:
    // The start waits for a speech model the user declined, and nothing downloads it:
    // nothing starts until the user fetches it.
    void waitingForDeclinedModel();

private:
    void disarm();

    std::function<QCoro::Task<void>()> startController_;
    std::function<Reading()> readModelState_;
    bool startRequested_ = false;
    bool downloadDeclined_ = false;
    QList<QMetaObject::Connection> deferral_;
};

// What the start waiting for a declined speech model tells the user, in the first-run
// window and, once that is closed, as the program's status (whose error text keeps to
// three lines in the menu).
QString speechModelNotDownloadedText();

}  // namespace mb
