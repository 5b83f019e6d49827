/*
 * Asks for the focus and, as a separate step, polls until the window has it: true from activate()
 * says only that the request was issued.
 */
#include "platform/windows/WindowActivation.h"

#include "platform/windows/FrontmostApplication.h"
#include "platform/windows/WindowManagerRequests.h"
#include "platform/x11/X11Connection.h"

#include <QDeadlineTimer>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <algorithm>

namespace mb::WindowActivation {

bool activate(quint32 window) {
    X11Connection* x = X11Connection::shared();
    if (!x || window == 0) return false;
    xcb_connection_t* c = x->raw();
    if (WindowManagerRequests::windowManagerRuns(*x)) {
        // Source 2, a pager, stands for the user.
        WindowManagerRequests::send(*x, window, "_NET_ACTIVE_WINDOW", {2, XCB_CURRENT_TIME});
    } else {
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
    }
    xcb_flush(c);
    return true;
}

QCoro::Task<bool> untilActive(quint32 window, std::chrono::milliseconds bound, std::chrono::milliseconds poll) {
    const QDeadlineTimer deadline(bound);
    for (;;) {
        // The look comes before the deadline test, so there is one last look after the time is up.
        // With a bound of 50 ms and a poll of 20 ms the looks fall at about 0, 20, 40 and 50 ms.
        if (FrontmostApplication::frontWindowID() == window) co_return true;
        if (deadline.hasExpired()) co_return false;
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(std::min(poll, std::chrono::milliseconds(deadline.remainingTime())));
        co_await timer;
    }
}

}  // namespace mb::WindowActivation
