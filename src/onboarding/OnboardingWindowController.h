#pragma once

#include <QCoroTask>
#include <QObject>

#include <functional>

namespace mb {

// Starts the application controller once onboarding is over: at once, or (with the model
// download of the first-run window) once the speech model is on disk. Main thread only.
class OnboardingControllerStart {
public:
    explicit OnboardingControllerStart(std::function<QCoro::Task<void>()> startController)
        : startController_(std::move(startController)) {}

    // Does nothing when the start was already requested.
    void onboardingClosed();
    bool startRequested() const { return startRequested_; }

private:
    std::function<QCoro::Task<void>()> startController_;
    bool startRequested_ = false;
};

// The first-run window. This build has no first-run window: show() reports the onboarding
// as finished at once, so the program starts with the settings it has. Main thread only.
class OnboardingWindowController : public QObject {
    Q_OBJECT
public:
    explicit OnboardingWindowController(QObject* parent = nullptr) : QObject(parent) {}

    void show(std::shared_ptr<OnboardingControllerStart> controllerStart, std::function<void()> onComplete);
};

}  // namespace mb
