#include "PanelDisplaySupport.h"

#include "platform/windows/FrontmostApplication.h"

#include <QGuiApplication>
#include <QWindow>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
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

PanelOnDisplay::~PanelOnDisplay() {
    controller.dismiss();
    settleFor(300);
}

std::shared_ptr<std::optional<PanelOnDisplay::Outcome>> PanelOnDisplay::open(const QString& text) {
    auto slot = std::make_shared<std::optional<Outcome>>();
    tasks.push_back([](ResultPreviewController& c, QString t, std::shared_ptr<std::optional<Outcome>> s) -> QCoro::Task<> {
        const ResultPreviewController::Reprocess none;
        *s = co_await c.showPreview(t, QStringLiteral("Whisper"), t, none);
    }(controller, text, slot));
    return slot;
}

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

namespace {

// A connection of the test's own to the private display, for one question.
struct Display {
    Display() : c(xcb_connect(PrivateDisplay::name().toLocal8Bit().constData(), nullptr)) {}
    ~Display() {
        if (c) xcb_disconnect(c);
    }
    bool ok() const { return c && !xcb_connection_has_error(c); }
    xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }
    xcb_atom_t atom(const char* name) const {
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : XCB_NONE;
        free(r);
        return a;
    }
    // A property of 32-bit values.
    std::vector<quint32> values(xcb_window_t window, const char* property) const {
        std::vector<quint32> out;
        xcb_get_property_reply_t* r =
            xcb_get_property_reply(c, xcb_get_property(c, 0, window, atom(property), XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr);
        if (r && r->format == 32) {
            const auto* v = static_cast<const quint32*>(xcb_get_property_value(r));
            out.assign(v, v + xcb_get_property_value_length(r) / 4);
        }
        free(r);
        return out;
    }
    xcb_connection_t* c;
};

}  // namespace

std::vector<quint32> PanelOnDisplay::stackingOrder() {
    Display d;
    if (!d.ok()) return {};
    if (std::vector<quint32> managed = d.values(d.root(), "_NET_CLIENT_LIST_STACKING"); !managed.empty()) return managed;
    std::vector<quint32> order;
    if (xcb_query_tree_reply_t* tree = xcb_query_tree_reply(d.c, xcb_query_tree(d.c, d.root()), nullptr)) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        order.assign(children, children + xcb_query_tree_children_length(tree));
        free(tree);
    }
    return order;
}

std::optional<int> PanelOnDisplay::placesAbove(const QWidget* upper, const QWidget* lower) {
    const std::vector<quint32> order = stackingOrder();
    const auto u = std::find(order.begin(), order.end(), quint32(upper->winId()));
    const auto l = std::find(order.begin(), order.end(), quint32(lower->winId()));
    if (u == order.end() || l == order.end()) return std::nullopt;
    return int(u - l);
}

bool PanelOnDisplay::keptAbove(const QWidget* window) {
    Display d;
    if (!d.ok()) return false;
    const std::vector<quint32> state = d.values(xcb_window_t(window->winId()), "_NET_WM_STATE");
    return std::find(state.begin(), state.end(), d.atom("_NET_WM_STATE_ABOVE")) != state.end();
}

void PanelOnDisplay::askToClose(QWidget* window) {
    Display d;
    if (!d.ok()) return;
    xcb_connection_t* c = d.c;
    auto atom = [&d](const char* name) { return d.atom(name); };
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(window->winId());
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    // A round trip before the connection goes: the X server drops what a client sent just
    // before it hung up (on a busy display, about one request in three).
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

void checkSettingsOrdering(bool managed) {
    using Phase = ResultPanelSettingsOrder::Phase;
    PanelOnDisplay p;
    auto answer = p.open(QStringLiteral("words"));
    ASSERT_TRUE(p.panelReady());
    QWidget* panel = p.controller.panel();
    const auto phase = [&] { return p.controller.settingsOrder() ? p.controller.settingsOrder()->phase : Phase::floating; };
    // Without a window manager the state is only a property nobody acts on.
    const auto keptAbove = [&](bool expected) { return !managed || PanelOnDisplay::keptAbove(panel) == expected; };
    EXPECT_TRUE(keptAbove(true));

    QWidget settings;
    settings.setWindowTitle(QStringLiteral("Settings"));
    // Over the panel, leaving its left part free to click.
    settings.setGeometry(panel->x() + 140, panel->y() - 40, 500, 400);
    // Where no window manager runs the panel stands directly below Settings; a window
    // manager may take the restack as a lowering (openbox does), below it all the same.
    const auto behindSettings = [&] {
        const std::optional<int> places = PanelOnDisplay::placesAbove(panel, &settings);
        return phase() == Phase::behindSettings && places && (managed ? *places < 0 : *places == -1) &&
               keptAbove(false);
    };
    const auto floating = [&] {
        return phase() == Phase::floating && PanelOnDisplay::placesAbove(panel, &settings) > 0 &&
               keptAbove(true);
    };

    // Settings is asked for, opens and takes the keyboard.
    p.controller.settingsRequested();
    EXPECT_EQ(phase(), Phase::awaitingSettings);
    settings.show();
    settings.raise();
    settings.activateWindow();
    ASSERT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == settings.windowHandle(); }));
    EXPECT_TRUE(waitFor(behindSettings)) << "phase " << int(phase()) << " places above Settings "
                                          << PanelOnDisplay::placesAbove(panel, &settings).value_or(99);

    // A click on the panel floats it again.
    clickAt(panel->mapToGlobal(QPoint(40, panel->height() / 2)));
    ASSERT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == panel->windowHandle(); }));
    EXPECT_TRUE(waitFor(floating)) << "phase " << int(phase()) << " places above Settings "
                                   << PanelOnDisplay::placesAbove(panel, &settings).value_or(99);
    if (managed) {
        // Floating holds: Settings raised again without a request stays under the panel.
        settings.raise();
        settings.activateWindow();
        ASSERT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == settings.windowHandle(); }));
        settleFor(200);
        EXPECT_TRUE(floating());
    }

    // Asked for again, Settings only gets the keyboard: the panel goes behind it all the same.
    p.controller.settingsRequested();
    panel->activateWindow();
    ASSERT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == panel->windowHandle(); }));
    settings.activateWindow();
    ASSERT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == settings.windowHandle(); }));
    EXPECT_TRUE(waitFor(behindSettings)) << "phase " << int(phase()) << " places above Settings "
                                          << PanelOnDisplay::placesAbove(panel, &settings).value_or(99);

    // Settings closes: the panel floats, on top of everything.
    settings.close();
    EXPECT_TRUE(waitFor([&] {
        const std::vector<quint32> order = PanelOnDisplay::stackingOrder();
        return phase() == Phase::floating && !order.empty() && order.back() == quint32(panel->winId()) &&
               keptAbove(true);
    })) << "phase " << int(phase());
    p.controller.dismiss();
    ASSERT_TRUE(waitFor([&] { return answer->has_value(); }));
}

}  // namespace mb::test
