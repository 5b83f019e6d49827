#pragma once

#include <QCoroTask>

#include <functional>

namespace mb {

// What the menu asks of the central controller, as closures the application object sets
// (each holding the controller weakly). An empty closure is a controller that is gone:
// the row that needs it does nothing.
struct MenuCommands {
    // Whether this build can record sessions at all; until it can, the session button
    // stays in its unavailable state.
    std::function<bool()> sessionCaptureAvailable;
    std::function<QCoro::Task<void>()> sessionButtonPressed;
    std::function<QCoro::Task<void>()> stopSession;
    // Turns the running dictation into a session: opens the recording notice when the user
    // never acknowledged it, else promotes. Finishes when the request has been handled.
    std::function<QCoro::Task<void>()> promoteToMeeting;
    std::function<QCoro::Task<void>()> recordingNoticeAccepted;
    std::function<void()> restoreModeBeforeNotice;
    // The quit request; the quit gate decides whether and when the program ends.
    std::function<void()> quit;
};

}  // namespace mb
