// Draws the timeline (both sources, warnings, the two empty states), both detail layouts and
// a failing conversion panel under both schemes into PNG files in the build folder
// (ui-renders/history-*.png) for a person to look at, the detail sheets at their smallest
// and their opening size; and checks in each picture that no text is cut, no rows overlap
// and every text can be read, that each empty state shows its symbol and words in the muted
// colour, and that the language warning of a row is drawn in the caution colours.
#include "platform/xsupport/X11TestSupport.h"

#include "history/RecordingLibrary.h"
#include "history/ReprocessService.h"
#include "history_views/RecordingDetailView.h"
#include "history_views/RecordingFormatConversionPanel.h"
#include "history_views/RecordingRow.h"
#include "history_views/RecordingTimelineView.h"
#include "llm/fakes/FakeLLMEngine.h"
#include "menubar/HistoryOpenRequest.h"
#include "notes/MeetingStore.h"
#include "platform/motion/ReduceMotion.h"
#include "support/RenderChecks.h"
#include "support/TestSupport.h"
#include "ui/SymbolView.h"
#include "ui/UiTestSupport.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

// Seeds two file-backed stores and takes one timeline view through its empty, filled, searched and
// detail states, once for each colour scheme. Each state passes through one save step that lets
// the widget settle, draws it, writes the picture and reports the faults found; the image it
// returns then serves the colour checks. Stores, library, service and view are built anew for each
// scheme, so the first picture shows a timeline without records and the seeding has to come after
// it.
QString u(const char* s) { return QString::fromUtf8(s); }

// The number is padded with zeros to the twelve digits of the last UUID group, so idOf(3) ends in
// 000000000003. Decimal digits are valid hex digits, so the text parses as a UUID.
QUuid idOf(int n) { return QUuid(QStringLiteral("{2b4e28ba-2fa1-11d2-883f-%1}").arg(n, 12, 10, QLatin1Char('0'))); }

void fill(TranscriptionHistory& history, MeetingStore& meetings, const QDateTime& now) {
    TranscriptionHistory::Entry a;
    a.id = idOf(1);
    a.text = u("Please send the quarterly numbers to Priya before Friday, and copy the finance team.");
    a.rawText = u("please send the quarterly numbers to priya before friday and copy the finance team");
    a.timestamp = now.addSecs(-180);
    a.language = u("en");
    a.mode = u("cleanup");
    a.appliedFormat = Format::clean;
    a.formatID = u("clean");
    a.cloudTextProvider = u("Claude (Anthropic)");
    history.add(a);
    // Starts as a copy of the first entry, so any field not set again below carries over, such as
    // the mode. The cloud provider has to be reset for that reason.
    TranscriptionHistory::Entry b = a;
    b.id = idOf(2);
    b.text = u("Hola, ¿qué tal?");
    b.rawText = u("hallo wie geht's");
    b.timestamp = now.addDays(-1);
    b.language = u("de");
    b.appliedFormat = Format::translate;
    b.formatID = u("translate");
    b.detectedLanguage = u("de");
    // Detected "de" against expected "en" is what gives this row its language warning, which the
    // caution colour checks look for.
    b.expectedLanguage = u("en");
    b.cloudTextProvider.reset();
    history.add(b);
    Meeting m;
    m.id = idOf(3);
    m.timestamp = now.addSecs(-3 * 3600);
    m.durationSeconds = 3725;
    m.language = u("en");
    m.fullTranscript = u("Hi all, the budget is agreed. Ana sends the plan on Monday.");
    m.summary = u("S1: The team agreed the budget for the next quarter.");
    m.notes = {u("Budget agreed for Q3"), u("Hiring paused until September")};
    m.actionItems = {u("S1: send the plan on Monday")};
    m.keyTerms = QStringList{u("Q3: the third quarter")};
    m.attendees = {u("Ana"), u("Bo")};
    m.format = Format::meeting;
    m.droppedChunks = 2;
    m.speakerSegments = QList<SpeakerSegment>{SpeakerSegment{u("S1"), 0, 4, u("Hi all, the budget is agreed.")},
                                              SpeakerSegment{u("S2"), 4, 8, u("Ana sends the plan on Monday.")}};
    // Only S1 has a name; S2 stays unmapped, so the session sheet is drawn with a named and an
    // unnamed speaker.
    m.speakerNameMapping = QMap<QString, QString>{{u("S1"), u("Ana")}};
    meetings.addMeeting(m, false);
}

}  // namespace

TEST(HistoryViewsRender, EveryStateInBothSchemes) {
    MB_REQUIRE_X11();
    // Pictures are taken after a fixed short wait, so reduced motion is held on for the whole
    // test.
    ScopedReduceMotion motion(true);
    const QString out = mb::test::buildPath(u"/ui-renders");
    ASSERT_TRUE(QDir().mkpath(out));
    const QDateTime now = QDateTime::currentDateTime();
    for (const auto& [name, palette] : {std::pair{"light", lightPalette()}, std::pair{"dark", darkPalette()}}) {
        SCOPED_TRACE(name);
        ScopedAppPalette scheme(palette);
        // The request object is shared by the whole process. An id left in it would make the
        // timeline open a detail sheet as it appears.
        HistoryOpenRequest::shared().setSessionID(std::nullopt);
        QTemporaryDir dir;
        TranscriptionHistory history(dir.filePath(u("history.json")));
        MeetingStore meetings(dir.filePath(u("meetings.json")));
        RecordingLibrary library(history, meetings);
        auto engine = FakeLLMEngine::onDevice();
        ReprocessService service;
        // The engine is present, but the readiness hook below answers "unavailable". That is what
        // brings the conversion panel to its failed state later on.
        service.provider.getLLMEngine = [engine] { return std::shared_ptr<LLMEngineProtocol>(engine); };
        service.provider.ensureLocalModelReady = [](std::chrono::milliseconds) -> QCoro::Task<MeetingSummaryLLMReadiness> {
            co_return MeetingSummaryLLMReadiness::unavailable(u("No language model is installed."));
        };
        // The service gets a plain pointer to a local. The library is declared earlier, so it
        // outlives both the service and the view.
        service.library = &library;
        // State "timeline" in the light scheme becomes history-timeline-light.png. Faults are
        // reported without stopping, so the image is returned and the later states are still
        // drawn.
        const auto save = [&](const QString& state, QWidget* w) {
            settle(80);
            const QString file = out + QStringLiteral("/history-%1-%2.png").arg(state, QLatin1String(name));
            const QImage img = renderAtTwice(w);
            const QStringList faults = saveAndCheck(w, img, file);
            EXPECT_TRUE(faults.isEmpty()) << file.toStdString() << ":\n" << faults.join(u'\n').toStdString();
            return img;
        };
        // A failed ASSERT leaves just this lambda, and the test goes on with the next state.
        const auto emptyState = [&](RecordingTimelineView& v, const QImage& img, const char* symbol, const char* text) {
            ASSERT_TRUE(v.emptyState()->isVisibleTo(&v));
            const auto* shown = v.emptyState()->findChild<SymbolView*>();
            ASSERT_TRUE(shown);
            EXPECT_EQ(shown->symbol(), u(symbol));
            EXPECT_EQ(v.emptyText()->text(), u(text));
            EXPECT_TRUE(drawsColor(&v, img, shown, ThemeTokens::textMuted().in(&v)));
        };

        RecordingTimelineView view(library, &service, [] {});
        view.resize(500, 600);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        emptyState(view, save(u("timeline-empty"), &view), "clock", "No recordings yet");
        // The view is already on screen here, so the next picture also depends on it following
        // changes in the stores.
        fill(history, meetings, now);
        const QImage timeline = save(u("timeline"), &view);
        // The translated dictation heard German where English was expected.
        EXPECT_TRUE(drawsColor(&view, timeline, view.list(), ThemeTokens::warningBackground().in(&view)));
        EXPECT_TRUE(drawsColor(&view, timeline, view.list(), ThemeTokens::caution().in(&view), 6));
        // No seeded text holds this word, so the list runs empty while the stores stay full.
        view.searchField()->setText(u("zebra"));
        emptyState(view, save(u("timeline-no-results"), &view), "magnifyingglass", "No results");
        view.searchField()->clear();

        for (const auto& [state, id] : {std::pair{"detail-dictation", idOf(1)}, std::pair{"detail-session", idOf(3)}}) {
            // The result is dereferenced without a check, so these ids must be among those that
            // fill() adds.
            view.select(*library.storedRecording(id));
            ASSERT_TRUE(waitUntil([&] { return view.detailView() && view.detailView()->isVisible(); }));
            QWidget* detail = view.detailView();
            // The opening size is read once, before the loop resizes the sheet for the first time.
            for (const QSize size : smallestAndDefault(detail, detail->size())) {
                detail->resize(size);
                // The size is part of the name, so the pictures of the two sizes don't overwrite
                // each other.
                const QImage img = save(u(state) + QStringLiteral("-%1x%2").arg(size.width()).arg(size.height()), detail);
                // The close symbol in the muted colour of either scheme.
                const auto* close = detail->findChild<QWidget*>(QStringLiteral("closeDetail"));
                ASSERT_TRUE(close);
                EXPECT_TRUE(drawsColor(detail, img, close, ThemeTokens::textMuted().in(detail)));
            }
            if (id == idOf(1)) {
                // The run is asynchronous: the refusal arrives later, so the phase is waited for
                // before the picture is taken.
                view.detailView()->conversionPanel()->apply();
                ASSERT_TRUE(waitUntil([&] {
                    return view.detailView()->conversionPanel()->reprocessState().kind == ReprocessPhase::Case::failed;
                }));
                save(u("detail-panel-failed"), view.detailView());
            }
            view.detailView()->reject();
            // The old sheet must be gone before the next select(); otherwise the wait at the top
            // of the loop could be met by the sheet that is closing.
            ASSERT_TRUE(waitUntil([&] { return !view.detailView(); }));
        }
    }
}
