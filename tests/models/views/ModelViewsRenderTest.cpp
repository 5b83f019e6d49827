// Draws the model row in every state and the disk-usage footer under both schemes, at the
// narrowest width their layout allows and at the page's width, into PNG files in the build
// folder (ui-renders/model-rows-*.png) for a person to look at; and checks in each picture
// that no text is cut, no rows overlap, every text can be read, and each state shows its
// badges, fills and symbols in their colours.
#include "models/ModelManager.h"
#include "support/TestSupport.h"
#include "models/views/ModelRow.h"
#include "models/views/ModelsDiskUsageFooter.h"
#include "support/RenderChecks.h"
#include "ui/StateBadge.h"
#include "ui/SymbolView.h"
#include "ui/UiTestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// What one row's state shows: its badges' fills, its buttons' fills, its symbols and
// whether the whole row is tinted as the active model.
struct Shows {
    // Points at the colour StateBadge::fill() refers to, which must outlive the list of states.
    // The button fills are held by value instead, since one of them is computed in the test.
    std::vector<std::pair<const char*, const ThemeColor*>> badges;
    std::vector<std::pair<const char*, ThemeColor>> buttons;
    // The object name of the symbol's holder, which may be a SymbolView itself or a widget that
    // contains one, and the symbol it must show.
    std::vector<std::pair<const char*, QString>> symbols;
    bool tinted = false;
};

}  // namespace

// The states are listed once with what each must show. For each scheme a new page is built from
// them, then resized, drawn and measured at each width. rows[i] belongs to states[i] throughout,
// so rows must be added in list order.
TEST(ModelViewsRender, RowsInEveryStateAndTheFooterInBothSchemes) {
    const QString out = mb::test::buildPath(u"/ui-renders");
    QTemporaryDir root;
    ModelManager::Setup setup;
    // A home inside the temporary folder keeps the models on the developer's machine out of the
    // test. The fixed probe and usage answers below keep the footer independent of the system too.
    // The folder is declared before the manager, so it outlives it.
    setup.locations = ModelLocations::inHome(root.path() + u"/home"_s);
    setup.diarizationProbe = [] { return false; };
    setup.computeDiskUsage = [](const QSet<QString>&) { return u"2.4 GB"_s; };
    ModelManager manager(std::move(setup));
    const QList<ModelInfo> whisper = ModelInfo::whisperModels();
    // The index wraps round, so a list shorter than the index still works; with three models,
    // base(3) is the first again. The list must not be empty. onCancel is set because a
    // downloading row shows its cancel button only with it.
    const auto base = [&](int i) {
        ModelRow::Inputs in;
        in.model = whisper.at(i % whisper.size());
        in.onCancel = [] {};
        in.showsUseButton = true;
        return in;
    };
    // The cancel fill is translucent, so its colour in the picture depends on what lies beneath.
    // The checks below blend each expected fill over the row's fill before comparing.
    const ThemeColor accent = ThemeTokens::accent(), cancelFill = ThemeTokens::error().withOpacity(0.10),
                     useFill = ThemeTokens::surfaceStrong();
    const QString failedSymbol = u"exclamationmark.triangle"_s, downloadingSymbol = u"arrow.down.circle"_s;
    std::vector<std::pair<ModelRow::Inputs, Shows>> states;
    ModelRow::Inputs in = base(0);
    in.isSuggested = true;  // not on disk, suggested
    states.push_back({in, {{{"suggestedBadge", &StateBadge::fill(StateBadge::Kind::suggested)}}, {{"downloadButton", accent}}, {}}});
    in = base(1);
    in.isDownloading = true;
    in.progress = u"Downloading... 42% · 2 min left"_s;
    states.push_back({in, {{}, {{"cancelButton", cancelFill}}, {{"downloadingSymbol", downloadingSymbol}}}});
    in = base(2);
    in.isDownloading = true;
    // Has no percentage, so this row shows the spinner where the one before shows a bar.
    in.progress = u"Preparing download..."_s;
    states.push_back({in, {{}, {{"cancelButton", cancelFill}}, {{"downloadingSymbol", downloadingSymbol}}}});
    in = base(3);
    in.failure = ModelDownloadFailure::insufficientDiskSpace(1.6);
    states.push_back({in, {{}, {{"downloadButton", accent}}, {{"failureText", failedSymbol}}}});
    in = base(0);
    in.isDownloaded = true;
    // The only state with a tinted row. Its button list is empty because an active model offers
    // just the delete button, whose fill is not checked here.
    in.isActive = true;
    in.isSuggested = true;
    states.push_back({in,
                      {{{"suggestedBadge", &StateBadge::fill(StateBadge::Kind::suggested)},
                        {"stateBadge", &StateBadge::fill(StateBadge::Kind::inUse)}},
                       {},
                       {},
                       true}});
    in = base(1);
    in.isDownloaded = true;
    in.isEnglishOnly = true;
    states.push_back({in, {{{"stateBadge", &StateBadge::fill(StateBadge::Kind::downloaded)}}, {{"useButton", useFill}}, {}}});
    in = base(2);
    in.isIncomplete = true;
    states.push_back({in, {{}, {{"downloadButton", accent}}, {}}});

    for (const auto& [scheme, palette] : {std::pair{"light", lightPalette()}, std::pair{"dark", darkPalette()}}) {
        SCOPED_TRACE(scheme);
        // Set before the page and its widgets are created, so they start out under this scheme,
        // and restored at the end of each round.
        ScopedAppPalette applied(palette);
        const Appearance appearance = QByteArray(scheme) == "dark" ? Appearance::dark : Appearance::light;
        QWidget page;
        // Makes the page paint its own background, the colour that every expected row fill is
        // blended over or equal to.
        page.setAutoFillBackground(true);
        QPalette bg = page.palette();
        const QColor background = ThemeTokens::background().resolve(appearance);
        bg.setColor(QPalette::Window, background);
        page.setPalette(bg);
        auto* column = new QVBoxLayout(&page);
        std::vector<ModelRow*> rows;
        for (const auto& state : states) {
            // The page owns the rows; the vector only borrows them for the checks and must not be
            // used after the page is gone.
            rows.push_back(new ModelRow(state.first, &page));
            column->addWidget(rows.back());
        }
        column->addWidget(new ModelsDiskUsageFooter(manager, [] {}, &page));
        page.show();
        for (const QSize size : smallestAndDefault(&page, QSize(640, page.sizeHint().height()))) {
            SCOPED_TRACE(testing::Message() << size.width() << " wide");
            // The resize and the pending events have to come before the drawing, so that the
            // picture and the widget positions used to sample it agree.
            resizeToWidth(&page, size.width());
            QCoreApplication::processEvents();
            const QImage img = renderAtTwice(&page);
            // Scheme and width are both part of the name, so no picture overwrites another.
            const QString name = out + u"/model-rows-%1-%2.png"_s.arg(QLatin1String(scheme)).arg(size.width());
            const QStringList faults = saveAndCheck(&page, img, name);
            EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
            for (size_t i = 0; i < rows.size(); ++i) {
                SCOPED_TRACE(testing::Message() << "row " << i);
                const Shows& shows = states[i].second;
                // A tinted row is the accent at 6% over the background, any other is the
                // background itself. Badges and buttons sit on the row, so their fills are blended
                // over this colour and not over the page's.
                const QColor rowFill = shows.tinted ? composite(accent.withOpacity(0.06).resolve(appearance), background) : background;
                EXPECT_TRUE(sameColor(paintedFill(&page, img, rows[i]), rowFill)) << paintedFill(&page, img, rows[i]).name().toStdString();
                for (const auto& [badgeName, fill] : shows.badges) {
                    const QWidget* badge = rows[i]->findChild<StateBadge*>(QLatin1String(badgeName));
                    ASSERT_TRUE(badge) << badgeName;
                    EXPECT_TRUE(sameColor(paintedFill(&page, img, badge), composite(fill->resolve(appearance), rowFill)))
                        << badgeName << " " << paintedFill(&page, img, badge).name().toStdString();
                }
                for (const auto& [buttonName, fill] : shows.buttons) {
                    const QWidget* button = rows[i]->findChild<QWidget*>(QLatin1String(buttonName));
                    ASSERT_TRUE(button) << buttonName;
                    EXPECT_TRUE(sameColor(paintedFill(&page, img, button), composite(fill.resolve(appearance), rowFill)))
                        << buttonName << " " << paintedFill(&page, img, button).name().toStdString();
                }
                for (const auto& [holder, symbol] : shows.symbols) {
                    const QWidget* w = rows[i]->findChild<QWidget*>(QLatin1String(holder));
                    ASSERT_TRUE(w) << holder;
                    // Takes the widget itself if it is a SymbolView, otherwise the first one
                    // inside it.
                    const auto* view = qobject_cast<const SymbolView*>(w) ? qobject_cast<const SymbolView*>(w) : w->findChild<SymbolView*>();
                    ASSERT_TRUE(view) << holder;
                    EXPECT_EQ(view->symbol(), symbol);
                    // The failure symbol is drawn in the error text colour, the downloading symbol
                    // in the accent.
                    const ThemeColor& color = symbol == failedSymbol ? ThemeTokens::errorText() : accent;
                    EXPECT_TRUE(drawsColor(&page, img, view, color.resolve(appearance))) << holder;
                }
            }
        }
        // One row for each of the seven states above; adding a state means raising this number.
        EXPECT_EQ(page.findChildren<ModelRow*>().size(), 7);
    }
}
