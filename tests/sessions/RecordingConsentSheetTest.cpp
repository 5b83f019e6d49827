/*
 * Works the consent sheet as a user would, with clicks and keys, and counts how often its two
 * callbacks run. The tests share a helper that shows a new sheet wired to a Calls object; Cancel
 * does not close the sheet, so one sheet can be cancelled twice. The last test draws it in a light
 * and a dark palette and checks margins and button colour.
 */
#include "sessions/RecordingConsentSheet.h"
#include "support/RenderChecks.h"
#include "support/TestSupport.h"

#include "ui/PrimaryButton.h"
#include "ui/SecondaryButton.h"
#include "ui/ThemeTokens.h"
#include "ui/UiTestSupport.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace mb::test {
namespace {

struct Calls {
    int continued = 0;
    int cancelled = 0;
};

// The callbacks hold a reference to calls, so the caller must declare it before the sheet and let
// the sheet go first. Events are run once here so that showing and layout are done before a click
// is aimed at a widget's centre.
std::unique_ptr<RecordingConsentSheet> presented(Calls& calls) {
    auto sheet = std::make_unique<RecordingConsentSheet>([&calls] { ++calls.continued; }, [&calls] { ++calls.cancelled; });
    sheet->show();
    QCoreApplication::processEvents();
    return sheet;
}

void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

TEST(RecordingConsentSheet, ContinueWaitsForThePromise) {
    Calls calls;
    auto sheet = presented(calls);
    EXPECT_FALSE(sheet->informBox()->isChecked());
    EXPECT_FALSE(sheet->continueButton()->isEnabled());
    EXPECT_DOUBLE_EQ(sheet->continueOpacity(), 0.5);
    click(sheet->continueButton());
    // Sent to the sheet, not the button, so this tries the sheet's own handling of Return.
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    EXPECT_EQ(calls.continued, 0) << "a dimmed Continue does nothing, nor does Return";

    click(sheet->informBox());
    EXPECT_TRUE(sheet->continueButton()->isEnabled());
    EXPECT_DOUBLE_EQ(sheet->continueOpacity(), 1.0);
    click(sheet->informBox());
    EXPECT_FALSE(sheet->continueButton()->isEnabled()) << "unticking disables it again";

    // The wrapped promise text ticks the box too.
    for (QLabel* label : sheet->findChildren<QLabel*>())
        if (label->text().startsWith(QStringLiteral("I will inform"))) click(label);
    // The box was unticked just above, so only the label click can have ticked it. If no label
    // matches, the test stops here.
    ASSERT_TRUE(sheet->willInform());
    click(sheet->continueButton());
    EXPECT_EQ(calls.continued, 1);
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    EXPECT_EQ(calls.continued, 2) << "Return is Continue";
    EXPECT_EQ(calls.cancelled, 0);
}

TEST(RecordingConsentSheet, CancelWorksTickedOrNotAndTheNextSheetStartsUnticked) {
    for (const bool ticked : {false, true}) {
        Calls calls;
        auto sheet = presented(calls);
        if (ticked) click(sheet->informBox());
        click(sheet->cancelButton());
        EXPECT_EQ(calls.cancelled, 1) << ticked;
        EXPECT_EQ(calls.continued, 0) << ticked;
        EXPECT_TRUE(sheet->isVisible()) << "the presenter closes it";
        QTest::keyClick(sheet.get(), Qt::Key_Escape);
        EXPECT_EQ(calls.cancelled, 2) << "Escape cancels as well";
    }
    // The last round above ticked its box, so a promise carried over to a later sheet would show
    // here.
    Calls calls;
    auto again = presented(calls);
    EXPECT_FALSE(again->willInform());
    EXPECT_FALSE(again->continueButton()->isEnabled());
}

// Drawn in both schemes into ui-renders/ for a person to look at, each picture checked.
TEST(RecordingConsentSheet, RendersInBothSchemes) {
    ScopedReduceMotion motion(true);
    const QString dir = mb::test::buildPath(u"/ui-renders");
    ASSERT_TRUE(QDir().mkpath(dir));
    struct Scheme {
        const char* name;
        QPalette palette;
    };
    for (const Scheme& s : {Scheme{"light", lightPalette()}, Scheme{"dark", darkPalette()}}) {
        // Set before the sheet is built and, as locals go in reverse order, still in place when it
        // is destroyed.
        ScopedAppPalette scheme(s.palette);
        Calls calls;
        auto sheet = presented(calls);
        EXPECT_EQ(sheet->width(), RecordingConsentSheet::sheetWidth);
        for (QWidget* child : sheet->findChildren<QWidget*>()) {
            if (!child->isVisible()) continue;
            // A nested child's own position is relative to its parent, so it is mapped to the
            // sheet before it is held against the inset.
            const QRect r(child->mapTo(sheet.get(), QPoint(0, 0)), child->size());
            EXPECT_GE(r.left(), RecordingConsentSheet::inset) << child->metaObject()->className();
            EXPECT_LE(r.right(), sheet->width() - RecordingConsentSheet::inset) << child->metaObject()->className();
        }
        // Continue is dimmed until the promise is ticked, then drawn in the accent's full fill.
        const QColor accent = ThemeTokens::accent().in(sheet.get());
        // The text is both file suffix and switch: the empty one must come first, since the same
        // sheet is ticked for the second picture and not unticked.
        for (const char* state : {"", "-ticked"}) {
            SCOPED_TRACE(state);
            if (*state) click(sheet->informBox());
            const QImage img = renderAtTwice(sheet.get());
            const QString file = dir + QStringLiteral("/consent-sheet-%1%2.png").arg(QLatin1String(s.name), QLatin1String(state));
            const QStringList faults = saveAndCheck(sheet.get(), img, file);
            EXPECT_TRUE(faults.isEmpty()) << file.toStdString() << ":\n" << faults.join(u'\n').toStdString();
            const QColor fill = paintedFill(sheet.get(), img, sheet->continueButton());
            // Works both ways: ticked needs the accent, and unticked fails if the fill already
            // matches it.
            EXPECT_EQ(sameColor(fill, accent, 3), bool(*state)) << fill.name().toStdString();
        }
    }
}

}  // namespace
}  // namespace mb::test
