#pragma once

#include "ui/AccessibleView.h"

#include <QWidget>

#include <functional>

namespace mb {

class AppSettings;
class OnboardingButton;

// The second onboarding screen: its heading and Next; the permission cards and the Talk
// key follow here. Main thread only.
class OnboardingSetupStep : public QWidget, public AccessibleView {
    Q_OBJECT
public:
    OnboardingSetupStep(AppSettings& settings, std::function<void()> onContinue, QWidget* parent = nullptr);

    OnboardingButton* nextButton() const { return next_; }
    AccessibleFacts accessibleFacts() const override;

private:
    AppSettings& settings_;
    std::function<void()> onContinue_;
    OnboardingButton* next_;
};

}  // namespace mb
