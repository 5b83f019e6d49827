#include "UiTestSupport.h"
#include "support/TestSupport.h"

#include "ui/BorderedCard.h"
#include "ui/BorderedTextField.h"
#include "ui/CompactButton.h"
#include "ui/CustomToggle.h"
#include "ui/ElidingComboBox.h"
#include "ui/MenuItemRow.h"
#include "ui/OnboardingErrorBanner.h"
#include "ui/PrimaryButton.h"
#include "ui/RecordingTimer.h"
#include "ui/SecondaryButton.h"
#include "ui/SegmentedPicker.h"
#include "ui/StateBadge.h"
#include "ui/StatusDot.h"
#include "ui/SymbolIcons.h"
#include "ui/ThemeDivider.h"
#include "ui/WaveformView.h"

#include <QAccessible>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

QAccessibleInterface* a11y(QWidget* w) { return QAccessible::queryAccessibleInterface(w); }

void hover(QWidget* w, bool inside) {
    if (inside) {
        QEnterEvent e(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QCoreApplication::sendEvent(w, &e);
    } else {
        QEvent e(QEvent::Leave);
        QCoreApplication::sendEvent(w, &e);
    }
}

}  // namespace

TEST(StateBadge, KindsShowTheirTextAndAnnounceTheSpokenOne) {
    struct Case {
        StateBadge::Kind kind;
        const char* shown;
        const char* spoken;
        const char* symbol;
    };
    const Case cases[] = {
        {StateBadge::Kind::suggested, "Suggested", "Suggested for this computer", "star.fill"},
        {StateBadge::Kind::inUse, "In use", "In use", "checkmark.circle.fill"},
        {StateBadge::Kind::downloaded, "Downloaded", "Downloaded", "internaldrive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        StateBadge badge(c.kind);
        EXPECT_EQ(badge.shownText(), QString::fromUtf8(c.shown));
        EXPECT_EQ(StateBadge::symbolName(c.kind), QString::fromUtf8(c.symbol));
        auto* acc = a11y(&badge);
        ASSERT_NE(acc, nullptr);
        EXPECT_EQ(acc->text(QAccessible::Name), QString::fromUtf8(c.spoken));
        EXPECT_EQ(acc->role(), QAccessible::StaticText);
        EXPECT_EQ(acc->childCount(), 0);

        StateBadge labelled(c.kind, QStringLiteral("Fastest"));
        EXPECT_EQ(labelled.shownText(), QStringLiteral("Fastest"));
        EXPECT_EQ(a11y(&labelled)->text(QAccessible::Name), QStringLiteral("Fastest"));
    }
}

TEST(StateBadge, ColoursPerKind) {
    EXPECT_EQ(StateBadge::textColor(StateBadge::Kind::suggested), ThemeTokens::positive());
    EXPECT_EQ(StateBadge::fill(StateBadge::Kind::suggested), ThemeTokens::success().withOpacity(0.3));
    EXPECT_EQ(StateBadge::textColor(StateBadge::Kind::inUse), ThemeColor::white());
    EXPECT_EQ(StateBadge::fill(StateBadge::Kind::inUse), ThemeTokens::accent());
    EXPECT_EQ(StateBadge::textColor(StateBadge::Kind::downloaded), ThemeTokens::textSecondary());
    EXPECT_EQ(StateBadge::fill(StateBadge::Kind::downloaded), ThemeTokens::surfaceStrong());

    // A longer label makes a wider badge; the insets stay.
    StateBadge shortBadge(StateBadge::Kind::inUse);
    StateBadge longBadge(StateBadge::Kind::inUse, QStringLiteral("In use by the session"));
    EXPECT_GT(longBadge.sizeHint().width(), shortBadge.sizeHint().width());
    EXPECT_GE(shortBadge.sizeHint().height(), 11 + 4);
}

TEST(StatusDot, ColourFollowsTheStatus) {
    EXPECT_EQ(StatusDot::color(AppStatus::launching()), ThemeTokens::pending());
    EXPECT_EQ(StatusDot::color(AppStatus::launching(QStringLiteral("Loading models..."))), ThemeTokens::pending());
    EXPECT_EQ(StatusDot::color(AppStatus::processing()), ThemeTokens::pending());
    EXPECT_EQ(StatusDot::color(AppStatus::error(QStringLiteral("x"))), ThemeTokens::error());
    EXPECT_EQ(StatusDot::color(AppStatus::ready()), ThemeTokens::success());
    EXPECT_EQ(StatusDot::color(AppStatus::recording()), ThemeTokens::warning());
    EXPECT_NE(StatusDot::color(AppStatus::recording()), ThemeTokens::error());

    StatusDot dot(AppStatus::ready());
    EXPECT_EQ(dot.size(), QSize(8, 8));
    EXPECT_TRUE(a11y(&dot)->state().invisible);
}

TEST(Buttons, RunTheirActionAndSizeToTheirText) {
    int pressed = 0;
    PrimaryButton primary(QStringLiteral("Continue"), [&] { ++pressed; });
    SecondaryButton secondary(QStringLiteral("Skip"), [&] { pressed += 10; });
    primary.show();
    secondary.show();
    QTest::mouseClick(&primary, Qt::LeftButton);
    QTest::mouseClick(&secondary, Qt::LeftButton);
    EXPECT_EQ(pressed, 11);

    // Placed in a wide row they keep their own width.
    QWidget row;
    auto* layout = new QHBoxLayout(&row);
    auto* inRow = new PrimaryButton(QStringLiteral("Go"), {});
    layout->addWidget(inRow);
    row.resize(600, 60);
    row.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(inRow->width(), inRow->sizeHint().width());
    EXPECT_LT(inRow->width(), 100);
    EXPECT_GT(primary.sizeHint().width(), inRow->sizeHint().width());

    EXPECT_EQ(a11y(&primary)->role(), QAccessible::Button);
    EXPECT_EQ(a11y(&primary)->text(QAccessible::Name), QStringLiteral("Continue"));
    a11y(&primary)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(pressed, 12);
}

TEST(Buttons, DisabledPrimaryButtonIgnoresPressesAndIsDimmed) {
    ScopedAppPalette light(lightPalette());
    int pressed = 0;
    PrimaryButton button(QStringLiteral("Download"), [&] { ++pressed; });
    button.show();
    const QColor enabledFill = renderWidget(&button).pixelColor(3, button.height() / 2);
    button.setEnabled(false);
    QTest::mouseClick(&button, Qt::LeftButton);
    a11y(&button)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(pressed, 0);
    const QColor disabledFill = renderWidget(&button).pixelColor(3, button.height() / 2);
    EXPECT_TRUE(sameColor(enabledFill, QColor(0x0A76E8)));
    EXPECT_LT(disabledFill.alpha(), enabledFill.alpha());
}

TEST(Buttons, CompactButtonKeepsWhatTheCallerGave) {
    CompactButton b(QStringLiteral("Retry"), ThemeTokens::warning(), ThemeColor::white(), 10, QFont::DemiBold, {});
    EXPECT_EQ(b.label(), QStringLiteral("Retry"));
    EXPECT_EQ(b.accentColor(), ThemeTokens::warning());
    EXPECT_EQ(b.foregroundColor(), ThemeColor::white());
    EXPECT_EQ(b.fontSize(), 10);
    EXPECT_EQ(b.fontWeight(), QFont::DemiBold);
    EXPECT_EQ(b.style().font.pixelSize(), 10);
    EXPECT_EQ(b.style().horizontalInset, 8);
    EXPECT_EQ(b.style().verticalInset, 4);
}

TEST(MenuItemRow, ShortcutHintAndHover) {
    int pressed = 0;
    MenuItemRow withKey(QStringLiteral("gearshape"), QStringLiteral("Settings…"), QStringLiteral("Ctrl+,"),
                        [&] { ++pressed; });
    MenuItemRow noKey(QStringLiteral("waveform"), QStringLiteral("Start Session"), QString(), {});
    EXPECT_EQ(a11y(&withKey)->text(QAccessible::Name), QStringLiteral("Settings…"));
    EXPECT_EQ(a11y(&withKey)->text(QAccessible::Description), QStringLiteral("Shortcut: Ctrl+,"));
    EXPECT_EQ(a11y(&noKey)->text(QAccessible::Description), QString());
    EXPECT_EQ(a11y(&noKey)->role(), QAccessible::Button);

    ScopedAppPalette light(lightPalette());
    withKey.resize(260, withKey.sizeHint().height());
    withKey.show();
    const QPoint inside(60, 2);
    EXPECT_FALSE(withKey.isHovered());
    EXPECT_EQ(renderWidget(&withKey).pixelColor(inside).alpha(), 0);
    hover(&withKey, true);
    EXPECT_TRUE(withKey.isHovered());
    EXPECT_TRUE(sameColor(renderWidget(&withKey).pixelColor(inside), QColor(0xDDDDDD)));
    hover(&withKey, false);
    EXPECT_FALSE(withKey.isHovered());

    // The far end of the row, beyond the texts, still presses it.
    QTest::mouseClick(&withKey, Qt::LeftButton, {}, QPoint(255, 10));
    EXPECT_EQ(pressed, 1);

    // Shown again, it starts without the highlight.
    hover(&withKey, true);
    withKey.hide();
    withKey.show();
    EXPECT_FALSE(withKey.isHovered());
}

TEST(MenuItemRow, TakesTheFullWidthOffered) {
    QWidget menu;
    auto* layout = new QVBoxLayout(&menu);
    auto* row = new MenuItemRow(QStringLiteral("trash"), QStringLiteral("Quit"), QStringLiteral("Ctrl+Q"), {});
    layout->addWidget(row);
    menu.resize(300, 80);
    menu.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(row->width(), 300 - layout->contentsMargins().left() - layout->contentsMargins().right());
}

TEST(OnboardingErrorBanner, ButtonsPerCase) {
    struct Case {
        OnboardingError error;
        bool withRetryAction;
        bool retryShown;
        std::optional<DesktopSettingsPane> pane;
    };
    const Case cases[] = {
        {OnboardingError::downloadFailed(QStringLiteral("Whisper"), QStringLiteral("timed out")), true, true, {}},
        {OnboardingError::downloadFailed(QStringLiteral("Whisper"), QStringLiteral("timed out")), false, false, {}},
        {OnboardingError::networkUnavailable(), true, true, {}},
        {OnboardingError::networkUnavailable(), false, false, {}},
        {OnboardingError::insufficientDiskSpace(QStringLiteral("Whisper"), 1.5), true, false, {}},
        {OnboardingError::microphoneDenied(), true, false, DesktopSettingsPane::microphone},
        {OnboardingError::microphoneRestricted(), false, false, DesktopSettingsPane::microphone},
        {OnboardingError::accessibilityNotGranted(), true, false, DesktopSettingsPane::accessibility},
        {OnboardingError::accessibilityStale(), false, false, DesktopSettingsPane::accessibility},
    };
    std::vector<DesktopSettingsPane> opened;
    OnboardingErrorBanner::setSettingsOpener([&](DesktopSettingsPane p) { opened.push_back(p); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.title().toStdString() + (c.withRetryAction ? " with retry" : " without retry"));
        int retried = 0;
        OnboardingErrorBanner banner(c.error, c.withRetryAction ? std::function<void()>([&] { ++retried; })
                                                               : std::function<void()>());
        banner.show();
        ASSERT_EQ(banner.retryButton() != nullptr, c.retryShown);
        ASSERT_EQ(banner.settingsButton() != nullptr, c.pane.has_value());
        if (banner.retryButton()) {
            EXPECT_EQ(banner.retryButton()->label(), QStringLiteral("Retry"));
            EXPECT_EQ(banner.retryButton()->accentColor(), ThemeTokens::warning());
            QTest::mouseClick(banner.retryButton(), Qt::LeftButton);
            EXPECT_EQ(retried, 1);
        }
        if (banner.settingsButton()) {
            EXPECT_EQ(banner.settingsButton()->label(), QStringLiteral("Open Settings"));
            EXPECT_EQ(banner.settingsButton()->accentColor(), ThemeTokens::surfaceStrong());
            opened.clear();
            QTest::mouseClick(banner.settingsButton(), Qt::LeftButton);
            ASSERT_EQ(opened.size(), 1u);
            EXPECT_EQ(opened.front(), *c.pane);
        }
        if (!c.retryShown && !c.pane) {
            EXPECT_TRUE(banner.findChildren<QAbstractButton*>().isEmpty());
        }
    }
    OnboardingErrorBanner::setSettingsOpener({});
}

TEST(OnboardingErrorBanner, AnnouncedAsOneContainerWithItsChildren) {
    OnboardingErrorBanner banner(OnboardingError::networkUnavailable(), [] {});
    auto* acc = a11y(&banner);
    EXPECT_EQ(acc->role(), QAccessible::Grouping);
    EXPECT_EQ(acc->text(QAccessible::Name),
              QStringLiteral("Error: No Network Connection. A network connection is required to download models."));
    EXPECT_GE(acc->childCount(), 3);  // symbol, title, message, Retry

    const auto labels = banner.findChildren<QLabel*>();
    QStringList texts;
    for (auto* l : labels) texts << l->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("No Network Connection")));
    EXPECT_TRUE(texts.contains(QStringLiteral("A network connection is required to download models.")));
}

TEST(OnboardingErrorBanner, LongMessageWrapsToTheWidthGiven) {
    OnboardingErrorBanner banner(OnboardingError::accessibilityStale());
    EXPECT_TRUE(banner.hasHeightForWidth());
    EXPECT_GT(banner.heightForWidth(220), banner.heightForWidth(600));
}

TEST(BorderedTextField, PromptOnlyWhenGivenAndEveryKeystrokeReachesTheCaller) {
    BorderedTextField withPrompt(QStringLiteral("Name"), QString(), QStringLiteral("e.g. Weekly sync"));
    BorderedTextField noPrompt(QStringLiteral("Name"), QStringLiteral("Ann"), QString());
    EXPECT_EQ(withPrompt.placeholderText(), QStringLiteral("e.g. Weekly sync"));
    EXPECT_TRUE(noPrompt.placeholderText().isEmpty());
    EXPECT_EQ(noPrompt.text(), QStringLiteral("Ann"));
    EXPECT_EQ(a11y(&withPrompt)->text(QAccessible::Name), QStringLiteral("Name"));

    QString callerValue;
    QObject::connect(&withPrompt, &QLineEdit::textChanged, [&](const QString& t) { callerValue = t; });
    QSignalSpy edits(&withPrompt, &QLineEdit::textEdited);
    withPrompt.show();
    QTest::keyClicks(&withPrompt, QStringLiteral("abc"));
    EXPECT_EQ(edits.count(), 3);
    EXPECT_EQ(callerValue, QStringLiteral("abc"));
    EXPECT_EQ(withPrompt.font().pixelSize(), 12);
}

TEST(CustomToggle, JumpsUnderReduceMotionAndSlidesOtherwise) {
    ScopedReduceMotion motion(true);
    bool callerValue = false;
    CustomToggle toggle(false, QStringLiteral("Launch at login"));
    QObject::connect(&toggle, &CustomToggle::isOnChanged, [&](bool v) { callerValue = v; });
    toggle.show();
    EXPECT_EQ(toggle.size(), QSize(34, 20));

    QTest::mouseClick(&toggle, Qt::LeftButton);
    EXPECT_EQ(motion.asked(), 1);  // read at the press
    EXPECT_TRUE(toggle.isOn());
    EXPECT_TRUE(callerValue);
    EXPECT_FALSE(toggle.isAnimating());
    EXPECT_EQ(toggle.knobPosition(), 1.0);

    motion.set(false);
    QTest::mouseClick(&toggle, Qt::LeftButton);
    EXPECT_EQ(motion.asked(), 2);
    EXPECT_FALSE(toggle.isOn());
    EXPECT_FALSE(callerValue);
    EXPECT_TRUE(toggle.isAnimating());
    EXPECT_GT(toggle.knobPosition(), 0.0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !toggle.isAnimating(); }, 5000));
    EXPECT_EQ(toggle.knobPosition(), 0.0);
}

TEST(SegmentedPicker, APressSelectsAndReportsAlsoOnTheSelectedSegment) {
    SegmentedPicker picker({QStringLiteral("Wide (Whisper)"), QStringLiteral("Fast (Parakeet)")}, 1);
    QSignalSpy picked(&picker, &SegmentedPicker::picked);
    picker.resize(240, picker.sizeHint().height());
    picker.show();
    QTest::mouseClick(picker.segment(0), Qt::LeftButton);
    QTest::mouseClick(picker.segment(0), Qt::LeftButton);
    ASSERT_EQ(picked.size(), 2);
    EXPECT_EQ(picked.at(1).at(0).toInt(), 0);
    EXPECT_EQ(picker.selected(), 0);
    EXPECT_TRUE(picker.segment(0)->isChecked()) << "a second press keeps the selection";
    EXPECT_FALSE(picker.segment(1)->isChecked());
    EXPECT_TRUE(a11y(picker.segment(0))->state().checked);
    EXPECT_EQ(a11y(picker.segment(1))->text(QAccessible::Name), QStringLiteral("Fast (Parakeet)"));
}

// At its own size the segments are equally wide and each holds its whole label.
TEST(SegmentedPicker, AtItsSizeEveryLabelFitsItsSegment) {
    SegmentedPicker picker({QStringLiteral("Transcriptions"), QStringLiteral("Dictionary")}, 0);
    picker.resize(picker.sizeHint());
    picker.show();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_EQ(picker.segment(0)->width(), picker.segment(1)->width());
    for (int i = 0; i < 2; ++i) EXPECT_GE(picker.segment(i)->width(), picker.segment(i)->sizeHint().width()) << i;
}

// The selected segment stands out in either scheme: a plate behind it and a label that
// contrasts more with the track than the other segment's.
TEST(SegmentedPicker, TheSelectedSegmentStandsOutInBothSchemes) {
    for (const auto& [scheme, palette] : {std::pair{"light", lightPalette()}, std::pair{"dark", darkPalette()}}) {
        SCOPED_TRACE(scheme);
        ScopedAppPalette applied(palette);
        SegmentedPicker picker({QStringLiteral("Wide"), QStringLiteral("Fast")}, 1);
        picker.resize(240, picker.sizeHint().height());
        const QImage img = renderWidget(&picker);
        const QColor track = ThemeTokens::surface().in(&picker);
        const auto pixel = [&](QAbstractButton* s, int dx) {
            return img.pixelColor(s->geometry().left() + dx, img.height() / 2);
        };
        EXPECT_TRUE(sameColor(pixel(picker.segment(0), 5), track));
        EXPECT_FALSE(sameColor(pixel(picker.segment(1), 5), track, 0)) << "the plate";
        // The label pixel farthest from the track's lightness in each segment.
        const auto contrast = [&](QAbstractButton* s) {
            int most = 0;
            // Inside the outline and the track's rounded corners.
            for (int x = s->geometry().left() + 3; x <= s->geometry().right() - 3; ++x)
                for (int y = 3; y < img.height() - 3; ++y)
                    most = std::max(most, std::abs(img.pixelColor(x, y).lightness() - track.lightness()));
            return most;
        };
        EXPECT_GT(contrast(picker.segment(1)), contrast(picker.segment(0)) + 20);
    }
}

// A squeezed picker ends its choice in an ellipsis; at its own size it shows the whole text.
TEST(ElidingComboBox, ASqueezedChoiceEndsInAnEllipsis) {
    ElidingComboBox picker;
    picker.addItem(SymbolIcons::icon(QStringLiteral("person.2")), QStringLiteral("Session Notes"));
    picker.resize(picker.sizeHint());
    picker.show();
    EXPECT_EQ(picker.shownText(), QStringLiteral("Session Notes"));
    picker.resize(picker.sizeHint().width() - 30, picker.sizeHint().height());
    const QString squeezed = picker.shownText();
    EXPECT_TRUE(squeezed.endsWith(QChar(0x2026))) << squeezed.toStdString();
    EXPECT_TRUE(QStringLiteral("Session Notes").startsWith(squeezed.chopped(1)));
    // A row short of room may take the picker down to its symbol and the ellipsis, before
    // it squeezes the picker's neighbours.
    ASSERT_LT(picker.minimumSizeHint().width(), picker.sizeHint().width() - 30);
    picker.resize(picker.minimumSizeHint());
    EXPECT_EQ(picker.shownText(), QString(QChar(0x2026)));
    EXPECT_FALSE(renderWidget(&picker).isNull());
}

TEST(CustomToggle, AccessibleAsAButtonWithOnOffValue) {
    ScopedReduceMotion motion(true);
    CustomToggle toggle(true, QStringLiteral("Launch at login"));
    auto* acc = a11y(&toggle);
    EXPECT_EQ(acc->role(), QAccessible::Button);
    EXPECT_EQ(acc->text(QAccessible::Name), QStringLiteral("Launch at login"));
    EXPECT_EQ(acc->text(QAccessible::Value), QStringLiteral("On"));
    toggle.show();
    acc->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(acc->text(QAccessible::Value), QStringLiteral("Off"));
    EXPECT_FALSE(acc->state().checked);
}

TEST(ThemeDivider, OnePointHighAndHidden) {
    QWidget box;
    auto* layout = new QVBoxLayout(&box);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* divider = new ThemeDivider;
    layout->addWidget(divider);
    layout->addStretch();
    box.resize(200, 50);
    box.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(divider->height(), 1);
    EXPECT_EQ(divider->width(), 200);
    EXPECT_TRUE(a11y(divider)->state().invisible);
}

TEST(RecordingTimer, TextAndSpokenValueAtElapsedTimes) {
    struct Case {
        qint64 seconds;
        const char* shown;
        const char* spoken;
    };
    const Case cases[] = {
        {0, "0:00", "0 seconds"},
        {1, "0:01", "1 second"},
        {59, "0:59", "59 seconds"},
        {60, "1:00", "1 minute"},
        {65, "1:05", "1 minute, 5 seconds"},
        {121, "2:01", "2 minutes, 1 second"},
        {3599, "59:59", "59 minutes, 59 seconds"},
        {3600, "60:00", "60 minutes"},
        {7200, "120:00", "120 minutes"},
    };
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        RecordingTimer timer(start);
        // Part of a second more never rounds up.
        timer.setClock([&] { return start.addMSecs(c.seconds * 1000 + 999); });
        timer.tick();
        EXPECT_EQ(timer.text(), QString::fromUtf8(c.shown));
        EXPECT_EQ(RecordingTimer::formatElapsed(c.seconds), QString::fromUtf8(c.shown));
        auto* acc = a11y(&timer);
        EXPECT_EQ(acc->text(QAccessible::Name), QStringLiteral("Recording duration"));
        EXPECT_EQ(acc->text(QAccessible::Value), QString::fromUtf8(c.spoken));
    }
}

TEST(RecordingTimer, StartInTheFutureShowsZero) {
    const QDateTime now = QDateTime::currentDateTime();
    EXPECT_EQ(RecordingTimer::elapsedSeconds(now.addSecs(65), now), 0);
    RecordingTimer timer(now.addSecs(65));
    EXPECT_EQ(timer.text(), QStringLiteral("0:00"));
}

TEST(RecordingTimer, TicksOnlyWhileShownAndStopsWithTheView) {
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    QDateTime now = start.addSecs(5);
    auto* timer = new RecordingTimer(start);
    timer->setClock([&] { return now; });
    EXPECT_FALSE(timer->isTicking());
    timer->show();
    EXPECT_TRUE(timer->isTicking());
    EXPECT_EQ(timer->text(), QStringLiteral("0:05"));

    now = start.addSecs(6);
    EXPECT_TRUE(QTest::qWaitFor([&] { return timer->text() == QStringLiteral("0:06"); }, 5000));

    timer->hide();
    EXPECT_FALSE(timer->isTicking());
    now = start.addSecs(70);
    timer->show();  // catches up at once, without waiting for a tick
    EXPECT_EQ(timer->text(), QStringLiteral("1:10"));

    QPointer<QTimer> ticks = timer->findChild<QTimer*>();
    ASSERT_FALSE(ticks.isNull());
    delete timer;
    EXPECT_TRUE(ticks.isNull());
}

TEST(RecordingTimer, DigitsHaveEqualWidth) {
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    RecordingTimer a(start), b(start);
    a.setClock([&] { return start.addSecs(11 * 60 + 11); });
    b.setClock([&] { return start.addSecs(40 * 60 + 8); });
    a.tick();
    b.tick();
    EXPECT_EQ(a.sizeHint().width(), b.sizeHint().width());
}

TEST(WaveformView, BarHeightsAtLevels) {
    struct Case {
        float level;
        std::array<double, 5> heights;
    };
    const Case cases[] = {
        {0.0f, {3.65, 3.65, 3.65, 3.65, 3.65}},
        {-2.0f, {3.65, 3.65, 3.65, 3.65, 3.65}},
        {std::numeric_limits<float>::quiet_NaN(), {3.65, 3.65, 3.65, 3.65, 3.65}},
        {0.5f, {9.5, 10.475, 11.45, 12.425, 13.4}},
        {1.0f, {16, 16, 16, 16, 16}},
        {3.0f, {16, 16, 16, 16, 16}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        for (int i = 0; i < WaveformView::barCount; ++i) EXPECT_NEAR(WaveformView::barHeight(i, c.level), c.heights[size_t(i)], 1e-6);
    }
}

TEST(WaveformView, DrawsFiveBarsThatGrowWithTheLevel) {
    ScopedReduceMotion motion(true);
    ScopedAppPalette light(lightPalette());
    WaveformView meter(0.0f);
    EXPECT_EQ(meter.size(), QSize(23, 16));
    EXPECT_TRUE(a11y(&meter)->state().invisible);
    meter.show();

    // Count the bars along the middle row and measure each one's height.
    const auto bars = [&] {
        const QImage img = renderWidget(&meter);
        std::vector<int> heights;
        bool inBar = false;
        for (int x = 0; x < img.width(); ++x) {
            const bool painted = img.pixelColor(x, img.height() / 2).alpha() > 128;
            if (painted && !inBar) {
                int h = 0;
                for (int y = 0; y < img.height(); ++y) h += img.pixelColor(x + 1, y).alpha() > 128;
                heights.push_back(h);
            }
            inBar = painted;
        }
        return heights;
    };
    for (float level : {0.0f, 0.5f, 1.0f}) {
        SCOPED_TRACE(level);
        meter.setAudioLevel(level);
        const auto h = bars();
        ASSERT_EQ(h.size(), 5u);
        for (size_t i = 0; i < h.size(); ++i) EXPECT_NEAR(h[i], WaveformView::barHeight(int(i), level), 1.0);
    }
}

TEST(WaveformView, EasesToANewLevelUnlessReduceMotionWasOnWhenBuilt) {
    ScopedReduceMotion motion(true);
    WaveformView still;
    motion.set(false);
    WaveformView moving;
    EXPECT_TRUE(still.reducesMotion());
    EXPECT_FALSE(moving.reducesMotion());
    still.show();
    moving.show();

    still.setAudioLevel(0.5f);
    EXPECT_FALSE(still.isAnimating());
    EXPECT_NEAR(still.shownHeights()[0], 9.5, 1e-6);

    moving.setAudioLevel(0.5f);
    EXPECT_TRUE(moving.isAnimating());
    EXPECT_LT(moving.shownHeights()[0], 9.5);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !moving.isAnimating(); }, 5000));
    EXPECT_NEAR(moving.shownHeights()[4], 13.4, 1e-6);

    // Hidden, it stops animating and draws the level it was given.
    moving.setAudioLevel(1.0f);
    moving.hide();
    EXPECT_FALSE(moving.isAnimating());
    EXPECT_NEAR(moving.shownHeights()[0], 16, 1e-6);
}

TEST(BorderedCard, ClipsTheViewWithItsChildrenAndOutlinesIt) {
    ScopedAppPalette light(lightPalette());
    QWidget frame;  // what the card sits on
    frame.resize(140, 80);
    auto* card = new QWidget(&frame);
    card->setGeometry(10, 10, 120, 60);
    auto* child = new QWidget(card);  // content reaching into the corners
    child->setAutoFillBackground(true);
    QPalette red = child->palette();
    red.setColor(QPalette::Window, Qt::red);
    child->setPalette(red);
    child->setGeometry(card->rect());
    auto* decoration = borderedCard(card, 10);
    EXPECT_EQ(BorderedCard::of(card), decoration);
    EXPECT_EQ(borderedCard(card, 10), decoration);  // one card per view
    frame.show();

    QImage img(frame.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::blue);
    frame.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_TRUE(sameColor(img.pixelColor(10, 10), Qt::blue));           // the corner is cut
    EXPECT_TRUE(sameColor(img.pixelColor(70, 40), Qt::red));            // the content inside
    EXPECT_TRUE(sameColor(img.pixelColor(70, 10), QColor(0xD5D5D5), 6));  // the outline over it
    EXPECT_TRUE(sameColor(img.pixelColor(10, 40), QColor(0xD5D5D5), 6));
}

TEST(SymbolIcons, EveryTableEntryHasAnIcon) {
    for (const auto& e : SymbolIcons::table()) {
        SCOPED_TRACE(e.symbol);
        EXPECT_FALSE(SymbolIcons::icon(QString::fromLatin1(e.symbol)).isNull());
        const QPixmap pm = SymbolIcons::tinted(QString::fromLatin1(e.symbol), 14, Qt::red, 1.0);
        ASSERT_FALSE(pm.isNull());
        // Tinted: every drawn pixel is the colour asked for.
        const QImage img = pm.toImage();
        int drawn = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                if (c.alpha() > 100) {
                    ++drawn;
                    EXPECT_TRUE(sameColor(c, Qt::red, 8));
                }
            }
        EXPECT_GT(drawn, 4);
    }
    mb::test::LogCapture log;
    EXPECT_TRUE(SymbolIcons::icon(QStringLiteral("no.such.symbol")).isNull());
    EXPECT_TRUE(log.contains(QStringLiteral("No icon for the symbol")));
}
