#include "onboarding/OnboardingSetupStep.h"

#include "onboarding/OnboardingWidgets.h"
#include "ui/ThemeLabel.h"

#include <QVBoxLayout>

namespace mb {

OnboardingSetupStep::OnboardingSetupStep(AppSettings& settings, std::function<void()> onContinue, QWidget* parent)
    : QWidget(parent), settings_(settings), onContinue_(std::move(onContinue)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(16);
    auto* heading = new QVBoxLayout;
    heading->setSpacing(8);
    heading->addWidget(new ThemeLabel(tr("Quick Setup"), ThemeTokens::textPrimary(), ThemeTokens::systemFont(22, QFont::Bold), this));
    heading->addWidget(new ThemeLabel(tr("Two permissions and your hotkey."), ThemeTokens::textSecondary(),
                                      ThemeTokens::systemFont(13, QFont::Normal), this));
    column->addLayout(heading);
    column->addStretch(1);
    next_ = OnboardingButton::large(tr("Next"), 200, ThemeTokens::accent(), [this] {
        if (onContinue_) onContinue_();
    }, this);
    next_->setHint(tr("Proceed to final step"));
    column->addWidget(next_, 0, Qt::AlignHCenter);
}

AccessibleFacts OnboardingSetupStep::accessibleFacts() const {
    return AccessibleFacts::named(QAccessible::Pane, tr("Step 2 of 3: Setup"));
}

}  // namespace mb
