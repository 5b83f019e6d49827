/*
 * Picks the format id for a session's notes and builds a window content that has no widget of its
 * own. The content factory sets the keep callback at once, then queues a zero timer; when that
 * fires, a coroutine awaits the notes and hands them to the session action.
 */
#include "preview/SessionResultPreviewView.h"

#include <QTimer>

#include <algorithm>
#include <memory>

namespace mb {

namespace {

// The parameters are taken by value so that the coroutine's frame owns them: the timer's lambda
// may be gone by the time the notes arrive.
QCoro::Task<void> answerWithNotes(OutputFormat format, SessionResultPreviewView::Summarize summarize,
                                  ResultPreviewController::SessionAction onAction) {
    const MeetingSummary notes = co_await summarize(format);
    onAction(MeetingResultAction::saveOnly, QString(), notes, format.engine);
}

}  // namespace

QString SessionResultPreviewView::resolveFormatID(const QString& wanted, const QList<OutputFormat>& formats) {
    const auto has = [&formats](const QString& id) {
        return std::any_of(formats.begin(), formats.end(), [&id](const OutputFormat& f) { return f.id == id; });
    };
    if (has(wanted)) return wanted;
    const QString meeting = QStringLiteral("meeting");
    // An empty list is settled here too, so first() below has an element to return.
    if (has(meeting) || formats.isEmpty()) return meeting;
    return formats.first().id;
}

ResultPreviewController::SessionContentFactory SessionResultPreviewView::notesOnlyContent(OutputFormat format,
                                                                                          Summarize summarize) {
    return [format = std::move(format), summarize = std::move(summarize)](
               std::shared_ptr<SessionWindowInput> windowInput,
               ResultPreviewController::SessionAction onAction) -> QWidget* {
        // Nobody can type attendees here: a dismissal saves the session without any.
        windowInput->keep = [] { return QString(); };
        // Asked once the window is up, so an answer that comes at once still reaches it.
        QTimer::singleShot(0, [format, summarize, onAction = std::move(onAction)] {
            if (summarize) answerWithNotes(format, summarize, onAction);
        });
        return nullptr;
    };
}

}  // namespace mb
