// Renders the session window's stages, at the window's smallest and opening size, and the
// notes-language note in both schemes, for a person to look at (build/session-window-renders),
// and checks in each picture that no text is cut, no rows overlap and every text and symbol
// can be read.
#include "SessionWindowTestSupport.h"
#include "support/TestSupport.h"

#include "../ui/UiTestSupport.h"
#include "session_window/SummaryLanguageExperimentalNote.h"
#include "support/RenderChecks.h"
#include "ui/ThemeTokens.h"
#include "ui/UiKit.h"

#include <QDir>
#include <QImage>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;
using namespace std::chrono_literals;

namespace {

// Creates the folder on first use; mkpath also succeeds when the folder is already there, so each
// picture can ask for it. Its result is not checked, and a folder that can't be made shows up as a
// failed save of the image.
QString rendersFolder() {
    const QString dir = mb::test::buildPath(u"/session-window-renders");
    QDir().mkpath(dir);
    return dir;
}

// The picture is written before it is checked, so one that fails a check is still on disk to look
// at. Both checks are expectations, not assertions, so the remaining pictures are still made. The
// scheme only goes into the file name; the caller must have applied the palette already.
void save(QWidget& w, const QString& name, const char* scheme) {
    // A changed caption reaches the bar a few passes of the event queue later.
    settleLayouts(&w);
    const QImage img = renderAtTwiceOn(&w, ThemeTokens::background().in(&w));
    // For example, the name "notes-running-720x560" with the scheme "dark" gives
    // notes-running-720x560-dark.png. A repeated name would overwrite the earlier picture.
    const QString file = rendersFolder() + QStringLiteral("/%1-%2.png").arg(name, QLatin1String(scheme));
    EXPECT_TRUE(img.save(file)) << file.toStdString();
    const QStringList faults = pictureFaults(&w, img);
    EXPECT_TRUE(faults.isEmpty()) << file.toStdString() << ":\n" << faults.join(QLatin1Char('\n')).toStdString();
}

}  // namespace

// Every stage gets a new owner and window, so no step inherits runs, clock time or settings from
// the stage before it.
TEST(SessionWindowRenders, BothStagesIdleAndRunningWithTheNoticeAndTheKeptLine) {
    UiKit::ensureInstalled();
    const std::pair<const char*, QPalette> schemes[] = {{"light", lightPalette()}, {"dark", darkPalette()}};
    for (const auto& [scheme, palette] : schemes) {
        ScopedAppPalette applied(palette);
        // The init capture turns scheme into an ordinary variable of the lambda, since C++17 does
        // not let a lambda capture a structured binding.
        const auto shoot = [&, scheme = scheme](const char* name, const std::function<void(WindowOwner&, SessionResultPreviewView&)>& step) {
            WindowOwner o;
            // The first format asks for German output while the input language below is English;
            // the second has no language of its own.
            o.formats = {sessionFormat("meeting", "Session Notes", QStringLiteral("de")),
                         sessionFormat("lecture", "Lecture")};
            o.settings.setInputLanguage(QStringLiteral("en"));
            o.session.rawTranscript = QStringLiteral(
                "We agreed to ship the release on Friday. Ann sends the plan to everyone today, and Ben checks the "
                "budget sheet before Thursday. The design review moves to next week.");
            o.session.speakerAttributedTranscript =
                QStringLiteral("S1: We agreed to ship the release on Friday.\nS2: I send the plan to everyone today.");
            // A single answer is repeated for every question, so readiness stays at loading for
            // the whole stage.
            o.readiness.answers = {MeetingSummaryLLMReadiness::loading(0.4, std::nullopt)};
            // The session is copied here, so the transcripts have to be set before this line.
            auto view = o.make();
            view->resize(720, 560);
            view->show();
            view->loadSessionFormats();
            // The step runs once, before the resizing, so both sizes show the same state. Steps
            // that answer run 0 need the window to have started it by now, or the lookup throws.
            step(o, *view);
            for (const QSize size : smallestAndDefault(view.get(), QSize(720, 560))) {
                view->resize(size);
                save(*view, QStringLiteral("%1-%2x%3").arg(QLatin1String(name)).arg(size.width()).arg(size.height()), scheme);
            }
        };
        // Run 0 is left unanswered, and the clock is moved by hand instead of waiting 75 seconds.
        shoot("transcript-running", [](WindowOwner& o, SessionResultPreviewView&) { o.clock.advance(75s); });
        shoot("transcript-idle", [](WindowOwner&, SessionResultPreviewView& v) { v.cancelSummary(false); });
        shoot("notes-idle-notice", [](WindowOwner& o, SessionResultPreviewView&) {
            o.runs.answer(0, notesSummary("S1: The release ships on Friday; the plan goes out today."));
        });
        // The second start becomes run 1, which stays unanswered, so the window has finished notes
        // and a run in progress at the same time.
        shoot("notes-running", [](WindowOwner& o, SessionResultPreviewView& v) {
            o.runs.answer(0, notesSummary("S1: The release ships on Friday; the plan goes out today."));
            v.startSummary(false);
            o.clock.advance(12s);
        });
        shoot("notes-kept-version", [](WindowOwner& o, SessionResultPreviewView& v) {
            o.runs.answer(0, notesSummary("S1: The release ships on Friday; the plan goes out today."));
            v.startSummary(false);
            // Run 1 ends with a raw transcript fallback and a reason, after run 0 has delivered
            // real notes.
            o.runs.answer(1, fallbackSummary(o.session.rawTranscript,
                                             QStringLiteral("No local language model loaded — download a model in Settings.")));
        });
    }
}

// Two schemes and two forms give four pictures, such as note-compact-dark.png.
TEST(SessionWindowRenders, BothFormsOfTheSummaryLanguageNote) {
    UiKit::ensureInstalled();
    const std::pair<const char*, QPalette> schemes[] = {{"light", lightPalette()}, {"dark", darkPalette()}};
    for (const auto& [scheme, palette] : schemes) {
        ScopedAppPalette applied(palette);
        for (const bool compact : {false, true}) {
            InMemoryUserDefaults defaults;
            AppSettings settings(defaults);
            settings.setInputLanguage(QStringLiteral("en"));
            // Declared after settings, so the frame and the note it owns are destroyed before the
            // settings the note was given.
            QWidget frame;
            auto* column = new QVBoxLayout(&frame);
            column->setContentsMargins(12, 10, 12, 10);
            column->addWidget(new SummaryLanguageExperimentalNote(sessionFormat("meeting", "Session Notes", "de"), settings,
                                                                  compact, &frame));
            // The width is fixed and the height follows from how the content wraps at that width,
            // so wrapped text has room. heightForWidth returns -1 when the layout has no such
            // dependency, and then the size hint gives the height.
            frame.resize(compact ? 200 : 360, frame.heightForWidth(compact ? 200 : 360) > 0
                                                  ? frame.heightForWidth(compact ? 200 : 360)
                                                  : frame.sizeHint().height());
            frame.show();
            save(frame, compact ? QStringLiteral("note-compact") : QStringLiteral("note-full"), scheme);
        }
    }
}
