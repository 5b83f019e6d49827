/*
 * Builds session windows whose outside world is scripted, so a test decides when notes arrive,
 * what readiness says and how time passes. A test adjusts the owner's fields, calls make, and then
 * drives the view by answering runs by index or advancing the clock. The view gets pointers and
 * callbacks into the owner, which therefore has to outlive it and stay at one address. What the
 * view reports back is appended to lists in the order it happened.
 */
#pragma once

#include "platform/accessibility/RecordingAccessibilityAnnouncer.h"
#include "platform/async/AsyncClock.h"
#include "platform/async/AsyncEvent.h"
#include "platform/defaults/UserDefaults.h"
#include "preview/ProcessingActivityHost.h"
#include "session_window/SessionResultPreviewView.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"

#include <QCoreApplication>

#include <deque>
#include <memory>
#include <vector>

namespace mb::test {

// Without a language the override stays empty. The symbol is the same for all formats made here.
inline OutputFormat sessionFormat(QString id, QString name, std::optional<QString> language = std::nullopt,
                                  Format engine = Format::meeting) {
    OutputFormat f;
    f.id = std::move(id);
    f.name = std::move(name);
    f.symbolName = QStringLiteral("person.2");
    f.engine = engine;
    f.outputLanguageOverride = std::move(language);
    return f;
}

// Only the summary text varies; the note, the action item and the serving side are fixed.
inline MeetingSummary notesSummary(const QString& text) {
    MeetingSummary s;
    s.summary = text;
    s.notes = {QStringLiteral("A note")};
    s.actionItems = {QStringLiteral("S1: send the plan")};
    s.servedBy = ServedBy::thisMac();
    return s;
}

inline MeetingSummary fallbackSummary(const QString& transcript, std::optional<QString> reason) {
    return MeetingSummary::rawTranscriptFallback(transcript, std::move(reason));
}

// Notes runs that wait until the test answers them; each run may publish an activity on the
// window's host the way the session side does.
struct ScriptedRuns {
    // The event and the result are held by shared pointers, so the copy in the list and the
    // waiting coroutine see the same objects even after the vector grows and moves its elements.
    struct Run {
        OutputFormat format;
        QPointer<ProcessingActivityHost> host;
        CancellationToken token;
        std::shared_ptr<AsyncEvent> answered = std::make_shared<AsyncEvent>();
        std::shared_ptr<MeetingSummary> result = std::make_shared<MeetingSummary>();
    };
    // In starting order and never shortened, so the index of a run stays valid for the whole test.
    std::vector<Run> runs;
    StatusManager* status = nullptr;  // when set, each run publishes a cancellable activity
    // Holds ids only for runs that published an activity, so its indexes can differ from those of
    // runs.
    std::vector<QUuid> activities;
    std::function<void()> onRun;  // called as each run starts

    // The parameters are taken by value and so live in the coroutine's frame, which lets a waiting
    // run finish without reaching back into this struct. The result is read only after the event
    // is set.
    static QCoro::Task<MeetingSummary> wait(std::shared_ptr<AsyncEvent> answered,
                                            std::shared_ptr<MeetingSummary> result) {
        co_await *answered;
        co_return MeetingSummary(*result);
    }

    // The returned function keeps a pointer to this object, which must not move or go away while a
    // window can still start a run.
    SessionResultPreviewView::Summarize summarize() {
        return [this](OutputFormat format, QPointer<ProcessingActivityHost> host, CancellationToken token) {
            Run run{std::move(format), host, std::move(token)};
            // A cancelled run ends, from the event loop as a real one does, with what it holds.
            run.token.onCancel([answered = run.answered] {
                // Queued, so the code that cancels is not re-entered by the resumed run. If no
                // answer was stored, the run returns a default-constructed summary.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [answered] { answered->set(); }, Qt::QueuedConnection);
            });
            if (status && host) {
                // Cancelling the activity only raises the host's request count; it does not touch
                // the run's token. The host is held weakly and checked again, because it may be
                // gone by the time the callback is used.
                const QUuid id = status->beginProcessingActivity(
                    ProcessingActivity::Phase::writingNotes(), ProcessingActivity::Provider::thisMac(), std::nullopt,
                    std::nullopt, [host] {
                        if (host) host->setCancelRequests(host->cancelRequests() + 1);
                    });
                host->setStatus(status);
                host->setActivityID(id);
                activities.push_back(id);
            }
            runs.push_back(run);
            // Called after the run is in the list, so the callback can already find it there.
            if (onRun) onRun();
            return wait(run.answered, run.result);
        };
    }
    // The result has to be stored before the event is set, because the waiting run copies it when
    // it resumes. An index that has not started yet throws from at. Pending events are then
    // processed, so queued follow-up work can happen before the test checks anything.
    void answer(size_t i, MeetingSummary summary) {
        *runs.at(i).result = std::move(summary);
        runs.at(i).answered->set();
        QCoreApplication::processEvents();
    }
};

// Readiness answers in order, the last one repeated.
struct ScriptedReadiness {
    // Must never be empty, since the front is read without a check. With loading followed by
    // ready, the first question gets loading and every later one ready.
    std::deque<MeetingSummaryLLMReadiness> answers{MeetingSummaryLLMReadiness::ready()};
    int asked = 0;

    SessionResultPreviewView::Readiness readiness() {
        return [this]() -> QCoro::Task<MeetingSummaryLLMReadiness> {
            ++asked;
            // Copied before the pop, which would destroy the element a reference pointed to.
            const MeetingSummaryLLMReadiness next = answers.front();
            if (answers.size() > 1) answers.pop_front();
            co_return next;
        };
    }
};

// Everything one window is built with, and what it reported.
struct WindowOwner {
    // Copies of one onAction call's arguments, in the same order, because the record is filled by
    // position.
    struct Action {
        MeetingResultAction action;
        QString attendees;
        MeetingSummary summary;
        Format format;
    };

    // Declared before settings, which is constructed from it; members are built in this order and
    // destroyed in reverse.
    InMemoryUserDefaults defaults;
    AppSettings settings{defaults};
    QList<OutputFormat> formats;
    ScriptedRuns runs;
    ScriptedReadiness readiness;
    ManualAsyncClock clock;
    RecordingAccessibilityAnnouncer announcer;
    QList<Action> actions;
    // One entry per report, with an empty optional kept as an entry of its own.
    QList<std::optional<QMap<QString, QString>>> names;
    QStringList settingsSteps;
    std::shared_ptr<SessionWindowInput> windowInput = std::make_shared<SessionWindowInput>();
    SessionResultContent::WindowSession session;

    // Sets a working default that a test may change before make. The active id matches one of the
    // three formats, and the recording time is a fixed moment in UTC, so it does not depend on
    // when or where the test runs.
    WindowOwner() {
        formats = {sessionFormat(QStringLiteral("clean"), QStringLiteral("Clean"), std::nullopt, Format::clean),
                   sessionFormat(QStringLiteral("meeting"), QStringLiteral("Session Notes")),
                   sessionFormat(QStringLiteral("lecture"), QStringLiteral("Lecture"))};
        settings.setActiveFormatID(QStringLiteral("meeting"));
        session.rawTranscript = QStringLiteral("We ship on Friday. Ann sends the plan.");
        session.durationSeconds = 95;
        session.recordedAt = QDateTime(QDate(2026, 12, 1), QTime(9, 30), Qt::UTC);
    }
    WindowOwner(const WindowOwner&) = delete;
    WindowOwner& operator=(const WindowOwner&) = delete;
    // The case's windows still waiting for deletion go while what they use is here, and the
    // runs they cancelled end.
    ~WindowOwner() {
        // Deferred deletions need this explicit request, as a plain sendPostedEvents does not
        // deliver them outside the event loop. They go first because deleting a window may cancel
        // runs, and each cancellation queues a call that the second line delivers.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::sendPostedEvents();
    }

    // The session is copied now, while formats are read through a callback each time the view
    // asks, so later changes to formats can still be seen. The window input is shared with the
    // view.
    std::unique_ptr<SessionResultPreviewView> make() {
        SessionResultPreviewView::Inputs in;
        in.session = session;
        in.summarize = runs.summarize();
        in.meetingSummaryReadiness = readiness.readiness();
        in.onSpeakerNames = [this](const std::optional<QMap<QString, QString>>& m) { names << m; };
        in.windowInput = windowInput;
        in.onAction = [this](MeetingResultAction a, const QString& attendees, const MeetingSummary& s, Format f) {
            actions.append({a, attendees, s, f});
        };
        SessionResultPreviewView::Services services;
        services.settings = &settings;
        services.formats = [this] { return formats; };
        services.announcer = &announcer;
        services.clock = clock.clock();
        services.settingsAccess.settings = &settings;
        // Records the tab stored at the moment of the request, so the list shows whether the tab
        // was chosen before or after asking, and where opening and activating fall in the
        // sequence.
        services.settingsAccess.announceSettingsRequest = [this] {
            settingsSteps << QStringLiteral("requested:") + settingsTabTypeRawValue(settings.lastSettingsTab());
        };
        services.settingsAccess.openSettings = [this] { settingsSteps << QStringLiteral("open"); };
        services.settingsAccess.activate = [this] { settingsSteps << QStringLiteral("activate"); };
        return std::make_unique<SessionResultPreviewView>(std::move(in), std::move(services));
    }

    QStringList announced() const {
        QStringList texts;
        for (const auto& a : announcer.announcements) texts << a.text;
        return texts;
    }
};

}  // namespace mb::test
