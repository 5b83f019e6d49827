#include "onboarding/PermissionCard.h"

#include "onboarding/OnboardingWidgets.h"
#include "ui/KitDrawing.h"
#include "ui/PrimaryButton.h"
#include "ui/SymbolView.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace mb {

PermissionCard::PermissionCard(QString icon, QString title, QString description, QWidget* parent)
    : QWidget(parent), title_(std::move(title)) {
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(16, 16, 16, 16);
    row_->setSpacing(12);
    row_->setAlignment(Qt::AlignTop);
    statusIcon_ = new SymbolView(QStringLiteral("xmark.circle.fill"), 20, ThemeTokens::error(), this);
    row_->addWidget(statusIcon_, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(new SymbolView(icon, 13, ThemeTokens::textSecondary(), this));
    titleRow->addWidget(new ThemeLabel(title_, ThemeTokens::textPrimary(), ThemeTokens::systemFont(13, QFont::DemiBold), this));
    titleRow->addStretch(1);
    status_ = new ThemeLabel(QString(), ThemeTokens::errorText(), ThemeTokens::systemFont(11, QFont::Medium), this);
    titleRow->addWidget(status_);
    column->addLayout(titleRow);
    description_ = wrappedLabel(description, ThemeTokens::textSecondary(), ThemeTokens::systemFont(12, QFont::Normal), this,
                                Qt::AlignLeft);
    // The button sits 4 pt below the description.
    auto* body = new QVBoxLayout;
    body->setSpacing(4);
    body->addWidget(description_);
    column->addLayout(body);
    button_ = new PrimaryButton(QString(), [this] {
        if (action_) action_();
    }, this);
    body->addWidget(button_, 0, Qt::AlignLeft);
    row_->addLayout(column, 1);
    button_->hide();
}

void PermissionCard::setState(bool isGranted, const QString& statusText, const std::optional<QString>& actionLabel,
                              std::function<void()> action) {
    isGranted_ = isGranted;
    action_ = std::move(action);
    status_->setText(statusText);
    status_->setColor(isGranted ? ThemeTokens::positive() : ThemeTokens::errorText());
    auto* icon = new SymbolView(isGranted ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.circle.fill"), 20,
                                isGranted ? ThemeTokens::success() : ThemeTokens::error(), this);
    // The layout hands the old icon's item over to the caller.
    delete row_->replaceWidget(statusIcon_, icon);
    delete statusIcon_;
    statusIcon_ = icon;
    icon->show();
    button_->setVisible(actionLabel.has_value());
    if (actionLabel) button_->setText(*actionLabel);
    update();
}

void PermissionCard::setDescription(const QString& description) { description_->setText(description); }

QString PermissionCard::statusText() const { return status_->text(); }
QString PermissionCard::description() const { return description_->text(); }
PrimaryButton* PermissionCard::actionButton() const { return button_->isVisibleTo(this) ? button_ : nullptr; }

AccessibleFacts PermissionCard::accessibleFacts() const {
    // One element: the status symbol's reading, the title, the status and the description.
    AccessibleFacts f = AccessibleFacts::named(QAccessible::Grouping, title_);
    f.value = QStringLiteral("%1, %2").arg(isGranted_ ? tr("Granted") : tr("Not granted"), status_->text());
    f.description = description_->text();
    return f;
}

void PermissionCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ThemeTokens::surface().in(this));
    p.drawPath(KitDrawing::roundedRect(QRectF(rect()), 6));
    KitDrawing::strokeOutline(p, QRectF(rect()), 6, ThemeTokens::border().in(this));
}

}  // namespace mb
