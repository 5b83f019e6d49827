#include "dictation/TextInjector.h"
#include "platform/desktop/DesktopLayer.h"
#include "platform/keys/AccessibilityTrust.h"
#include "platform/keys/WaylandTyping.h"
#include "platform/waylandsupport/HeadlessCompositor.h"
#include "platform/windows/FrontmostApplication.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

const QString helper = QStringLiteral(MB_BINARY_DIR "/bin/mb-wayland-test-client");

// A text field of another program, focused on the compositor, reporting what it receives.
class Field {
public:
    Field(const QProcessEnvironment& env, const QString& appId) {
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [this] {
            while (process.canReadLine()) lines << QString::fromUtf8(process.readLine()).trimmed();
        });
        process.start(helper, {QStringLiteral("field"), appId});
    }
    ~Field() {
        process.kill();
        process.waitForFinished(2000);
    }
    bool said(const QString& line) const { return lines.contains(line); }

    QProcess process;
    QStringList lines;
};

}  // namespace

// The program's own layer as it runs in a Wayland session: our clipboard through data-control,
// the focused app from the foreign-toplevel list, the chord through the virtual keyboard,
// into a window of Qt's Wayland platform; and the user's clipboard comes back.
TEST(WaylandPasteEndToEnd, ADictationLandsInTheFocusedQtWindowAndTheClipboardComesBack) {
    MB_REQUIRE_COMPOSITOR(sway, HeadlessCompositor::Kind::sway);
    if (QStandardPaths::findExecutable(QStringLiteral("wl-copy")).isEmpty())
        GTEST_SKIP() << "needs wl-clipboard (scripts/install-deps)";
    const QProcessEnvironment env = sway->clientEnvironment();
    qputenv("WAYLAND_DISPLAY", sway->socketPath().toLocal8Bit());
    qputenv(DesktopLayers::forceVariable, "wayland");

    ASSERT_TRUE(runServing(QStringLiteral("wl-copy"), {}, env, "the user's copy"));
    const QString appId = QStringLiteral("org.murmurbridge.PasteTarget");
    Field field(env, appId);
    ASSERT_TRUE(waitFor([&] { return field.said(QStringLiteral("ready")); }, 15000)) << "the field window is up";
    ASSERT_TRUE(waitFor([&] { return FrontmostApplication::windowClasses() == QStringList{appId}; }))
        << "the compositor reports the field's app id as focused";

    WaylandTyping::prepare();  // as the hot keys arm
    EXPECT_EQ(WaylandTyping::backend(), WaylandTyping::Backend::virtualKeyboard);
    EXPECT_TRUE(AccessibilityTrust::canPostKeys());

    TextInjector::resetEnvironment();
    TextInjector::environment().isTestHost = [] { return false; };
    QStringList notices;
    TextInjector::environment().showNotice = [&](const QString& text) { notices << text; };
    TextInjector::targetProcessID = FrontmostApplication::processID();  // as the Talk stop records it
    ASSERT_TRUE(TextInjector::targetProcessID.has_value());

    TextInjector::inject(QStringLiteral("hello from the dictation"), true);
    EXPECT_TRUE(waitFor([&] { return field.said(QStringLiteral("text:hello from the dictation")); }, 5000))
        << field.lines.join(u'|').toStdString();
    ASSERT_TRUE(waitFor([] { return !TextInjector::sequence().pending.has_value(); }, 10000));
    EXPECT_EQ(runServing(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline")}, env), QByteArray("the user's copy"));
    EXPECT_TRUE(notices.isEmpty()) << notices.join(u'|').toStdString();
}
