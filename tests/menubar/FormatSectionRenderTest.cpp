// Draws the capture switch and the format section in the states a person should look at,
// in both schemes, into PNG files in the build folder (menubar-renders/format-*.png); and
// checks in each picture that no text is cut, no rows overlap and every text can be read,
// that the selected tile alone is tinted with the accent and draws its symbol in it, and
// that the section is locked while a capture runs.
#include "FormatMenuTestSupport.h"
#include "support/TestSupport.h"

#include "support/RenderChecks.h"

#include "menubar/CaptureModeToggle.h"
#include "menubar/MenuFormatGrid.h"
#include "ui/ThemeTokens.h"
#include "ui/UiTestSupport.h"

#include <QAbstractButton>
#include <QDir>
#include <QPainter>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

// The switch over the section, at the menu's inner width on the menu's background.
class Section : public QWidget {
public:
    // A width of 300 less the margins of 12 on both sides leaves 276 for the content. The children
    // belong to this widget, but they work on the world's objects, so the world has to be declared
    // before the section and outlive it.
    Section(FormatMenuWorld& w) {
        setFixedWidth(300);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(12, 12, 12, 12);
        column->setSpacing(8);
        column->addWidget(new CaptureModeToggle(w.settings, w.status, nullptr, *w.library, this));
        column->addWidget(new MenuFormatGrid(w.settings, w.status, *w.library, {}, {}, this));
    }

    MenuFormatGrid* grid() const { return findChild<MenuFormatGrid*>(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // A plain widget would leave the palette's colour behind the tiles. The checks mix the
        // selected tile's tint with this same background, so both have to use the same token.
        p.fillRect(rect(), ThemeTokens::background().in(this));
    }
};

}  // namespace

TEST(FormatSectionRender, SwitchTilesTargetNotesAndLock) {
    // Without this a picture could catch the highlight halfway along its slide.
    ScopedReduceMotion motion(true);
    struct State {
        const char* name;
        std::function<void(FormatMenuWorld&)> setUp;
    };
    // The names do more than label: they go into the picture's file name, and one that starts with
    // "locked" makes the test expect disabled tiles. A new locked state has to follow that
    // pattern.
    const State states[] = {
        {"dictate", [](FormatMenuWorld&) {}},
        {"record", [](FormatMenuWorld& w) {
             // The mode is set on the status directly and not through the switch, so nothing
             // brings back a matching format. The next line sets it by hand.
             w.status.setRecordingMode(RecordingMode::meeting);
             w.settings.setActiveFormatID(QStringLiteral("meeting"));
         }},
        {"record-own-format-pinned-notes", [](FormatMenuWorld& w) {
             w.userFormat(QStringLiteral("lectures"), QStringLiteral("Lectures"), Format::meeting);
             w.library->updateFormat(QStringLiteral("meeting"), std::nullopt, std::nullopt, std::nullopt,
                                     FormatLibrary::LanguageOverride(QStringLiteral("de")));
             w.status.setRecordingMode(RecordingMode::meeting);
             w.settings.setActiveFormatID(QStringLiteral("meeting"));
         }},
        {"translate-same-language", [](FormatMenuWorld& w) {
             // Speech and translation target are both German here, the case in which translating
             // has nothing to do.
             w.settings.setInputLanguage(QStringLiteral("de"));
             w.library->updateFormat(QStringLiteral("translate"), std::nullopt, std::nullopt, std::nullopt,
                                     FormatLibrary::LanguageOverride(QStringLiteral("de")));
             w.settings.setActiveFormatID(QStringLiteral("translate"));
         }},
        {"dictate-notes-reminder", [](FormatMenuWorld& w) {
             // The language is pinned on the meeting format while the mode stays on dictate, so
             // the picture shows how the section treats a pin on a format that is not active.
             w.library->updateFormat(QStringLiteral("meeting"), std::nullopt, std::nullopt, std::nullopt,
                                     FormatLibrary::LanguageOverride(QStringLiteral("fr")));
         }},
        {"locked-recording", [](FormatMenuWorld& w) { w.status.setStatus(AppStatus::recording()); }},
    };
    const QString dir = mb::test::buildPath(u"/menubar-renders");
    QDir().mkpath(dir);
    for (const auto& [scheme, palette] : {std::pair{"light", lightPalette()}, std::pair{"dark", darkPalette()}}) {
        // The palette has to be in place before the widgets are built and drawn, and it holds for
        // all states of one scheme.
        ScopedAppPalette applied(palette);
        for (const State& s : states) {
            SCOPED_TRACE(s.name);
            FormatMenuWorld w;
            // Ready comes before setUp so that a state can replace it; the other way round, the
            // locked state would be lost.
            w.status.setStatus(AppStatus::ready());
            s.setUp(w);
            Section section(w);
            section.show();
            spin();
            // The size is fitted after the section has been shown and the event loop has run, so
            // that the height comes from the finished layout. The picture is taken only then.
            section.adjustSize();
            const QImage img = renderAtTwice(&section);
            // Guards against a section that collapsed: an empty picture would have no cut or
            // overlapping text and could pass the checks below.
            EXPECT_GT(section.height(), 60);
            const QString file = dir + QStringLiteral("/format-%1-%2.png").arg(QLatin1String(s.name), QLatin1String(scheme));
            const QStringList faults = saveAndCheck(&section, img, file);
            EXPECT_TRUE(faults.isEmpty()) << file.toStdString() << ":\n" << faults.join(QLatin1Char('\n')).toStdString();
            MenuFormatGrid* grid = section.grid();
            const bool locked = QLatin1String(s.name).startsWith(QLatin1String("locked"));
            for (const FormatGridEntry& entry : grid->entries()) {
                const QAbstractButton* tile = grid->tile(entry.id());
                // An entry may have no tile, or one that is hidden at present. isVisibleTo asks
                // about visibility within the section, so it doesn't depend on whether the window
                // itself is on screen.
                if (!tile || !tile->isVisibleTo(&section)) continue;
                SCOPED_TRACE(entry.id().toStdString());
                EXPECT_EQ(tile->isEnabled(), !locked);
                const bool selected = entry.id() == grid->selectedEntryID();
                const QColor background = ThemeTokens::background().in(&section);
                // The selected tile is the accent at 6 % over the background. For a channel with
                // 200 in the accent and 100 in the background that makes 0.06 * 200 + 0.94 * 100 =
                // 106. A translucent colour can't be compared with a painted pixel, so it is
                // flattened first.
                const QColor fill = selected ? composite(ThemeTokens::accent().withOpacity(0.06).in(&section), background)
                                             : ThemeTokens::surface().in(&section);
                EXPECT_TRUE(sameColor(paintedFill(&section, img, tile), fill, 3))
                    << paintedFill(&section, img, tile).name().toStdString() << " instead of " << fill.name().toStdString();
                // The fill is checked in the locked state too, but the symbol's colour only where
                // the tiles are enabled.
                if (!locked) {
                    // Unselected tiles must draw their symbol in the secondary text colour, so the
                    // accent marks the selection in both fill and symbol.
                    const ThemeColor& symbol = selected ? ThemeTokens::accent() : ThemeTokens::textSecondary();
                    EXPECT_TRUE(drawsColor(&section, img, tile, symbol.in(&section)));
                }
            }
        }
    }
}
