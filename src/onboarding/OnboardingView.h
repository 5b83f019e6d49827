#pragma once

#include "ui/AccessibleView.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractAnimation;
class QVariantAnimation;

namespace mb {

class AppSettings;
class ModelManager;
class OnboardingControllerStart;
class StatusManager;

enum class OnboardingStep { welcome = 0, setup = 1, ready = 2 };
// The step of that number; none for any other.
std::optional<OnboardingStep> onboardingStepFromRaw(int raw);
const QList<OnboardingStep>& allOnboardingSteps();

// The unit of navigation: one step of the onboarding.
struct OnboardingScreen {
    OnboardingStep step = OnboardingStep::welcome;
    bool operator==(const OnboardingScreen&) const = default;
};
size_t qHash(const OnboardingScreen& screen, size_t seed = 0);

// The dots under the onboarding steps: the current one larger in the accent colour, the
// others smaller and muted; one element for assistive technology, read as "Step n of m"
// with the step's name. Main thread only.
class StepIndicator : public QWidget, public AccessibleView {
    Q_OBJECT
public:
    StepIndicator(OnboardingScreen current, QList<OnboardingScreen> flow, bool reduceMotion, QWidget* parent = nullptr);

    void setCurrent(OnboardingScreen current);
    OnboardingScreen current() const { return current_; }
    // "Step %1 of %2", counted from 1 (1 when the screen is not in the flow).
    QString label() const;
    // "Welcome", "Setup" or "Ready".
    static QString stepName(OnboardingStep step);
    // The dot's diameter for a screen, as drawn once any animation has ended.
    int dotDiameter(OnboardingScreen screen) const { return screen == current_ ? 8 : 6; }

    QSize sizeHint() const override;
    AccessibleFacts accessibleFacts() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    OnboardingScreen current_;
    std::optional<OnboardingScreen> previous_;
    QList<OnboardingScreen> flow_;
    bool reduceMotion_;
    qreal progress_ = 1.0;  // of the change from the previous screen
    QVariantAnimation* animation_ = nullptr;
};

// The content of the first-run window: one step at a time, forward only, with the step
// dots below; the last step ends the onboarding through the completion. Main thread only.
class OnboardingView : public QWidget {
    Q_OBJECT
public:
    OnboardingView(AppSettings& settings, ModelManager& modelManager, StatusManager& status,
                   std::shared_ptr<OnboardingControllerStart> controllerStart, std::function<void()> onComplete,
                   QWidget* parent = nullptr);

    static const QList<OnboardingScreen>& flow();
    OnboardingScreen currentScreen() const { return current_; }
    // Moves to the next screen of the flow; nothing on the last one.
    void advance();

    QWidget* stepView() const { return stepView_; }
    StepIndicator* indicator() const { return indicator_; }
    bool reducesMotion() const { return reduceMotion_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    QWidget* makeStep(OnboardingScreen screen);
    QRect stepArea() const;

    AppSettings& settings_;
    ModelManager& modelManager_;
    StatusManager& status_;
    std::shared_ptr<OnboardingControllerStart> controllerStart_;
    std::function<void()> onComplete_;
    OnboardingScreen current_;
    bool reduceMotion_;
    QPointer<QWidget> stepView_;
    // The running slide and what ends it; a new step ends the old slide first.
    QPointer<QAbstractAnimation> transition_;
    std::function<void()> endTransition_;
    StepIndicator* indicator_;
};

}  // namespace mb
