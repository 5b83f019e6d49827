#include "onboarding/OnboardingWindowController.h"

#include "platform/log/Logger.h"

namespace mb {

void OnboardingControllerStart::onboardingClosed() {
    if (startRequested_) return;
    startRequested_ = true;
    [](std::function<QCoro::Task<void>()> start) -> QCoro::Task<void> { co_await start(); }(startController_);
}

void OnboardingWindowController::show(std::shared_ptr<OnboardingControllerStart>, std::function<void()> onComplete) {
    Logger::general().info("No first-run window in this build — onboarding counts as done");
    if (onComplete) onComplete();
}

}  // namespace mb
