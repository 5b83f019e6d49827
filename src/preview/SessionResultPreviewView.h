#pragma once

#include "core/MeetingSummary.h"
#include "core/OutputFormat.h"
#include "preview/ResultPreviewController.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>

namespace mb {

// The session result window's view, as far as it exists yet: the pick of the notes format,
// and a content that shows nothing of its own. Main thread only.
class SessionResultPreviewView {
public:
    // Notes of the session in a format; the session side never fails it.
    using Summarize = std::function<QCoro::Task<MeetingSummary>(OutputFormat format)>;

    // The wanted id when a format of the list has it, else "meeting" when one has that id,
    // else the first format's id; "meeting" for an empty list.
    static QString resolveFormatID(const QString& wanted, const QList<OutputFormat>& formats);

    // Until the window has its view: once the window is up it asks for notes in the format
    // and answers saveOnly with no attendees and those notes. A dismissal meanwhile answers
    // saveOnly with no attendees.
    static ResultPreviewController::SessionContentFactory notesOnlyContent(OutputFormat format, Summarize summarize);
};

}  // namespace mb
