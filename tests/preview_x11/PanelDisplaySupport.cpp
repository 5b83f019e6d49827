/*
 * Puts a text field and a result preview controller on the X display, so that a test can open a
 * preview and see where the keyboard goes. The constructor shows the field and waits for it to
 * take the focus; open() then starts a coroutine that writes the outcome into a shared slot. Tests
 * call panelReady() before sending keys or clicks, then watch the slot fill.
 */
#include "PanelDisplaySupport.h"

#include "platform/windows/FrontmostApplication.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstring>

namespace mb::test {

PanelOnDisplay::PanelOnDisplay() {
    // The desktop's clipboard: the panel's own, as in the program.
    controller.services = {&world.settings, world.library.get(), nullptr, &world.announcer};
    field.setWindowTitle(QStringLiteral("Dictated into"));
    field.resize(400, 40);
    field.move(40, 600);
    field.show();
    field.activateWindow();
    field.setFocus();
    waitFor([this] { return QGuiApplication::focusWindow() == field.windowHandle() && fieldIsInFront(); });
}

// Dismissing here, in the destructor body, ends an open preview while the field, the world and the
// controller still exist.
PanelOnDisplay::~PanelOnDisplay() {
    controller.dismiss();
    settleFor(300);
}

// The slot stays empty until showPreview finishes. The lambda captures nothing and takes the text
// and slot by value, so the coroutine frame owns what it needs after this call returns; the
// controller is held by reference and must outlive the task.
std::shared_ptr<std::optional<PanelOnDisplay::Outcome>> PanelOnDisplay::open(const QString& text) {
    auto slot = std::make_shared<std::optional<Outcome>>();
    tasks.push_back([](ResultPreviewController& c, QString t, std::shared_ptr<std::optional<Outcome>> s) -> QCoro::Task<> {
        *s = co_await c.showPreview(t, QStringLiteral("Whisper"), t, {});
    }(controller, text, slot));
    return slot;
}

// Qt's focus and the X front window must both name the panel, at full opacity. The comma
// expression adds 100 ms after success and is skipped on a timeout, which returns false.
bool PanelOnDisplay::panelReady() {
    return waitFor([this] {
        QWidget* panel = controller.panel();
        return panel && QGuiApplication::focusWindow() == panel->windowHandle() && panel->windowOpacity() == 1.0 &&
               FrontmostApplication::frontWindowID() == quint32(panel->winId());
    }) && (settleFor(100), true);
}

ResultPreviewView* PanelOnDisplay::view() const {
    return controller.panel() ? controller.panel()->findChild<ResultPreviewView*>() : nullptr;
}

QPoint PanelOnDisplay::centreOf(const QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }

bool PanelOnDisplay::fieldIsInFront() const {
    return FrontmostApplication::frontWindowID() == quint32(field.winId());
}

void PanelOnDisplay::askToClose(QWidget* window) {
    xcb_connection_t* c = xcb_connect(PrivateDisplay::name().toLocal8Bit().constData(), nullptr);
    if (!c || xcb_connection_has_error(c)) return;
    auto atom = [c](const char* name) {
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : XCB_NONE;
        free(r);
        return a;
    };
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(window->winId());
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(c);
    xcb_disconnect(c);
}

}  // namespace mb::test
