/*
 * Runs the Wayland clipboard class, and the text injector on top of it, against a private headless
 * sway, with wl-copy, wl-paste and the helper client as the other programs. The fixture gives each
 * test a fresh compositor, connection and pasteboard, and skips when sway or the tools are absent.
 * A test changes a selection from one side and looks at it from the other; changeCount() shows
 * that a clipboard event has arrived, contentReadCount() that another program has read ours. Waits
 * go through waitFor, which keeps the Qt event loop turning, since selection events and the
 * injector's later steps arrive while a test waits.
 */
#include "dictation/TextInjector.h"
#include "support/TestSupport.h"
#include "platform/clipboard/WaylandPasteboard.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/waylandsupport/HeadlessCompositor.h"

#include <QBuffer>
#include <QImage>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

// The tests compare these bytes exactly, so a clipboard round trip that encoded the image anew
// would fail even if the picture looked the same.
QByteArray pngOf(QColor color) {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

const QString helper = mb::test::buildPath(u"/bin/mb-wayland-test-client");

// Our clipboard on a sway of the test's own, beside wl-copy and wl-paste as the other programs.
class SwayClipboard : public ::testing::Test {
protected:
    // A skip or a failed ASSERT in here keeps the test body from running, but TearDown still runs,
    // so it has to cope with a null pasteboard and connection.
    void SetUp() override {
        QString whyNot;
        sway = HeadlessCompositor::start(HeadlessCompositor::Kind::sway, &whyNot);
        if (!sway) GTEST_SKIP() << whyNot.toStdString();
        for (const char* tool : {"wl-copy", "wl-paste"})
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                GTEST_SKIP() << "needs wl-clipboard (scripts/install-deps)";
        env = sway->clientEnvironment();
        connection = WaylandConnection::open(sway->socketPath());
        ASSERT_TRUE(connection) << sway->log().toStdString();
        pasteboard = WaylandPasteboard::create(*connection);
        ASSERT_TRUE(pasteboard) << "sway offers wlroots' data-control";
        TextInjector::resetEnvironment();
    }
    void TearDown() override {
        // The injector's environment is global and useInjector fills it with lambdas that capture
        // this fixture, so it is reset before the members they use go away.
        TextInjector::resetEnvironment();
        for (auto& owner : owners) {
            owner->kill();
            owner->waitForFinished(2000);
        }
        // The pasteboard was created on the connection, so it goes first.
        pasteboard.reset();
        connection.reset();
    }

    // wl-copy leaves a copy of itself in the background serving the clipboard.
    void copyElsewhere(const QStringList& arguments, const QByteArray& input) {
        // Taken before wl-copy starts, so an event that arrives while runServing is still waiting
        // is not missed.
        const qint64 before = pasteboard->changeCount();
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(runServing(QStringLiteral("wl-copy"), arguments, env, input));
        ASSERT_TRUE(waitFor([&] { return pasteboard->changeCount() > before; })) << "the selection event arrives";
    }
    // Another program that answers reads at once owns the clipboard (or the primary
    // selection): the restore tests read it within the injector's time bound.
    void ownElsewhere(const PasteboardItem& item, bool primary = false) {
        QStringList arguments{QStringLiteral("offer")};
        if (primary) arguments << QStringLiteral("--primary");
        for (const PasteboardRepresentation& r : item) {
            // The counter runs on across calls, so a second owner in the same test gets files of
            // its own.
            const QString path = files.filePath(QString::number(++fileCount));
            // Closed, and so flushed, at the end of each turn, before the helper starts and reads
            // the files.
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(r.data);
            // The helper splits at the last equals sign, so "text/plain;charset=utf-8=/dir/1"
            // gives the type "text/plain;charset=utf-8" and the file "/dir/1". The path itself
            // must hold no equals sign.
            arguments << r.type + QLatin1Char('=') + path;
        }
        const qint64 before = pasteboard->changeCount();
        auto owner = std::make_unique<QProcess>();
        owner->setProcessEnvironment(env);
        owner->start(helper, arguments);
        QProcess* p = owner.get();
        // Stored before the first check on the process, so TearDown stops it even when that check
        // fails; p stays valid because only the ownership moves.
        owners.push_back(std::move(owner));
        // The helper exits without a line when it cannot connect or open a file. Waiting for its
        // end too makes that fail at once, with its error output, and not after 10 s.
        ASSERT_TRUE(waitFor([&] { return p->canReadLine() || p->state() == QProcess::NotRunning; }, 10000));
        ASSERT_EQ(p->readLine().trimmed(), QByteArray("ready")) << p->readAllStandardError().toStdString();
        // The primary selection does not move changeCount(), so its arrival has to be seen as an
        // item where there was none.
        if (primary)
            ASSERT_TRUE(waitFor([&] { return pasteboard->primaryItem().has_value(); }));
        else
            ASSERT_TRUE(waitFor([&] { return pasteboard->changeCount() > before; }));
    }
    // Without --no-newline wl-paste may end text with a line break of its own, and the exact
    // comparisons would fail. A run that times out or crashes gives nullopt, which equals no
    // expected bytes.
    std::optional<QByteArray> pasteElsewhere(const QStringList& arguments = {}) {
        return runServing(QStringLiteral("wl-paste"), QStringList{QStringLiteral("--no-newline")} + arguments, env);
    }
    QStringList typesElsewhere() {
        return QString::fromUtf8(pasteElsewhere({QStringLiteral("--list-types")}).value_or(QByteArray()))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // The injector on this clipboard; the chord is "posted" by `paste`, which stands for
    // the window that receives it (or for one that does not).
    void useInjector(std::function<void()> paste, QStringList window = {}) {
        TextInjector::Environment& e = TextInjector::environment();
        e.isTestHost = [] { return false; };
        e.isAccessibilityTrusted = [] { return true; };
        e.frontmostProcessID = [] { return std::nullopt; };
        // The same object the tests look at, so the injector's writes and restores show in its
        // counts.
        e.pasteboard = [this]() -> PasteboardWriting& { return *pasteboard; };
        e.frontmostWindowClasses = [window] { return window; };
        e.showNotice = [this](const QString& text) { notices << text; };
        // Reports the chord as posted whether or not `paste` reads anything, and ignores which
        // chord was chosen: what the injector does next depends on the clipboard alone.
        e.postPasteChord = [paste = std::move(paste)](PasteChord, KeyCode) {
            paste();
            return true;
        };
    }
    bool restoreFinished() {
        // The injector goes on after inject() has returned, so the final clipboard is only worth
        // looking at once nothing is pending.
        return waitFor([] { return !TextInjector::sequence().pending.has_value(); }, 10000);
    }
    // A reader started at the paste, as the focused window would be; finishes on its own.
    void readLater(QStringList arguments = {}) {
        // Started without waiting, because this runs inside the injector's call to postPasteChord.
        // The process deletes itself when it finishes, and its QPointer in `readers` then turns
        // null.
        auto* reader = new QProcess();
        reader->setProcessEnvironment(env);
        QObject::connect(reader, &QProcess::finished, reader, &QObject::deleteLater);
        reader->start(QStringLiteral("wl-paste"), QStringList{QStringLiteral("--no-newline")} + arguments);
        readers << reader;
    }

    // Declared before the connection, the pasteboard and the owners, so it is destroyed after them
    // and the compositor outlives its clients.
    std::unique_ptr<HeadlessCompositor> sway;
    QProcessEnvironment env;
    std::unique_ptr<WaylandConnection> connection;
    std::unique_ptr<WaylandPasteboard> pasteboard;
    QStringList notices;
    QList<QPointer<QProcess>> readers;
    QTemporaryDir files;
    int fileCount = 0;
    std::vector<std::unique_ptr<QProcess>> owners;
};

}  // namespace

TEST_F(SwayClipboard, ReadsWhatAnotherProgramCopiedAndMovesTheCountOnEverySelection) {
    copyElsewhere({}, "first copy");
    EXPECT_EQ(pasteboard->string(), QStringLiteral("first copy"));
    const QList<QStringList> items = pasteboard->itemTypes();
    ASSERT_EQ(items.size(), 1);
    EXPECT_TRUE(items[0].contains(QStringLiteral("text/plain;charset=utf-8"))) << items[0].join(u' ').toStdString();

    const QByteArray png = pngOf(Qt::blue);
    copyElsewhere({QStringLiteral("--type"), QStringLiteral("image/png")}, png);
    EXPECT_EQ(pasteboard->itemTypes().value(0), QStringList{QStringLiteral("image/png")});
    EXPECT_EQ(pasteboard->data(0, QStringLiteral("image/png")), png);
    EXPECT_EQ(pasteboard->string(), std::nullopt) << "an image is no text";

    const qint64 clipboardCount = pasteboard->changeCount();
    ASSERT_TRUE(runServing(QStringLiteral("wl-copy"), {QStringLiteral("--primary")}, env, "selected"));
    // Polled by content, since no count moves for the primary selection.
    EXPECT_TRUE(waitFor([&] { return pasteboard->primaryString() == QStringLiteral("selected"); }));
    EXPECT_EQ(pasteboard->changeCount(), clipboardCount) << "the primary selection is not the clipboard";
    EXPECT_EQ(pasteboard->contentReadCount(), 0) << "reading others' content is no read of ours";
}

TEST_F(SwayClipboard, OffersItsTextAndCountsEveryReadByAnotherProgramButNotItsOwn) {
    pasteboard->replaceWithString(QStringLiteral("dictated words"));
    const qint64 afterWrite = pasteboard->changeCount();
    // Gives a late selection event the chance to arrive; if it moved the count now, our own write
    // would look like another program's copy.
    QCoreApplication::processEvents();
    EXPECT_EQ(pasteboard->changeCount(), afterWrite) << "the write's own selection event was counted before it returned";
    EXPECT_EQ(pasteboard->string(), QStringLiteral("dictated words"));
    EXPECT_EQ(pasteboard->itemTypes().value(0).value(0), QStringLiteral("text/plain;charset=utf-8"));
    EXPECT_EQ(pasteboard->contentReadCount(), 0) << "own looks never count";

    EXPECT_EQ(pasteElsewhere(), QByteArray("dictated words"));
    EXPECT_EQ(pasteboard->contentReadCount(), 1);

    pasteboard->offerAsPrimary(QStringLiteral("for the terminal"));
    EXPECT_EQ(pasteElsewhere({QStringLiteral("--primary")}), QByteArray("for the terminal"));
    EXPECT_EQ(pasteboard->contentReadCount(), 2) << "a read of the primary selection counts too";
    EXPECT_EQ(pasteboard->changeCount(), afterWrite) << "the primary selection is not the clipboard";

    copyElsewhere({}, "someone else");
    EXPECT_EQ(pasteboard->string(), QStringLiteral("someone else")) << "ours was replaced";
}

TEST_F(SwayClipboard, AReaderThatStopsReadingNeverBlocksAndIsGivenUp) {
    // 8 MiB is far more than a pipe holds; the reader's output goes to a program that never reads.
    pasteboard->replaceWithItems({{{QStringLiteral("application/octet-stream"), QByteArray(8 << 20, 'x')}}});
    // sleep never reads its input, so the pipes fill up after a small part of the 8 MiB and
    // wl-paste stops taking data, with most of the transfer still to come.
    QProcess stuck;
    QProcess reader;
    reader.setProcessEnvironment(env);
    reader.setStandardOutputProcess(&stuck);
    stuck.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    reader.start(QStringLiteral("wl-paste"), {QStringLiteral("--type"), QStringLiteral("application/octet-stream")});
    // The count moves when the read is asked for, not when it is complete, or it would stay at 0
    // here.
    ASSERT_TRUE(waitFor([&] { return pasteboard->contentReadCount() == 1; })) << "the read arrived";

    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    // Ten ticks of 20 ms take about 200 ms; a write that blocked on the full pipe would stop the
    // timer and the count with it.
    EXPECT_TRUE(waitFor([&] { return ticks >= 10; })) << "the event loop keeps running while the reader stalls";
    EXPECT_EQ(pasteboard->string(), std::nullopt);
    stuck.kill();
    reader.kill();
    stuck.waitForFinished();
    reader.waitForFinished();
}

TEST_F(SwayClipboard, AnImageComesBackAfterTheDictationWasRead) {
    const QByteArray png = pngOf(Qt::red);
    ownElsewhere({{QStringLiteral("image/png"), png}});
    // This read is what lets the restore go ahead; with no reader the dictation stays, as a later
    // test shows.
    useInjector([this] { readLater(); });

    TextInjector::inject(QStringLiteral("dictation"), true);
    ASSERT_TRUE(restoreFinished());
    // The whole list is compared, so a text type left over from the dictation would fail the test.
    EXPECT_EQ(typesElsewhere(), QStringList{QStringLiteral("image/png")});
    // The helper no longer owns the clipboard and quits once it is taken, so these bytes come from
    // what was saved before the dictation replaced them.
    EXPECT_EQ(pasteElsewhere({QStringLiteral("--type"), QStringLiteral("image/png")}), png);
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(SwayClipboard, TextWithThePasswordManagerHintComesBackWithTheHint) {
    // The hint is a type of its own beside the text, so a restore that saved only the string would
    // lose it.
    ownElsewhere({{QStringLiteral("text/plain;charset=utf-8"), "correct horse"},
                  {QStringLiteral("x-kde-passwordManagerHint"), "secret"}});
    useInjector([this] { readLater(); });

    TextInjector::inject(QStringLiteral("dictation"), true);
    ASSERT_TRUE(restoreFinished());
    EXPECT_TRUE(typesElsewhere().contains(QStringLiteral("x-kde-passwordManagerHint")));
    EXPECT_EQ(pasteElsewhere({QStringLiteral("--type"), QStringLiteral("x-kde-passwordManagerHint")}), QByteArray("secret"));
    EXPECT_EQ(pasteElsewhere(), QByteArray("correct horse"));
}

TEST_F(SwayClipboard, ADictationNothingReadStaysWithTheNotice) {
    ownElsewhere({{QStringLiteral("text/plain;charset=utf-8"), "the user's copy"}});
    // The chord counts as posted but nothing reads the clipboard.
    useInjector([] {});

    TextInjector::inject(QStringLiteral("unread dictation"), true);
    ASSERT_TRUE(restoreFinished());
    EXPECT_EQ(pasteElsewhere(), QByteArray("unread dictation"));
    ASSERT_EQ(notices.size(), 1);
    // No window class was given, so the notice names the ordinary chord.
    EXPECT_TRUE(notices[0].contains(QStringLiteral("Ctrl+V"))) << notices[0].toStdString();
}

TEST_F(SwayClipboard, ForAWindowThatPastesThePrimarySelectionBothSelectionsComeBack) {
    // The clipboard has to be taken first: the helper that owns the primary selection also quits
    // when the clipboard changes, so in the other order the selection would be gone before the
    // dictation starts.
    ownElsewhere({{QStringLiteral("text/plain;charset=utf-8"), "the user's copy"}});
    ownElsewhere({{QStringLiteral("text/plain;charset=utf-8"), "the user's selection"}}, true);
    // xterm pastes with Shift+Insert, which reads the primary selection.
    useInjector([this] { readLater({QStringLiteral("--primary")}); }, {QStringLiteral("xterm"), QStringLiteral("XTerm")});

    TextInjector::inject(QStringLiteral("dictation"), true);
    ASSERT_TRUE(restoreFinished());
    EXPECT_EQ(pasteElsewhere(), QByteArray("the user's copy"));
    EXPECT_EQ(pasteElsewhere({QStringLiteral("--primary")}), QByteArray("the user's selection"));
    EXPECT_TRUE(notices.isEmpty()) << notices.join(u'|').toStdString();
}
