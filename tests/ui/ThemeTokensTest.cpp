/*
 * Pins the colours, fonts and poll intervals the interface is built from, and checks that widgets
 * take the right one of each colour's two values. A token holds a light and a dark value; a
 * palette is judged light or dark, and that appearance picks the value. The later tests follow
 * this through live widgets, where the palette may come from the application or from a parent and
 * may change while the window is open. The last one covers the shortening of a label's text to a
 * number of lines.
 */
#include "UiTestSupport.h"

#include "ui/StatusDot.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"

#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

TEST(ThemeTokens, ColorTableHoldsBothValuesOfEachToken) {
    struct Case {
        const char* name;
        const ThemeColor& token;
        QRgb light;
        QRgb dark;
    };
    const Case cases[] = {
        {"background", ThemeTokens::background(), 0xFFFFFF, 0x1E1E1E},
        {"textPrimary", ThemeTokens::textPrimary(), 0x1A1A1A, 0xFFFFFF},
        {"textMuted", ThemeTokens::textMuted(), 0x636363, 0xA0A0A0},
        {"accent", ThemeTokens::accent(), 0x0A76E8, 0x0A84FF},
        {"warning", ThemeTokens::warning(), 0xB06A00, 0xFF9F0A},
        {"pending", ThemeTokens::pending(), 0x9E7300, 0xE8B100},
        {"errorText", ThemeTokens::errorText(), 0xB3261E, 0xFF8A80},
        {"errorBackground", ThemeTokens::errorBackground(), 0xFDE8E8, 0x3A1A1A},
        {"warningBackground", ThemeTokens::warningBackground(), 0xFFF8E1, 0x2A2A1A},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // QColor made from a plain QRgb ignores the top byte and is opaque, so the table can leave
        // the alpha out.
        EXPECT_EQ(c.token.resolve(Appearance::light), QColor(c.light));
        EXPECT_EQ(c.token.resolve(Appearance::dark), QColor(c.dark));
        EXPECT_EQ(c.token.light().alpha(), 255);
        EXPECT_EQ(c.token.dark().alpha(), 255);
    }
}

// All six bytes differ, so a swapped channel or a light value taken for the dark one would show.
TEST(ThemeTokens, DynamicColorSplitsTheBytes) {
    const ThemeColor c = ThemeTokens::dynamicColor(0x123456, 0xABCDEF);
    EXPECT_EQ(c.light(), QColor(0x12, 0x34, 0x56));
    EXPECT_EQ(c.dark(), QColor(0xAB, 0xCD, 0xEF));
    const ThemeColor faint = c.withOpacity(0.3);
    // The alpha is stored as an integer, so 0.3 comes back only nearly.
    EXPECT_NEAR(faint.light().alphaF(), 0.3, 0.01);
    // rgb() leaves the real alpha out, so this compares the three channels alone: opacity must not
    // shift the colour.
    EXPECT_EQ(faint.light().rgb(), c.light().rgb());
}

TEST(ThemeTokens, FontTableHasSizesAndWeights) {
    struct Case {
        const char* name;
        const QFont& font;
        int size;
        QFont::Weight weight;
    };
    const Case cases[] = {
        {"caption", ThemeTokens::fontCaption(), 10, QFont::Normal},
        {"body", ThemeTokens::fontBody(), 12, QFont::Normal},
        {"bodyLarge", ThemeTokens::fontBodyLarge(), 13, QFont::Normal},
        {"headline", ThemeTokens::fontHeadline(), 14, QFont::DemiBold},
        {"title", ThemeTokens::fontTitle(), 16, QFont::DemiBold},
        {"largeTitle", ThemeTokens::fontLargeTitle(), 20, QFont::Bold},
        {"hero", ThemeTokens::fontHero(), 28, QFont::Bold},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // pixelSize() is -1 for a font sized in points, so this also demands that the fonts are
        // set in pixels.
        EXPECT_EQ(c.font.pixelSize(), c.size);
        EXPECT_EQ(c.font.weight(), c.weight);
        EXPECT_FALSE(c.font.italic());
    }
    // Built once: every read is the same object.
    EXPECT_EQ(&ThemeTokens::fontBody(), &ThemeTokens::fontBody());
    EXPECT_EQ(&ThemeTokens::accent(), &ThemeTokens::accent());
}

// The high-contrast palettes set only the window and its text, in pure black and white. Black is
// not the dark scheme's 0x1E1E1E, so the appearance cannot come from comparing with a known
// background.
TEST(ThemeTokens, PaletteDecidesTheAppearanceIncludingHighContrast) {
    QPalette hcDark;
    hcDark.setColor(QPalette::Window, Qt::black);
    hcDark.setColor(QPalette::WindowText, Qt::white);
    QPalette hcLight;
    hcLight.setColor(QPalette::Window, Qt::white);
    hcLight.setColor(QPalette::WindowText, Qt::black);
    EXPECT_EQ(ThemeTokens::appearanceOf(lightPalette()), Appearance::light);
    EXPECT_EQ(ThemeTokens::appearanceOf(darkPalette()), Appearance::dark);
    EXPECT_EQ(ThemeTokens::appearanceOf(hcDark), Appearance::dark);
    EXPECT_EQ(ThemeTokens::appearanceOf(hcLight), Appearance::light);
    // High contrast has no third set of values: a black window takes the ordinary dark accent.
    EXPECT_EQ(ThemeTokens::accent().resolve(ThemeTokens::appearanceOf(hcDark)), QColor(0x0A84FF));
}

TEST(ThemeTokens, WidgetsFollowTheApplicationSchemeAndALocalPalette) {
    ScopedAppPalette light(lightPalette());
    QWidget outer;
    auto* inner = new QWidget(&outer);
    EXPECT_EQ(ThemeTokens::textPrimary().in(inner), QColor(0x1A1A1A));
    EXPECT_EQ(ThemeTokens::background().in(inner), QColor(0xFFFFFF));
    {
        // The inner scope ends the dark palette before the next step, which needs a light
        // application around a dark view.
        ScopedAppPalette dark(darkPalette());
        EXPECT_EQ(ThemeTokens::systemAppearance(), Appearance::dark);
        EXPECT_EQ(ThemeTokens::textPrimary().in(inner), QColor(0xFFFFFF));
        EXPECT_EQ(ThemeTokens::background().in(inner), QColor(0x1E1E1E));
    }
    // A view given a dark palette of its own draws dark inside a light application.
    outer.setPalette(darkPalette());
    // The inner widget has no palette of its own; it gets the dark one from its parent, as Qt
    // hands palettes down the tree.
    EXPECT_EQ(ThemeTokens::accent().in(inner), QColor(0x0A84FF));
}

TEST(ThemeTokens, SchemeChangeRecoloursOpenViews) {
    ScopedAppPalette light(lightPalette());
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* dot = new StatusDot(AppStatus::ready(), &window);
    auto* label = new ThemeLabel(QStringLiteral("Ready"), ThemeTokens::errorText(), ThemeTokens::fontBody(), &window);
    layout->addWidget(dot);
    layout->addWidget(label);
    window.show();

    // The dot is drawn anew for each check, so this tests what it paints and not a stored colour.
    EXPECT_TRUE(sameColor(renderWidget(dot).pixelColor(4, 4), QColor(0x218838)));
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(0xB3261E));

    // No events are processed after this line, so the label must have its new colour by the time
    // the constructor returns. Neither widget is touched by the test itself.
    ScopedAppPalette dark(darkPalette());
    EXPECT_TRUE(sameColor(renderWidget(dot).pixelColor(4, 4), QColor(0x34C759)));
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(0xFF8A80));
}

// A label's own text colour must not decide the scheme it stands in: a dark text in a tree
// that has turned dark still turns light, and back.
TEST(ThemeTokens, LabelsFollowTheirTreeWhenItsPaletteTurns) {
    ScopedAppPalette light(lightPalette());
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* primary = new ThemeLabel(QStringLiteral("Title"), ThemeTokens::textPrimary(), ThemeTokens::fontBody(), &window);
    auto* muted = new ThemeLabel(QStringLiteral("Note"), ThemeTokens::textMuted(), ThemeTokens::fontBody(), &window);
    layout->addWidget(primary);
    layout->addWidget(muted);
    window.show();
    EXPECT_EQ(primary->palette().color(QPalette::WindowText), QColor(0x1A1A1A));

    // Only the window's palette changes, the application stays light. Qt does not overwrite a role
    // that a widget has set for itself, so a label with its own text colour has to recolour itself
    // when the inherited palette turns.
    window.setPalette(darkPalette());
    QCoreApplication::processEvents();
    EXPECT_EQ(primary->palette().color(QPalette::WindowText), QColor(0xFFFFFF));
    EXPECT_EQ(muted->palette().color(QPalette::WindowText), QColor(0xA0A0A0));

    // The way back matters too: by now the labels hold light text, which must not keep them in the
    // dark scheme.
    window.setPalette(lightPalette());
    QCoreApplication::processEvents();
    EXPECT_EQ(primary->palette().color(QPalette::WindowText), QColor(0x1A1A1A));
    EXPECT_EQ(muted->palette().color(QPalette::WindowText), QColor(0x636363));
}

TEST(ThemeTokens, PollIntervalsAreHalfASecond) {
    EXPECT_EQ(shortPollInterval, std::chrono::milliseconds(500));
    EXPECT_EQ(summaryPollInterval, std::chrono::milliseconds(500));
}

// A label limited to two lines shows what fits in them, the last one ending in "…", and the
// whole text again when it is wide enough; cutting it at its height would drop words unseen.
TEST(ThemeLabel, LineLimitEndsTheLastShownLineInAnEllipsis) {
    const QString text = QStringLiteral("Copied the last result. A toast long enough to wrap over two lines and then "
                                        "be cut at the second line of its text.");
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* label = new ThemeLabel(text, ThemeTokens::textPrimary(), ThemeTokens::systemFont(11, QFont::Normal), &window);
    label->setLineLimit(2);
    layout->addWidget(label);
    window.show();
    const QFontMetrics fm(label->font());
    // At 160 and 240 pixels the text needs more than two lines, at 2000 it fits. The widest comes
    // last, so the label must also recover the words it dropped before.
    for (const int width : {160, 240, 2000}) {
        SCOPED_TRACE(width);
        window.resize(width, 200);
        QCoreApplication::processEvents();
        const QString shown = label->text();
        // The shown text is laid out again at the label's content width with the label's own font,
        // so the line count does not rely on what the label reports.
        const int lines = fm.boundingRect(QRect(0, 0, label->contentsRect().width(), 1000), Qt::TextWordWrap, shown).height() /
                          fm.lineSpacing();
        EXPECT_LE(lines, 2) << shown.toStdString();
        // The ellipsis must be there at the two narrow widths and absent at 2000, since the text
        // itself ends in a full stop.
        EXPECT_EQ(shown.endsWith(QChar(0x2026)), width < 2000) << shown.toStdString();
        // text() holds the shortened form, so the whole text has to be kept apart from it and stay
        // unchanged at each width.
        EXPECT_EQ(label->fullText(), text);
    }
    EXPECT_EQ(label->text(), text);
}
