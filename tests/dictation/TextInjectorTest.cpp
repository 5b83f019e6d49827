#include "dictation/TextInjector.h"
#include "platform/clipboard/fakes/InMemoryPasteboard.h"

#include "platform/keys/KeyboardLayoutData.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;
using namespace std::chrono_literals;
using Decision = TextInjector::RestoreDecision;

namespace {

const QString plain = QStringLiteral("text/plain");

PasteboardItem textItem(const QString& text) { return {{plain, text.toUtf8()}}; }

// Lists a type whose owner then gives no data; and, when asked, holds a primary selection
// whose owner lets it go once the clipboard changes hands.
class PasteboardWithDeadType : public InMemoryPasteboard {
public:
    std::optional<QByteArray> data(qsizetype item, const QString& type) const override {
        if (type == QLatin1String("application/x-dead")) return std::nullopt;
        return InMemoryPasteboard::data(item, type);
    }
    void replaceWithString(const QString& text) override {
        if (primaryLeavesWithTheClipboard) primary.reset();
        InMemoryPasteboard::replaceWithString(text);
    }
    bool primaryLeavesWithTheClipboard = false;
};

struct InjectorTest : ::testing::Test {
    PasteboardWithDeadType pasteboard;
    bool trusted = true;
    bool postSucceeds = true;
    std::optional<qint64> frontmost = 200;
    qint64 own = 100;
    std::vector<KeyCode> posted;
    std::vector<PasteChord> chords;
    QStringList windowClasses;
    bool pasteReads = true;  // the window in front reads the clipboard when the chord lands
    QStringList clipboardAtPaste;
    QStringList notices;
    int sleeps = 0;
    std::function<void(int)> onSleep;
    qint64 readClockMs = 0;
    qint64 readClockStepMs = 0;

    void SetUp() override {
        TextInjector::resetEnvironment();
        TextInjector::Environment& env = TextInjector::environment();
        env.isTestHost = [] { return false; };
        env.isAccessibilityTrusted = [this] { return trusted; };
        env.frontmostProcessID = [this] { return frontmost; };
        env.ownProcessID = [this] { return own; };
        env.pasteboard = [this]() -> PasteboardWriting& { return pasteboard; };
        env.makeKeyTranslator = [] { return std::optional<KeyTranslator>(); };
        env.frontmostWindowClasses = [this] { return windowClasses; };
        env.postPasteChord = [this](PasteChord c, KeyCode k) {
            posted.push_back(k);
            chords.push_back(c);
            if (pasteReads && pasteboard.contentReads) *pasteboard.contentReads += 1;
            clipboardAtPaste << pasteboard.string().value_or(QString());
            return postSucceeds;
        };
        env.showNotice = [this](const QString& t) { notices << t; };
        env.sleep = [this](std::chrono::milliseconds) -> QCoro::Task<bool> {
            ++sleeps;
            if (onSleep) onSleep(sleeps);
            co_return true;
        };
        env.monotonicNow = [this] {
            readClockMs += readClockStepMs;
            return std::chrono::steady_clock::time_point(std::chrono::milliseconds(readClockMs));
        };
    }
    void TearDown() override { TextInjector::resetEnvironment(); }

    QString clipboard() const { return pasteboard.string().value_or(QStringLiteral("<none>")); }
};

}  // namespace

TEST_F(InjectorTest, PastesAndPutsTheUsersClipboardBackAfterTheGraceWindow) {
    pasteboard.replaceWithItems({textItem(QStringLiteral("user")), {{QStringLiteral("image/png"), "PNG"}}});
    TextInjector::targetProcessID = 200;
    TextInjector::inject(QStringLiteral("hello"), true);
    EXPECT_EQ(posted, std::vector<KeyCode>{KeyCodes::v});
    EXPECT_EQ(clipboardAtPaste, QStringList{QStringLiteral("hello")});
    EXPECT_EQ(sleeps, 15) << "restored at the 16th test, after fifteen 0.1 s sleeps";
    EXPECT_EQ(pasteboard.items(), (QList<PasteboardItem>{textItem(QStringLiteral("user")),
                                                         {{QStringLiteral("image/png"), "PNG"}}}));
    EXPECT_FALSE(TextInjector::sequence().pending.has_value());
    EXPECT_FALSE(TextInjector::targetProcessID.has_value());
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(InjectorTest, AnotherProgramsCopyDuringTheGraceWindowStays) {
    pasteboard.replaceWithString(QStringLiteral("user"));
    onSleep = [this](int n) {
        if (n == 5) pasteboard.replaceWithString(QStringLiteral("copied meanwhile"));
    };
    TextInjector::inject(QStringLiteral("hello"), true);
    EXPECT_EQ(clipboard(), QStringLiteral("copied meanwhile"));
    EXPECT_EQ(sleeps, 5);
}

TEST_F(InjectorTest, TwoInjectionsInARowBringBackTheUsersContentsOnce) {
    pasteboard.replaceWithString(QStringLiteral("user"));
    LogCapture capture;
    onSleep = [this](int n) {
        if (n == 5) TextInjector::inject(QStringLiteral("second"), true);  // 0.5 s later
    };
    TextInjector::inject(QStringLiteral("first"), true);
    EXPECT_EQ(clipboardAtPaste, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    EXPECT_EQ(clipboard(), QStringLiteral("user"));
    const auto entries = capture.entries();
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const LogEntry& e) { return e.message.contains(QStringLiteral("skipping restore")); }),
              1)
        << "the first wait gives up to the second";
}

TEST_F(InjectorTest, CasesWithoutARestore) {
    struct Case {
        const char* name;
        bool trusted;
        bool checkTarget;
        std::optional<qint64> captured;
        std::optional<qint64> frontmost;
        bool emptyBefore;
        bool postSucceeds;
        int expectedPosts;
        QString expectedClipboard;
        QStringList expectedNotices;
    };
    const QString changed = QStringLiteral("Text copied — the app changed, paste with Ctrl+V");
    const QString copied = QStringLiteral("Text is copied — paste with Ctrl+V");
    const Case cases[] = {
        {"an empty clipboard before: nothing to put back", true, true, 200, 200, true, true, 1, "hello", {}},
        {"the application in front changed since the stop", true, true, 300, 200, false, true, 0, "hello", {changed}},
        {"no permission to post keys", false, true, 200, 200, false, true, 0, "hello", {copied}},
        {"the paste could not be posted: the text stays", true, true, 200, 200, false, false, 1, "hello", {copied}},
    };
    for (const Case& c : cases) {
        SetUp();
        trusted = c.trusted;
        frontmost = c.frontmost;
        postSucceeds = c.postSucceeds;
        if (!c.emptyBefore) pasteboard.replaceWithString(QStringLiteral("user"));
        TextInjector::targetProcessID = c.captured;
        TextInjector::inject(QStringLiteral("hello"), c.checkTarget);
        EXPECT_EQ(int(posted.size()), c.expectedPosts) << c.name;
        EXPECT_EQ(clipboard(), c.expectedClipboard) << c.name;
        EXPECT_EQ(notices, c.expectedNotices) << c.name;
        EXPECT_FALSE(TextInjector::targetProcessID.has_value()) << c.name;
        EXPECT_FALSE(TextInjector::sequence().pending.has_value()) << c.name;
        posted.clear();
        notices.clear();
        pasteboard = PasteboardWithDeadType();
    }
}

TEST_F(InjectorTest, TargetChecksThatStillPaste) {
    struct Case { const char* name; bool checkTarget; std::optional<qint64> captured; std::optional<qint64> frontmost; };
    const Case cases[] = {
        {"the result panel's paste does not check the target", false, 300, 200},
        {"this program in front never counts as a change", true, 300, 100},
        {"the program captured at the stop was this one", true, 100, 200},
        {"nothing in front", true, 300, std::nullopt},
        {"nothing captured", true, std::nullopt, 200},
    };
    for (const Case& c : cases) {
        posted.clear();
        frontmost = c.frontmost;
        TextInjector::targetProcessID = c.captured;
        TextInjector::inject(QStringLiteral("hello"), c.checkTarget);
        EXPECT_EQ(posted.size(), 1u) << c.name;
        EXPECT_FALSE(TextInjector::targetProcessID.has_value()) << c.name;
    }
}

TEST_F(InjectorTest, AnEmptyTextDoesNothing) {
    pasteboard.replaceWithString(QStringLiteral("user"));
    const qint64 count = pasteboard.changeCount();
    TextInjector::targetProcessID = 300;
    TextInjector::inject(QString(), true);
    EXPECT_EQ(pasteboard.changeCount(), count);
    EXPECT_TRUE(posted.empty());
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_EQ(TextInjector::targetProcessID, 300) << "kept for the next injection";
}

TEST_F(InjectorTest, ACopyForPastingByHandPostsNoKeysAndSaysSo) {
    pasteboard.replaceWithString(QStringLiteral("user"));
    TextInjector::targetProcessID = 300;
    TextInjector::copyForManualPaste(QStringLiteral("hello"));
    EXPECT_EQ(clipboard(), QStringLiteral("hello"));
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(notices, QStringList{QStringLiteral("Text copied — the app changed, paste with Ctrl+V")});
    EXPECT_EQ(TextInjector::targetProcessID, std::nullopt);
    // Nothing is restored later: the dictation is what the user pastes.
    EXPECT_FALSE(TextInjector::sequence().pending.has_value());
}

TEST_F(InjectorTest, UnderATestHostTheClipboardIsWrittenButNoKeysArePosted) {
    TextInjector::environment().isTestHost = [] { return true; };
    LogCapture capture;
    TextInjector::inject(QStringLiteral("hello"), true);
    EXPECT_EQ(clipboard(), QStringLiteral("hello"));
    EXPECT_TRUE(posted.empty());
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_TRUE(capture.contains(QStringLiteral("test host detected — skipping synthetic Ctrl+V")));
}

TEST_F(InjectorTest, PreviousContentsAreKeptUpTo50MiBInAll) {
    const qint64 half = TextInjector::largestPreviousContents / 2;
    struct Case { qint64 second; bool restored; };
    for (const Case c : {Case{half, true}, Case{half + 1, false}}) {
        SetUp();
        pasteboard.replaceWithItems({{{QStringLiteral("a/a"), QByteArray(half, 'a')}},
                                     {{QStringLiteral("b/b"), QByteArray(c.second, 'b')}}});
        TextInjector::inject(QStringLiteral("hello"), true);
        EXPECT_EQ(posted.size(), 1u);
        EXPECT_EQ(pasteboard.itemTypes().size(), c.restored ? 2 : 1) << c.second;
        posted.clear();
        pasteboard = PasteboardWithDeadType();
    }
}

TEST_F(InjectorTest, ReadingSlowerThan150msOrAnUnreadableItemMeansNoRestore) {
    readClockStepMs = 100;  // each look at the clock finds 0.1 s more
    pasteboard.replaceWithItems({textItem(QStringLiteral("one"))});
    EXPECT_TRUE(TextInjector::readPasteboardContents(pasteboard).has_value()) << "0.1 s is within bounds";
    pasteboard.replaceWithItems({{{plain, "one"}, {QStringLiteral("text/html"), "<b>one</b>"}}});
    EXPECT_FALSE(TextInjector::readPasteboardContents(pasteboard).has_value()) << "0.2 s is not";

    readClockStepMs = 0;
    pasteboard.replaceWithItems({textItem(QStringLiteral("one")), {{QStringLiteral("application/x-dead"), "x"}}});
    EXPECT_FALSE(TextInjector::readPasteboardContents(pasteboard).has_value());
    pasteboard.replaceWithItems({{{plain, "one"}, {QStringLiteral("application/x-dead"), "x"}}});
    EXPECT_EQ(TextInjector::readPasteboardContents(pasteboard),
              (std::optional<QList<PasteboardItem>>{{textItem(QStringLiteral("one"))}}))
        << "a type without data is skipped";
}

TEST(TextInjectorDecisions, RestoreDecisionTable) {
    TextInjector::Snapshot s{QUuid::createUuid(), nullptr, QStringLiteral("hello"), 7, std::nullopt};
    struct Case { qint64 count; std::optional<QString> text; std::chrono::milliseconds waited; Decision expected; };
    const Case cases[] = {
        {7, QStringLiteral("hello"), 0ms, Decision::keepWaiting},
        {7, QStringLiteral("hello"), 1400ms, Decision::keepWaiting},
        {7, QStringLiteral("hello"), 1500ms, Decision::restore},
        {8, QStringLiteral("hello"), 1500ms, Decision::abandonForeignContent},
        {7, QStringLiteral("other"), 0ms, Decision::abandonForeignContent},
        {7, std::nullopt, 0ms, Decision::abandonForeignContent},
    };
    for (const Case& c : cases) EXPECT_EQ(TextInjector::restoreDecision(s, c.count, c.text, c.waited), c.expected);
}

TEST(TextInjectorDecisions, NoticeTexts) {
    EXPECT_FALSE(TextInjector::copiedNotice(true, false).has_value());
    EXPECT_EQ(TextInjector::copiedNotice(true, true), QStringLiteral("Text copied — the app changed, paste with Ctrl+V"));
    EXPECT_EQ(TextInjector::copiedNotice(false, false), QStringLiteral("Text is copied — paste with Ctrl+V"));
    EXPECT_EQ(TextInjector::copiedNotice(false, true), QStringLiteral("Text is copied — paste with Ctrl+V"));
    EXPECT_EQ(TextInjector::copiedNotice(false, false, PasteChord::shiftInsert),
              QStringLiteral("Text is copied — paste with Shift+Insert"));
}

TEST(TextInjectorDecisions, PastesWithTheKeyThatTypesVInTheLayout) {
    auto translatorFor = [](const char* layout, const char* variant) -> std::optional<KeyTranslator> {
        auto data = KeyboardLayoutData::fromNames(QString::fromLatin1(layout), QString::fromLatin1(variant));
        return KeyTranslator([data](KeyCode c, std::uint32_t m) { return TextInjector::translateKeyCode(c, m, *data); });
    };
    EXPECT_EQ(TextInjector::pasteKeyCode(translatorFor("us", "")), 9);
    EXPECT_EQ(TextInjector::pasteKeyCode(translatorFor("us", "dvorak")), 47);
    EXPECT_EQ(TextInjector::pasteKeyCode(std::nullopt), 9);
    EXPECT_EQ(TextInjector::pasteKeyCode(KeyTranslator([](KeyCode, std::uint32_t) { return std::optional<QString>(); })), 9);
}

TEST_F(InjectorTest, ARestoreWaitThatNoLongerOwnsTheClipboardGivesUp) {
    pasteboard.replaceWithString(QStringLiteral("user"));
    const TextInjector::Snapshot first = TextInjector::snapshotPasteboard(QStringLiteral("a"), pasteboard);
    const TextInjector::Snapshot second = TextInjector::snapshotPasteboard(QStringLiteral("b"), pasteboard);
    EXPECT_EQ(second.previousContents, first.previousContents) << "the earlier text still showed: user's contents kept";
    auto decision = [](QCoro::Task<Decision> t) {
        std::optional<Decision> out;
        [](QCoro::Task<Decision> t, std::optional<Decision>& out) -> QCoro::Task<> { out = co_await t; }(std::move(t), out);
        return out;
    };
    EXPECT_EQ(decision(TextInjector::runRestoreLoop(first, &pasteboard)), Decision::abandonForeignContent);
    EXPECT_EQ(TextInjector::sequence().pending->id, second.id) << "left to the later injection";
    InMemoryPasteboard elsewhere;
    EXPECT_EQ(decision(TextInjector::runRestoreLoop(second, &elsewhere)), Decision::abandonForeignContent);
    EXPECT_EQ(decision(TextInjector::runRestoreLoop(second, &pasteboard)), Decision::restore);
    EXPECT_EQ(clipboard(), QStringLiteral("user"));
}

TEST_F(InjectorTest, TheChordFollowsTheWindowInFront) {
    struct Case { QStringList classes; PasteChord chord; bool primary; };
    const Case cases[] = {
        {{QStringLiteral("gnome-terminal-server"), QStringLiteral("Gnome-terminal")}, PasteChord::controlShiftV, false},
        {{QStringLiteral("kitty"), QStringLiteral("kitty")}, PasteChord::controlShiftV, false},
        {{QStringLiteral("org.wezfurlong.wezterm")}, PasteChord::controlShiftV, false},
        {{QStringLiteral("xterm"), QStringLiteral("XTerm")}, PasteChord::shiftInsert, true},
        {{QStringLiteral("urxvt"), QStringLiteral("URxvt")}, PasteChord::shiftInsert, true},
        {{QStringLiteral("gedit"), QStringLiteral("Gedit")}, PasteChord::controlV, false},
        {{QStringLiteral("sterminal")}, PasteChord::controlV, false},  // whole names only
        {{}, PasteChord::controlV, false},
    };
    for (const Case& c : cases) {
        SetUp();
        windowClasses = c.classes;
        TextInjector::inject(QStringLiteral("hello"), true);
        ASSERT_EQ(chords.size(), 1u) << c.classes.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(chords[0], c.chord) << c.classes.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(pasteboard.primary == QStringLiteral("hello"), c.primary)
            << c.classes.join(QLatin1Char(' ')).toStdString();
        chords.clear();
        pasteboard = PasteboardWithDeadType();
    }
}

TEST_F(InjectorTest, APrimarySelectionTakenForXtermComesBackWithTheClipboardAfterARead) {
    struct Case { const char* name; bool windowReads; QString primaryAfter; bool ownerLeaves = false; };
    const Case cases[] = {
        {"xterm read it: the selection comes back", true, QStringLiteral("selected words")},
        {"nothing read it: the dictation stays there too", false, QStringLiteral("hello")},
        // Read before the clipboard is written: an owner may go at any moment after that.
        {"its owner goes once the clipboard is taken: it comes back", true, QStringLiteral("selected words"), true},
    };
    for (const Case& c : cases) {
        SetUp();
        pasteboard.primaryLeavesWithTheClipboard = c.ownerLeaves;
        pasteboard.contentReads = 0;
        pasteReads = c.windowReads;
        windowClasses = {QStringLiteral("xterm"), QStringLiteral("XTerm")};
        pasteboard.replaceWithString(QStringLiteral("user"));
        pasteboard.primary = QStringLiteral("selected words");
        TextInjector::inject(QStringLiteral("hello"), true);
        EXPECT_EQ(pasteboard.primary, c.primaryAfter) << c.name;
        pasteboard = PasteboardWithDeadType();
    }
}

TEST_F(InjectorTest, ADictationNothingReadStaysOnTheClipboardWithTheChordInTheNotice) {
    struct Case {
        const char* name;
        bool windowReads;
        QStringList window;
        QString clipboardAfter;
        QStringList notices;
    };
    const Case cases[] = {
        {"the window read it: the user's clipboard comes back", true, {QStringLiteral("konsole")},
         QStringLiteral("user"), {}},
        {"nothing read it: it cannot have landed", false, {QStringLiteral("konsole")}, QStringLiteral("hello"),
         {QStringLiteral("Text is copied — paste with Ctrl+Shift+V")}},
        {"nothing read it and the window was unknown: both chords", false, {}, QStringLiteral("hello"),
         {QStringLiteral("Text is copied — paste with Ctrl+V or Ctrl+Shift+V")}},
    };
    for (const Case& c : cases) {
        SetUp();
        pasteboard.contentReads = 0;
        pasteReads = c.windowReads;
        windowClasses = c.window;
        pasteboard.replaceWithString(QStringLiteral("user"));
        TextInjector::inject(QStringLiteral("hello"), true);
        EXPECT_EQ(clipboard(), c.clipboardAfter) << c.name;
        EXPECT_EQ(notices, c.notices) << c.name;
        EXPECT_FALSE(TextInjector::sequence().pending.has_value()) << c.name;
        notices.clear();
        pasteboard = PasteboardWithDeadType();
    }
}
