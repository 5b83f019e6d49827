// The result panel with openbox managing the display: floating is the window manager's
// keep-above state, and stepping behind Settings a restack it makes.
#include "PanelDisplaySupport.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

using namespace mb;
using namespace mb::test;

namespace {

// Whether an EWMH window manager has said it runs.
bool windowManagerRuns() {
    xcb_connection_t* c = xcb_connect(PrivateDisplay::name().toLocal8Bit().constData(), nullptr);
    if (!c || xcb_connection_has_error(c)) return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const char* name = "_NET_SUPPORTING_WM_CHECK";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    bool runs = false;
    if (atom) {
        xcb_get_property_reply_t* r =
            xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
        runs = r && xcb_get_property_value_length(r) == 4;
        free(r);
        free(atom);
    }
    xcb_disconnect(c);
    return runs;
}

}  // namespace

TEST(ResultPanelUnderWindowManager, StepsBehindSettingsAndFloatsAgain) {
    MB_REQUIRE_PRIVATE_DISPLAY();
    if (!hasProgram(QStringLiteral("openbox"))) GTEST_SKIP() << "needs openbox (scripts/install-deps)";
    Helper openbox(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    ASSERT_TRUE(waitFor(windowManagerRuns, 10000)) << openbox.process().readAll().toStdString();
    checkSettingsOrdering(true);
}
