#include "platform/clipboard/SystemPasteboard.h"
#include "platform/clipboard/fakes/InMemoryPasteboard.h"
#include "platform/xsupport/X11TestSupport.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

QByteArray pngOf(QColor color) {
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Another program owns the clipboard: xclip keeps serving it from the background.
bool ownClipboardElsewhere(const char* type, const QByteArray& data) {
    return runProgram(QStringLiteral("xclip"),
                      {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                       QString::fromLatin1(type), QStringLiteral("-i")},
                      data)
        .has_value();
}

std::optional<QByteArray> readElsewhere(const char* type) {
    return runProgram(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                                QStringLiteral("-t"), QString::fromLatin1(type), QStringLiteral("-o")});
}

#define MB_REQUIRE_XCLIP()                                                                  \
    do {                                                                                    \
        MB_REQUIRE_X11();                                                                   \
        if (!hasProgram(QStringLiteral("xclip"))) GTEST_SKIP() << "needs xclip (scripts/install-deps)"; \
    } while (0)

}  // namespace

TEST(SystemPasteboard, ReadsWhatAnotherProgramOffersAndCountsItsWrites) {
    MB_REQUIRE_XCLIP();
    SystemPasteboard pasteboard;
    const QByteArray png = pngOf(Qt::red);
    const qint64 before = pasteboard.changeCount();
    ASSERT_TRUE(ownClipboardElsewhere("image/png", png));
    ASSERT_TRUE(waitUntil([&] { return pasteboard.changeCount() > before; })) << "a foreign write moves the count";

    const QList<QStringList> items = pasteboard.itemTypes();
    ASSERT_EQ(items.size(), 1);
    ASSERT_TRUE(items[0].contains(QStringLiteral("image/png"))) << items[0].join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(pasteboard.data(0, QStringLiteral("image/png")), png);
    EXPECT_FALSE(pasteboard.string().has_value());
}

TEST(SystemPasteboard, WritesEveryFormatSoOtherProgramsReadThemBack) {
    MB_REQUIRE_XCLIP();
    SystemPasteboard pasteboard;
    const QByteArray png = pngOf(Qt::blue);
    const qint64 before = pasteboard.changeCount();
    pasteboard.replaceWithItems({PasteboardItem{{QStringLiteral("text/plain"), QByteArrayLiteral("secret")},
                                                {QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret")},
                                                {QStringLiteral("image/png"), png}}});
    EXPECT_GT(pasteboard.changeCount(), before);
    EXPECT_EQ(pasteboard.string(), QStringLiteral("secret"));

    const auto targets = readElsewhere("TARGETS");
    ASSERT_TRUE(targets.has_value());
    EXPECT_TRUE(targets->contains("x-kde-passwordManagerHint")) << targets->toStdString();
    EXPECT_EQ(readElsewhere("image/png"), png);
    EXPECT_EQ(readElsewhere("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
}

TEST(SystemPasteboard, ReadsAnImageOfThisProgramAsPng) {
    MB_REQUIRE_X11();
    SystemPasteboard pasteboard;
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::green);
    QGuiApplication::clipboard()->setImage(image);
    const QList<QStringList> items = pasteboard.itemTypes();
    ASSERT_EQ(items.size(), 1);
    ASSERT_TRUE(items[0].contains(QStringLiteral("image/png")));
    const auto png = pasteboard.data(0, QStringLiteral("image/png"));
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(QImage::fromData(*png).convertToFormat(QImage::Format_RGB32), image);
}

TEST(InMemoryPasteboard, KeepsItemsInOrderAndCountsWrites) {
    InMemoryPasteboard p;
    EXPECT_TRUE(p.itemTypes().isEmpty());
    p.replaceWithString(QStringLiteral("one"));
    p.replaceWithItems({PasteboardItem{{QStringLiteral("text/html"), "<b>a</b>"}},
                        PasteboardItem{{QStringLiteral("text/plain"), "b"}}});
    EXPECT_EQ(p.changeCount(), 2);
    EXPECT_EQ(p.itemTypes(), (QList<QStringList>{{QStringLiteral("text/html")}, {QStringLiteral("text/plain")}}));
    EXPECT_EQ(p.string(), QStringLiteral("b"));
    EXPECT_FALSE(p.data(2, QStringLiteral("text/plain")).has_value());
}
