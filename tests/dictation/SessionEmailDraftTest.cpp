/*
 * Follows the e-mail answer of a session's result window from the controller to a mail program or
 * the clipboard. EmailCase stores a meeting and hands the controller a prepared answer; the
 * controller puts in the speaker names, builds the draft and gives it to openMailDraft. When that
 * reports false, the text goes to the pasteboard and a toast says so. Most tests replace the
 * opener with a recording lambda; the last two leave the default in place and run the real
 * xdg-open on an isolated desktop.
 */
#include "SessionStopHarness.h"

#include "platform/clipboard/SystemPasteboard.h"
#include "platform/clipboard/fakes/InMemoryPasteboard.h"
#include "platform/mailsupport/FakeMailHandler.h"
#include "platform/xsupport/X11TestSupport.h"

#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace mb::test {
namespace {

const QString noMailApp = QStringLiteral("No mail app opened — the e-mail text is on the clipboard.");

// A stored session whose speakers have names, and the window's answer to write an e-mail.
struct EmailCase {
    SessionStopHarness h;
    Meeting stored;
    SessionResultApply answer;
    SessionStopArtifacts artifacts;

    // The record's timestamp is 11:30 and the capture's start 10:00, so a draft dated from the
    // wrong one would not match. The summary still says "S1"; the mapping to "Ana" is held by the
    // stored record alone.
    EmailCase() {
        stored.id = QUuid::createUuid();
        stored.timestamp = QDateTime(QDate(2026, 3, 2), QTime(11, 30), Qt::UTC);
        stored.fullTranscript = QStringLiteral("S1: we ship on friday");
        stored.speakerNameMapping = QMap<QString, QString>{{QStringLiteral("S1"), QStringLiteral("Ana")}};
        answer.outcome.action = MeetingResultAction::createEmail;
        answer.outcome.attendees = {QStringLiteral("Ana"), QStringLiteral("Smith, Bo")};
        answer.summary.summary = QStringLiteral("S1: we ship on Friday.");
        answer.summary.actionItems = {QStringLiteral("S1: book the room")};
        artifacts.durationSeconds = 90;
        artifacts.startedAt = QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);
    }

    // The meeting has to be in the store before the answer is applied, because the names are
    // looked up by its id. A failed ASSERT leaves this helper only; the calling test goes on to
    // its own checks.
    void run() {
        const QFuture<bool> adding = h.meetingStore.addMeeting(stored, false);
        h.meetingStore.waitForWrites();
        ASSERT_TRUE(adding.result());
        runTask(h.controller->applySessionResultAnswer(answer, stored.id, artifacts));
    }
};

TEST(SessionEmailDraft, TheDraftCarriesTheNamesTheDateAndTheAttendees) {
    EmailCase c;
    std::optional<MeetingEmail::Draft> sent;
    QStringList recipients;
    c.h.controller->openMailDraft = [&](MeetingEmail::Draft d, QStringList r) -> QCoro::Task<bool> {
        sent = d;
        recipients = r;
        co_return true;
    };
    InMemoryPasteboard pasteboard;
    c.h.controller->generalPasteboard = [&]() -> PasteboardWriting& { return pasteboard; };
    c.run();
    ASSERT_TRUE(sent);
    EXPECT_EQ(recipients, c.answer.outcome.attendees);
    MeetingEmail::Context expected;
    expected.recordedAt = *c.artifacts.startedAt;
    expected.durationSeconds = 90;
    expected.notesLanguage = QStringLiteral("en");
    expected.timeZone = QTimeZone::systemTimeZone();
    expected.uiLanguage = QStringLiteral("en");
    // The expected draft is built from a summary with the names already in it, while the answer
    // passed in still has "S1", so equality proves the names were replaced in the summary and in
    // the action items.
    MeetingSummary named;
    named.summary = QStringLiteral("Ana: we ship on Friday.");
    named.actionItems = {QStringLiteral("Ana: book the room")};
    EXPECT_EQ(*sent, MeetingEmail::makeDraft(named, expected));
    // 90 seconds are one and a half minutes, which the draft rounds up to 2.
    EXPECT_TRUE(sent->body.contains(QStringLiteral("(2 minutes)")));
    EXPECT_FALSE(pasteboard.string()) << "a mail program took it: the clipboard stays";
    EXPECT_FALSE(c.h.toasts.contains(noMailApp));
    EXPECT_EQ(c.h.completed, 1);
}

TEST(SessionEmailDraft, WithoutAMailProgramTheTextGoesToTheClipboard) {
    EmailCase c;
    std::optional<MeetingEmail::Draft> sent;
    c.h.controller->openMailDraft = [&](MeetingEmail::Draft d, QStringList) -> QCoro::Task<bool> {
        sent = d;
        co_return false;
    };
    InMemoryPasteboard pasteboard;
    // With text already there, the checks below also show that the draft replaces the old content
    // and is not added as a second item.
    pasteboard.replaceWithString(QStringLiteral("older"));
    c.h.controller->generalPasteboard = [&]() -> PasteboardWriting& { return pasteboard; };
    c.run();
    ASSERT_TRUE(sent);
    EXPECT_EQ(pasteboard.string(), sent->subject + QStringLiteral("\n\n") + sent->body);
    EXPECT_EQ(pasteboard.items().size(), 1);
    EXPECT_TRUE(c.h.toasts.contains(noMailApp));
}

TEST(SessionEmailDraft, OnlyTheEmailActionOpensADraft) {
    for (const MeetingResultAction action :
         {MeetingResultAction::copyAll, MeetingResultAction::saveOnly, MeetingResultAction::cancel}) {
        EmailCase c;
        c.answer.outcome.action = action;
        int opened = 0;
        // Returning false does no harm to the count: the increment comes first, so a single wrong
        // call is enough to fail the test.
        c.h.controller->openMailDraft = [&](MeetingEmail::Draft, QStringList) -> QCoro::Task<bool> {
            ++opened;
            co_return false;
        };
        c.run();
        EXPECT_EQ(opened, 0) << meetingResultActionName(action).toStdString();
    }
}

// The session was deleted while the window was open: the draft still opens, without names,
// dated by the capture's start; without a start, by nothing the record could give.
TEST(SessionEmailDraft, ASessionGoneMeanwhileGivesNoNames) {
    EmailCase c;
    std::optional<MeetingEmail::Draft> sent;
    c.h.controller->openMailDraft = [&](MeetingEmail::Draft d, QStringList) -> QCoro::Task<bool> {
        sent = d;
        co_return true;
    };
    // Goes round run(), so nothing is stored, and the fresh id matches no meeting. The draft must
    // then be made from the answer and the artifacts, with the "S1" labels left as they are.
    runTask(c.h.controller->applySessionResultAnswer(c.answer, QUuid::createUuid(), c.artifacts));
    ASSERT_TRUE(sent);
    EXPECT_TRUE(sent->body.contains(QStringLiteral("\nS1: we ship on Friday.\n")));
    EXPECT_TRUE(sent->body.contains(QStringLiteral("\n1. S1: book the room\n")));
}

// The default opener, end to end: the real xdg-open, the desktop's clipboard.
TEST(SessionEmailDraft, RealXdgOpenHandsTheLinkToTheDefaultMailHandler) {
    MB_REQUIRE_X11();
    if (!hasXdgUtils()) GTEST_SKIP() << "needs xdg-open and xdg-mime (xdg-utils, scripts/install-deps)";
    QTemporaryDir folder;
    IsolatedDesktop desktop(folder.path());
    FakeMailHandler handler;
    ASSERT_TRUE(FakeMailHandler::install(desktop, FakeMailHandler::Behaviour::takes, handler));
    // Made after the isolated desktop and the handler are in place, and with openMailDraft left
    // alone, so the default opener finds this handler.
    EmailCase c;
    c.run();
    const std::optional<QString> link = handler.receivedLink();
    ASSERT_TRUE(link);
    // The comma between the two recipients stays bare, as it separates addresses in a mailto link,
    // while the one inside "Smith, Bo" becomes %2C; otherwise it would read as three recipients.
    // %E2%80%93 is the en dash in UTF-8.
    EXPECT_TRUE(link->startsWith(QStringLiteral("mailto:Ana,Smith%2C%20Bo?subject=Session%20Notes%20%E2%80%93%20")))
        << link->toStdString();
    // The query is split while still encoded and the body decoded afterwards; decoding first would
    // let an & inside the text cut it short.
    const QUrlQuery query(QUrl(*link).query(QUrl::FullyEncoded));
    const QString body = query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded);
    EXPECT_TRUE(body.startsWith(QStringLiteral("Hello everyone,\n\n"))) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("\nAna: we ship on Friday.\n")));
    EXPECT_FALSE(c.h.toasts.contains(noMailApp));
}

TEST(SessionEmailDraft, RealXdgOpenWithoutAHandlerLeavesTheTextOnTheClipboard) {
    MB_REQUIRE_X11();
    if (!hasXdgUtils()) GTEST_SKIP() << "needs xdg-open and xdg-mime (xdg-utils, scripts/install-deps)";
    QTemporaryDir folder;
    // No mail handler is installed on this desktop, so the real opener has nothing to hand the
    // link to and the clipboard path is taken.
    IsolatedDesktop desktop(folder.path());
    SystemPasteboard pasteboard;
    EmailCase c;
    c.h.controller->generalPasteboard = [&]() -> PasteboardWriting& { return pasteboard; };
    c.run();
    EXPECT_TRUE(c.h.toasts.contains(noMailApp));
    // Read back by another program, as the user's paste would.
    const std::optional<QByteArray> pasted =
        runProgram(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")});
    ASSERT_TRUE(pasted) << "needs xclip (scripts/install-deps)";
    const QString text = QString::fromUtf8(*pasted);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Session Notes – "))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\n\nHello everyone,\n\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nAna: we ship on Friday.\n")));
    // Checking the last words as well as the first shows that the whole text can be pasted, not
    // just its beginning.
    EXPECT_TRUE(text.endsWith(QStringLiteral("Best regards")));
}

}  // namespace
}  // namespace mb::test
