#include "ui-gallery/ComponentSheet.h"

#include "ui/BorderedCard.h"
#include "ui/BorderedTextField.h"
#include "ui/CompactButton.h"
#include "ui/CustomToggle.h"
#include "ui/MenuItemRow.h"
#include "ui/OnboardingErrorBanner.h"
#include "ui/PrimaryButton.h"
#include "ui/RecordingTimer.h"
#include "ui/SecondaryButton.h"
#include "ui/StateBadge.h"
#include "ui/StatusDot.h"
#include "ui/ThemeDivider.h"
#include "ui/ThemeLabel.h"
#include "ui/WaveformView.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace mb {

namespace {

QWidget* row(QWidget* parent, const char* caption, std::initializer_list<QWidget*> items) {
    auto* w = new QWidget(parent);
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(10);
    l->addWidget(new ThemeLabel(QString::fromUtf8(caption), ThemeTokens::textMuted(), ThemeTokens::fontSmall()), 0,
                 Qt::AlignVCenter);
    for (auto* i : items) l->addWidget(i, 0, Qt::AlignVCenter);
    l->addStretch();
    return w;
}

}  // namespace

ComponentSheet::ComponentSheet(QWidget* parent) : QWidget(parent) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(16, 16, 16, 16);
    col->setSpacing(12);

    col->addWidget(row(this, "badges",
                       {new StateBadge(StateBadge::Kind::suggested), new StateBadge(StateBadge::Kind::inUse),
                        new StateBadge(StateBadge::Kind::downloaded),
                        new StateBadge(StateBadge::Kind::inUse, QStringLiteral("Active"))}));
    col->addWidget(row(this, "status",
                       {new StatusDot(AppStatus::launching()), new StatusDot(AppStatus::ready()),
                        new StatusDot(AppStatus::recording()), new StatusDot(AppStatus::processing()),
                        new StatusDot(AppStatus::error(QStringLiteral("x")))}));
    auto* disabled = new PrimaryButton(QStringLiteral("Disabled"), {});
    disabled->setEnabled(false);
    col->addWidget(row(this, "buttons",
                       {new PrimaryButton(QStringLiteral("Get Started"), {}),
                        new SecondaryButton(QStringLiteral("Skip"), {}), disabled,
                        new CompactButton(QStringLiteral("Retry"), ThemeTokens::warning(), ThemeColor::white(), 10,
                                          QFont::DemiBold, {})}));

    auto* menu = new QWidget(this);
    auto* menuCol = new QVBoxLayout(menu);
    menuCol->setContentsMargins(4, 4, 4, 4);
    menuCol->setSpacing(0);
    hoveredRow_ = new MenuItemRow(QStringLiteral("gearshape"), QStringLiteral("Settings…"), QStringLiteral("Ctrl+,"), {});
    menuCol->addWidget(hoveredRow_);
    menuCol->addWidget(new MenuItemRow(QStringLiteral("waveform"), QStringLiteral("Start Session"), QString(), {}));
    menuCol->addWidget(new ThemeDivider);
    menuCol->addWidget(new MenuItemRow(QStringLiteral("rectangle.portrait.and.arrow.forward"), QStringLiteral("Quit"),
                                       QStringLiteral("Ctrl+Q"), {}));
    menu->setFixedWidth(280);
    borderedCard(menu, 10);
    col->addWidget(menu);

    col->addWidget(new OnboardingErrorBanner(OnboardingError::microphoneDenied()));
    col->addWidget(new OnboardingErrorBanner(
        OnboardingError::downloadFailed(QStringLiteral("Whisper Small"), QStringLiteral("The connection timed out.")),
        [] {}));
    col->addWidget(
        new OnboardingErrorBanner(OnboardingError::insufficientDiskSpace(QStringLiteral("Whisper Large"), 3.1)));

    auto* field = new BorderedTextField(QStringLiteral("Name"), QString(), QStringLiteral("e.g. Weekly sync"));
    auto* filled = new BorderedTextField(QStringLiteral("Title"), QStringLiteral("Team meeting"), QString());
    field->setFixedWidth(200);
    filled->setFixedWidth(200);
    col->addWidget(row(this, "fields", {field, filled}));

    const QDateTime start = QDateTime::currentDateTime().addSecs(-(12 * 60 + 34));
    meters_ = {new WaveformView(0.1f), new WaveformView(0.5f), new WaveformView(1.0f)};
    col->addWidget(row(this, "switch / timer / meter",
                       {new CustomToggle(true, QStringLiteral("On")), new CustomToggle(false, QStringLiteral("Off")),
                        new RecordingTimer(start), meters_[0], meters_[1], meters_[2]}));
    col->addStretch();
}

void ComponentSheet::showHover() {
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(hoveredRow_, &enter);
}

void ComponentSheet::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ThemeTokens::background().in(this));
}

}  // namespace mb
