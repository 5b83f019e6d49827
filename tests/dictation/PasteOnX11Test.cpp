// The injector against a real X display: XTest types Ctrl+V into a focused text field of a
// real window, and the clipboard owned before by another program comes back afterwards.
#include "dictation/TextInjector.h"

#include "platform/clipboard/SystemPasteboard.h"
#include "platform/xsupport/X11TestSupport.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

struct PasteOnX11 : ::testing::Test {
    QLineEdit field;

    void SetUp() override {
        if (!onX11()) GTEST_SKIP() << "needs an X display: DISPLAY is unset or unreachable (scripts/test starts Xvfb)";
        if (!hasProgram(QStringLiteral("xclip"))) GTEST_SKIP() << "needs xclip (scripts/install-deps)";
        TextInjector::resetEnvironment();
        // The test binary counts as a test host; here the real keys are the point.
        TextInjector::environment().isTestHost = [] { return false; };
        field.resize(300, 40);
        ASSERT_TRUE(showFocused(field));
    }
    void TearDown() override { TextInjector::resetEnvironment(); }

    static std::optional<QByteArray> clipboardAs(const char* type) {
        return runProgram(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                                    QStringLiteral("-t"), QString::fromLatin1(type), QStringLiteral("-o")});
    }
};

QByteArray png() {
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::magenta);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

}  // namespace

TEST_F(PasteOnX11, TextLandsInTheFocusedFieldAndAnImageOnTheClipboardComesBack) {
    const QByteArray image = png();
    ASSERT_TRUE(runProgram(QStringLiteral("xclip"),
                           {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                            QStringLiteral("image/png"), QStringLiteral("-i")},
                           image));
    ASSERT_TRUE(waitUntil([] { return TextInjector::environment().pasteboard().itemTypes().size() == 1; }));

    TextInjector::inject(QStringLiteral("Hello from the dictation"), true);
    ASSERT_TRUE(waitUntil([&] { return field.text() == QLatin1String("Hello from the dictation"); }))
        << "field: " << field.text().toStdString();
    ASSERT_TRUE(waitUntil([] { return !TextInjector::sequence().pending; }, 4000)) << "the restore ends";
    EXPECT_EQ(clipboardAs("image/png"), image) << "another program reads the image again";
}

TEST_F(PasteOnX11, ARestoredSecretKeepsItsPasswordManagerHint) {
    SystemPasteboard& pasteboard = static_cast<SystemPasteboard&>(TextInjector::environment().pasteboard());
    pasteboard.replaceWithItems({PasteboardItem{{QStringLiteral("text/plain"), QByteArrayLiteral("hunter2")},
                                                {QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret")}}});
    TextInjector::inject(QStringLiteral("typed words"), true);
    ASSERT_TRUE(waitUntil([&] { return field.text() == QLatin1String("typed words"); }));
    ASSERT_TRUE(waitUntil([] { return !TextInjector::sequence().pending; }, 4000));
    EXPECT_EQ(clipboardAs("text/plain"), QByteArrayLiteral("hunter2"));
    EXPECT_EQ(clipboardAs("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
}
