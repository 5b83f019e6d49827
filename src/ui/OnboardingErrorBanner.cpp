#include "ui/OnboardingErrorBanner.h"

#include "platform/words/PlatformWords.h"
#include "ui/CompactButton.h"
#include "ui/KitDrawing.h"
#include "ui/SymbolView.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"
#include "ui/UiKit.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace mb {

namespace {

constexpr int kSpacing = 8;
constexpr int kInset = 12;
constexpr qreal kCornerRadius = 10;

std::function<void(DesktopSettingsPane)>& openerOverride() {
    static std::function<void(DesktopSettingsPane)> opener;
    return opener;
}

}  // namespace

bool OnboardingErrorBanner::offersRetry(OnboardingError::Case c) {
    return c == OnboardingError::Case::downloadFailed || c == OnboardingError::Case::networkUnavailable;
}

std::optional<DesktopSettingsPane> OnboardingErrorBanner::settingsPane(OnboardingError::Case c) {
    switch (c) {
    case OnboardingError::Case::microphoneDenied:
    case OnboardingError::Case::microphoneRestricted: return DesktopSettingsPane::microphone;
    case OnboardingError::Case::accessibilityNotGranted:
    case OnboardingError::Case::accessibilityStale: return DesktopSettingsPane::accessibility;
    default: return std::nullopt;
    }
}

void OnboardingErrorBanner::openSystemSettings(DesktopSettingsPane pane) {
    if (const auto& opener = openerOverride()) {
        opener(pane);
        return;
    }
    DesktopSettings::open(pane);
}

void OnboardingErrorBanner::setSettingsOpener(std::function<void(DesktopSettingsPane)> opener) {
    openerOverride() = std::move(opener);
}

OnboardingErrorBanner::OnboardingErrorBanner(OnboardingError error, std::function<void()> onRetry, QWidget* parent)
    : QWidget(parent), error_(std::move(error)), onRetry_(std::move(onRetry)) {
    UiKit::ensureInstalled();
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kInset, kInset, kInset, kInset);
    column->setSpacing(kSpacing);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(kSpacing);
    heading->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 14, ThemeTokens::warning(), this),
                       0, Qt::AlignVCenter);
    auto* title = new ThemeLabel(error_.title(), ThemeTokens::errorText(), ThemeTokens::systemFont(13, QFont::DemiBold),
                                 this);
    title->setObjectName(QStringLiteral("title"));
    title->setWordWrap(true);
    heading->addWidget(title, 1, Qt::AlignVCenter);
    column->addLayout(heading);

    auto* message = new ThemeLabel(error_.message(), ThemeTokens::textSecondary(),
                                   ThemeTokens::systemFont(12, QFont::Normal), this);
    message->setObjectName(QStringLiteral("message"));
    message->setWordWrap(true);
    column->addWidget(message);

    const auto c = error_.kind();
    if (offersRetry(c) && onRetry_) {
        retry_ = new CompactButton(tr("Retry"), ThemeTokens::warning(), ThemeColor::white(), 10, QFont::DemiBold,
                                   [this] {
                                       if (onRetry_) onRetry_();
                                   },
                                   this);
    }
    if (const auto pane = settingsPane(c)) {
        settings_ = new CompactButton(tr("Open %1").arg(PlatformWords::desktopSettings()),
                                      ThemeTokens::surfaceStrong(), ThemeTokens::textPrimary(), 10, QFont::DemiBold,
                                      [p = *pane] { openSystemSettings(p); }, this);
    }
    if (retry_ || settings_) {
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(kSpacing);
        if (retry_) buttons->addWidget(retry_, 0, Qt::AlignVCenter);
        if (settings_) buttons->addWidget(settings_, 0, Qt::AlignVCenter);
        buttons->addStretch(1);
        column->addLayout(buttons);
    }
}

AccessibleFacts OnboardingErrorBanner::accessibleFacts() const {
    return AccessibleFacts::named(QAccessible::Grouping, tr("Error: %1. %2").arg(error_.title(), error_.message()));
}

bool OnboardingErrorBanner::hasHeightForWidth() const { return layout() && layout()->hasHeightForWidth(); }

int OnboardingErrorBanner::heightForWidth(int width) const {
    return layout() ? layout()->totalHeightForWidth(width) : QWidget::heightForWidth(width);
}

void OnboardingErrorBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(KitDrawing::roundedRect(rect(), kCornerRadius), ThemeTokens::errorBackground().in(this));
}

}  // namespace mb
