// Draws every component under both schemes into PNG files in the build folder
// (ui-renders/), so a person can look at placement and clipping that no assertion
// covers. The assertions here only check that each component drew something.
#include "UiTestSupport.h"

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
#include "ui/SymbolIcons.h"
#include "ui/ThemeDivider.h"
#include "ui/ThemeLabel.h"
#include "ui/WaveformView.h"

#include <QDir>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

class Sheet : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), ThemeTokens::background().in(this));
    }
};

QWidget* row(QWidget* parent, std::initializer_list<QWidget*> items) {
    auto* w = new QWidget(parent);
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(10);
    for (auto* i : items) l->addWidget(i, 0, Qt::AlignVCenter);
    l->addStretch();
    return w;
}

QWidget* caption(const char* text) {
    return new ThemeLabel(QString::fromUtf8(text), ThemeTokens::textMuted(), ThemeTokens::fontSmall());
}

std::unique_ptr<Sheet> buildSheet() {
    auto sheet = std::make_unique<Sheet>();
    auto* col = new QVBoxLayout(sheet.get());
    col->setContentsMargins(16, 16, 16, 16);
    col->setSpacing(12);

    col->addWidget(row(sheet.get(), {caption("badges"), new StateBadge(StateBadge::Kind::suggested),
                                      new StateBadge(StateBadge::Kind::inUse),
                                      new StateBadge(StateBadge::Kind::downloaded),
                                      new StateBadge(StateBadge::Kind::inUse, QStringLiteral("Active"))}));
    col->addWidget(row(sheet.get(), {caption("status"), new StatusDot(AppStatus::launching()),
                                      new StatusDot(AppStatus::ready()), new StatusDot(AppStatus::recording()),
                                      new StatusDot(AppStatus::processing()),
                                      new StatusDot(AppStatus::error(QStringLiteral("x")))}));
    auto* disabled = new PrimaryButton(QStringLiteral("Disabled"), {});
    disabled->setEnabled(false);
    col->addWidget(row(sheet.get(), {caption("buttons"), new PrimaryButton(QStringLiteral("Get Started"), {}),
                                      new SecondaryButton(QStringLiteral("Skip"), {}), disabled,
                                      new CompactButton(QStringLiteral("Retry"), ThemeTokens::warning(),
                                                        ThemeColor::white(), 10, QFont::DemiBold, {})}));

    auto* menu = new QWidget(sheet.get());
    auto* menuCol = new QVBoxLayout(menu);
    menuCol->setContentsMargins(4, 4, 4, 4);
    menuCol->setSpacing(0);
    auto* hovered = new MenuItemRow(QStringLiteral("gearshape"), QStringLiteral("Settings…"), QStringLiteral("Ctrl+,"), {});
    menuCol->addWidget(hovered);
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
    col->addWidget(new OnboardingErrorBanner(OnboardingError::insufficientDiskSpace(QStringLiteral("Whisper Large"), 3.1)));

    auto* field = new BorderedTextField(QStringLiteral("Name"), QString(), QStringLiteral("e.g. Weekly sync"));
    auto* filled = new BorderedTextField(QStringLiteral("Title"), QStringLiteral("Team meeting"), QString());
    field->setFixedWidth(200);
    filled->setFixedWidth(200);
    col->addWidget(row(sheet.get(), {caption("fields"), field, filled}));

    const QDateTime start = QDateTime::currentDateTime().addSecs(-(12 * 60 + 34));
    auto* meterLow = new WaveformView(0.1f);
    auto* meterMid = new WaveformView(0.5f);
    auto* meterHigh = new WaveformView(1.0f);
    col->addWidget(row(sheet.get(), {caption("switch / timer / meter"), new CustomToggle(true, QStringLiteral("On")),
                                      new CustomToggle(false, QStringLiteral("Off")), new RecordingTimer(start),
                                      meterLow, meterMid, meterHigh}));
    col->addStretch();
    sheet->resize(560, sheet->sizeHint().height() + 40);

    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    sheet->show();
    QCoreApplication::sendEvent(hovered, &enter);
    return sheet;
}

QImage renderAt(QWidget* w, qreal dpr) {
    QImage img(w->size() * dpr, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(Qt::transparent);
    w->render(&img);
    return img;
}

}  // namespace

TEST(Render, EveryComponentInBothSchemes) {
    ScopedReduceMotion motion(true);
    const QString dir = QStringLiteral(MB_BINARY_DIR) + QStringLiteral("/ui-renders");
    ASSERT_TRUE(QDir().mkpath(dir));
    struct Scheme {
        const char* name;
        QPalette palette;
        QColor background;
    };
    const Scheme schemes[] = {{"light", lightPalette(), QColor(0xFFFFFF)}, {"dark", darkPalette(), QColor(0x1E1E1E)}};
    for (const auto& s : schemes) {
        SCOPED_TRACE(s.name);
        ScopedAppPalette scheme(s.palette);
        auto sheet = buildSheet();
        QCoreApplication::processEvents();
        const QImage img = renderAt(sheet.get(), 2.0);
        EXPECT_TRUE(sameColor(img.pixelColor(2, 2), s.background));
        const QString file = dir + QStringLiteral("/components-%1.png").arg(QLatin1String(s.name));
        EXPECT_TRUE(img.save(file)) << file.toStdString();
        for (QWidget* child : sheet->findChildren<QWidget*>()) {
            if (!child->isVisible() || child->size().isEmpty()) continue;
            EXPECT_LE(child->mapTo(sheet.get(), QPoint(child->width(), child->height())).x(), sheet->width())
                << child->metaObject()->className() << " runs past the sheet";
        }
    }
}

TEST(Render, EverySymbolOfTheTable) {
    const QString dir = QStringLiteral(MB_BINARY_DIR) + QStringLiteral("/ui-renders");
    ASSERT_TRUE(QDir().mkpath(dir));
    const auto table = SymbolIcons::table();
    const int columns = 8, cell = 40, side = 16;
    const int rows = int((table.size() + columns - 1) / columns);
    QImage img(QSize(columns * cell, rows * cell) * 2, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(2);
    img.fill(Qt::white);
    QPainter p(&img);
    for (size_t i = 0; i < table.size(); ++i) {
        const QRectF r((int(i) % columns) * cell, (int(i) / columns) * cell, cell, cell);
        SymbolIcons::paint(p, r, QString::fromLatin1(table[i].symbol), side, QColor(0x1A1A1A));
    }
    p.end();
    EXPECT_TRUE(img.save(dir + QStringLiteral("/symbols.png")));
}
