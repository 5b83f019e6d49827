#include "dictation/TextInjector.h"
#include "support/TestSupport.h"
#include "platform/desktop/DesktopLayer.h"
#include "platform/keys/AccessibilityTrust.h"
#include "platform/keys/WaylandTyping.h"
#include "platform/waylandsupport/HeadlessCompositor.h"
#include "platform/windows/FrontmostApplication.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

const QString helper = mb::test::buildPath(u"/bin/mb-wayland-test-client");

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

// The program's own layer as it runs in a Wayland session, on one sway for the whole suite:
// our clipboard through data-control, the focused app from the foreign-toplevel list, the
// chord through the virtual keyboard, into windows of Qt's Wayland platform.
class WaylandSession : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sway = HeadlessCompositor::start(HeadlessCompositor::Kind::sway, &whyNot).release();
        if (!sway) return;
        qputenv("WAYLAND_DISPLAY", sway->socketPath().toLocal8Bit());
        qputenv(DesktopLayers::forceVariable, "wayland");
    }
    static void TearDownTestSuite() {
        delete sway;
        sway = nullptr;
    }
    void SetUp() override {
        if (!sway) GTEST_SKIP() << whyNot.toStdString();
        if (QStandardPaths::findExecutable(QStringLiteral("wl-copy")).isEmpty())
            GTEST_SKIP() << "needs wl-clipboard (scripts/install-deps)";
        env = sway->clientEnvironment();
        TextInjector::resetEnvironment();
        TextInjector::environment().isTestHost = [] { return false; };
        TextInjector::environment().showNotice = [this](const QString& text) { notices << text; };
    }
    void TearDown() override {
        TextInjector::resetEnvironment();
        if (owner) {
            owner->kill();
            owner->waitForFinished(2000);
        }
    }

    // A field of this app id in front, as the compositor reports it.
    std::unique_ptr<Field> focusedField(const QString& appId) {
        auto field = std::make_unique<Field>(env, appId);
        EXPECT_TRUE(waitFor([&] { return field->said(QStringLiteral("ready")); }, 15000)) << "the field window is up";
        EXPECT_TRUE(waitFor([&] { return FrontmostApplication::windowClasses() == QStringList{appId}; }))
            << "the compositor reports the field's app id as focused";
        return field;
    }
    // The user's copy, held by a program that answers reads at once (wl-copy starts a
    // process for each, which can outlast the injector's bound for reading it).
    void ownClipboard(const QByteArray& text) {
        QFile copy(files.filePath(QStringLiteral("copy")));
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
        copy.write(text);
        copy.close();
        owner = std::make_unique<QProcess>();
        owner->setProcessEnvironment(env);
        owner->start(helper, {QStringLiteral("offer"), QStringLiteral("text/plain;charset=utf-8=") + copy.fileName()});
        ASSERT_TRUE(waitFor([&] { return owner->canReadLine(); }, 10000)) << "the clipboard owner is up";
    }
    // The window is active before its wl_keyboard for the seat's new keyboard is set up; in
    // the program the keyboard is made when the hot keys arm, long before a paste.
    static void settleKeyboard() { waitFor([] { return false; }, 500); }
    std::optional<QByteArray> clipboard() {
        return runServing(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline")}, env);
    }

    static inline HeadlessCompositor* sway = nullptr;
    static inline QString whyNot;
    QProcessEnvironment env;
    QStringList notices;
    QTemporaryDir files;
    std::unique_ptr<QProcess> owner;
};

TEST_F(WaylandSession, ADictationLandsInTheFocusedQtWindowAndTheClipboardComesBack) {
    ownClipboard("the user's copy");
    const auto field = focusedField(QStringLiteral("org.murmurbridge.PasteTarget"));

    WaylandTyping::prepare();  // as the hot keys arm
    EXPECT_EQ(WaylandTyping::backend(), WaylandTyping::Backend::virtualKeyboard);
    ASSERT_TRUE(waitFor([&] { return field->said(QStringLiteral("active")); })) << "the seat's new keyboard reaches the field";
    settleKeyboard();
    EXPECT_TRUE(AccessibilityTrust::canPostKeys());
    TextInjector::targetProcessID = FrontmostApplication::processID();  // as the Talk stop records it
    ASSERT_TRUE(TextInjector::targetProcessID.has_value());

    TextInjector::inject(QStringLiteral("hello from the dictation"), true);
    EXPECT_TRUE(waitFor([&] { return field->said(QStringLiteral("text:hello from the dictation")); }, 5000))
        << field->lines.join(u'|').toStdString();
    ASSERT_TRUE(waitFor([] { return !TextInjector::sequence().pending.has_value(); }, 10000));
    EXPECT_EQ(clipboard(), QByteArray("the user's copy"));
    EXPECT_TRUE(notices.isEmpty()) << notices.join(u'|').toStdString();
}

// A terminal's app id picks its chord. The test window does not paste on that chord, so
// nothing reads the dictation: it stays on the clipboard and the notice names the chord.
TEST_F(WaylandSession, ATerminalAppIdGetsItsChordAndAnUnreadDictationStays) {
    ownClipboard("the user's copy");
    const auto field = focusedField(QStringLiteral("foot"));
    WaylandTyping::prepare();
    ASSERT_TRUE(waitFor([&] { return field->said(QStringLiteral("active")); }));
    settleKeyboard();

    TextInjector::inject(QStringLiteral("a dictation for the terminal"), true);
    ASSERT_TRUE(waitFor([] { return !TextInjector::sequence().pending.has_value(); }, 10000));
    EXPECT_EQ(clipboard(), QByteArray("a dictation for the terminal"));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].contains(QStringLiteral("Ctrl+Shift+V"))) << notices[0].toStdString();
}
