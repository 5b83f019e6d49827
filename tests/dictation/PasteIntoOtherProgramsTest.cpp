// The injector against real programs on the X display: a terminal that pastes with
// Shift+Insert from the primary selection, a GTK entry, and a window that reads nothing.
#include "dictation/TextInjector.h"

#include "platform/clipboard/SystemPasteboard.h"
#include "platform/windows/FrontmostApplication.h"
#include "platform/x11/X11Connection.h"
#include "platform/xsupport/X11TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

constexpr KeyCode returnKey = 36;

// A mapped top-level window of that WM_CLASS class name.
xcb_window_t findWindow(const QString& className) {
    X11Connection* x = X11Connection::shared();
    xcb_window_t found = XCB_NONE;
    waitUntil([&] {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(x->raw(), xcb_query_tree(x->raw(), x->root()), nullptr);
        if (!tree) return false;
        const xcb_window_t* kids = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && found == XCB_NONE; ++i) {
            xcb_get_window_attributes_reply_t* a =
                xcb_get_window_attributes_reply(x->raw(), xcb_get_window_attributes(x->raw(), kids[i]), nullptr);
            const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
            free(a);
            if (viewable && FrontmostApplication::windowClassesOf(kids[i]).contains(className)) found = kids[i];
        }
        free(tree);
        return found != XCB_NONE;
    }, 15000);
    return found;
}

void focus(xcb_window_t w) {
    X11Connection* x = X11Connection::shared();
    xcb_set_input_focus(x->raw(), XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
    x->sync();
    settle(300);
}

struct PasteIntoPrograms : ::testing::Test {
    QTemporaryDir dir;
    QProcess program;
    QStringList notices;

    void SetUp() override {
        if (!onX11()) GTEST_SKIP() << "needs an X display: DISPLAY is unset or unreachable (scripts/test starts Xvfb)";
        TextInjector::resetEnvironment();
        TextInjector::environment().isTestHost = [] { return false; };
        TextInjector::environment().showNotice = [this](const QString& t) { notices << t; };
        // The user's clipboard before the dictation.
        TextInjector::environment().pasteboard().replaceWithString(QStringLiteral("the user's own copy"));
    }
    void TearDown() override {
        TextInjector::resetEnvironment();
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(3000);
        }
    }
    static QString clipboardText() { return TextInjector::environment().pasteboard().string().value_or(QString()); }
    static bool restoreEnded() { return waitUntil([] { return !TextInjector::sequence().pending; }, 5000); }
};

}  // namespace

TEST_F(PasteIntoPrograms, XtermPastesThePrimarySelectionWithShiftInsert) {
    if (!hasProgram(QStringLiteral("xterm"))) GTEST_SKIP() << "needs xterm (scripts/install-deps)";
    const QString out = dir.filePath(QStringLiteral("typed.txt"));
    program.start(QStringLiteral("xterm"), {QStringLiteral("-geometry"), QStringLiteral("80x10+0+0"), QStringLiteral("-e"),
                                            QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("cat > \"$0\""), out});
    const xcb_window_t w = findWindow(QStringLiteral("XTerm"));
    ASSERT_NE(w, XCB_NONE) << "xterm's window did not appear";
    focus(w);
    TextInjector::inject(QStringLiteral("dictated into a terminal"), true);
    ASSERT_TRUE(restoreEnded());
    strike(returnKey);  // the terminal hands cat the line
    ASSERT_TRUE(waitUntil([&] {
        QFile f(out);
        return f.open(QIODevice::ReadOnly) && f.readAll().contains("dictated into a terminal");
    }, 5000));
    EXPECT_EQ(clipboardText(), QStringLiteral("the user's own copy")) << "it was read, so the clipboard comes back";
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(PasteIntoPrograms, AGtkEntryPastesWithCtrlV) {
    if (!hasProgram(QStringLiteral("zenity"))) GTEST_SKIP() << "needs zenity (scripts/install-deps)";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral("zenity"), {QStringLiteral("--entry"), QStringLiteral("--text=Type")});
    const xcb_window_t w = findWindow(QStringLiteral("Zenity"));
    ASSERT_NE(w, XCB_NONE) << "zenity's window did not appear";
    focus(w);
    TextInjector::inject(QStringLiteral("dictated into GTK"), true);
    ASSERT_TRUE(restoreEnded());
    strike(returnKey);  // zenity prints the entry and ends
    ASSERT_TRUE(program.waitForFinished(5000));
    EXPECT_EQ(program.readAllStandardOutput().trimmed(), QByteArrayLiteral("dictated into GTK"));
    EXPECT_EQ(clipboardText(), QStringLiteral("the user's own copy"));
}

TEST_F(PasteIntoPrograms, AWindowThatReadsNothingLeavesTheDictationOnTheClipboard) {
    KeyRecordingWindow window;
    ASSERT_TRUE(showFocused(window));
    TextInjector::inject(QStringLiteral("nobody pasted this"), true);
    ASSERT_TRUE(restoreEnded());
    ASSERT_EQ(window.keys.empty(), false) << "the chord reached the window";
    EXPECT_EQ(clipboardText(), QStringLiteral("nobody pasted this"));
    EXPECT_EQ(notices, QStringList{QStringLiteral("Text is copied — paste with Ctrl+V")});
}
