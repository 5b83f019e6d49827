#include "app/HardwareCheck.h"
#include "app/MurmurbridgeApp.h"
#include "app/StatusObserver.h"
#include "app/UpdateRelaunchGuard.h"
#include "dictation/TalkTestSupport.h"
#include "platform/defaults/UserDefaults.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"
#include "support/TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace mb;

namespace {
struct StatusRig {
    InMemoryUserDefaults defaults;
    AppSettings settings{defaults};
    StatusManager status{settings};
    StatusRig() { status.announce = [](const QString&, int) {}; }
};
}  // namespace

TEST(StatusObserver, CallsHandlersInOrderOnEveryWriteIncludingLateOnes) {
    StatusRig r;
    StatusObserver observer(r.status);
    std::vector<std::string> calls;
    observer.handlers.push_back([&](const AppStatus& s) { calls.push_back("a:" + s.displayText().toStdString()); });
    r.status.setStatus(AppStatus::ready());
    EXPECT_TRUE(calls.empty()) << "not started yet";
    observer.start();
    observer.start();
    observer.handlers.push_back([&](const AppStatus& s) { calls.push_back("b:" + s.displayText().toStdString()); });
    r.status.setStatus(AppStatus::ready());
    r.status.setStatus(AppStatus::ready());  // the same status twice notifies twice
    EXPECT_EQ(calls, (std::vector<std::string>{"a:Ready", "b:Ready", "a:Ready", "b:Ready"}));
}

TEST(UpdateRelaunchGuard, PostponesWhileBusyAndRunsTheLatestStepWhenIdle) {
    UpdateRelaunchGuard guard;
    bool busy = true;
    guard.isBusy = [&] { return busy; };
    int first = 0, second = 0;
    test::LogCapture logs;
    EXPECT_TRUE(guard.shouldPostpone([&] { ++first; }));
    EXPECT_TRUE(guard.shouldPostpone([&] { ++second; }));  // replaces the pending step
    guard.resumeIfIdle();
    EXPECT_EQ(second, 0) << "still busy";
    busy = false;
    guard.resumeIfIdle();
    guard.resumeIfIdle();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_FALSE(guard.shouldPostpone([] {}));
    EXPECT_TRUE(logs.contains(QStringLiteral("Updater: relaunch postponed — recording/processing in progress")));
    EXPECT_TRUE(logs.contains(QStringLiteral("Updater: resuming postponed relaunch (app idle again)")));
    EXPECT_TRUE(logs.contains(QStringLiteral("Updater: relaunch allowed (app idle)")));
}

TEST(UpdateRelaunchGuard, TheProgramIsBusyWhileItCapturesOrATalkPreviewIsOpen) {
    struct Case { AppStatus status; bool busy; };
    const Case cases[] = {
        {AppStatus::ready(), false},      {AppStatus::recording(), true},
        {AppStatus::processing(), true},  {AppStatus::error(QStringLiteral("x")), false},
        {AppStatus::launching(), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MurmurbridgeApp::isBusyForRelaunch(c.status, nullptr), c.busy) << c.status.displayText().toStdString();
    }

    // A Talk preview on screen holds its text back from the application until it closes.
    test::TalkHarness h;
    h.settings->setShowResultPreview(true);
    auto close = std::make_shared<AsyncEvent>();
    h.controller->resultPreview().presenter = [close](QString text, QString, QString,
                                                      ResultPreviewController::Reprocess) {
        return [](std::shared_ptr<AsyncEvent> close, QString text) -> QCoro::Task<ResultPreviewController::Outcome> {
            co_await *close;
            co_return ResultPreviewController::Outcome{ResultAction::copy, text, Format::verbatim};
        }(close, text);
    };
    EXPECT_FALSE(MurmurbridgeApp::isBusyForRelaunch(AppStatus::ready(), h.controller.get()));
    auto routing = h.controller->routeTalkResult(QStringLiteral("text"), QStringLiteral("raw"), false, std::nullopt,
                                                 std::nullopt, std::nullopt);
    ASSERT_EQ(h.controller->openTalkPreviews(), 1);
    EXPECT_TRUE(MurmurbridgeApp::isBusyForRelaunch(h.status->status(), h.controller.get()));
    close->set();
    test::runTask(std::move(routing));
    EXPECT_FALSE(MurmurbridgeApp::isBusyForRelaunch(h.status->status(), h.controller.get()));
}

TEST(UpdateDelegate, OfferAndClearTheAvailableBuild) {
    StatusRig r;
    UpdateRelaunchGuard guard;
    UpdateDelegate delegate(r.status, guard);
    QCoreApplication::setApplicationVersion(QStringLiteral("10"));
    delegate.updaterDidFindValidUpdate(QStringLiteral("1.1"), QStringLiteral("11"));
    QCoreApplication::processEvents();
    EXPECT_EQ(r.status.availableUpdateBuild(), QStringLiteral("11"));
    delegate.updaterDidNotFindUpdate(QStringLiteral("offline"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(r.status.availableUpdateBuild().has_value());
    QCoreApplication::setApplicationVersion(QString());
}

TEST(HardwareCheck, SupportedProcessorsAndTheAlert) {
    struct Case { CpuFeatures cpu; bool ok; };
    const Case cases[] = {
        {{true, true, true, false}, true},   {{true, true, false, false}, false},
        {{true, false, true, false}, false}, {{false, false, false, true}, true},
        {{false, false, false, false}, false},
    };
    for (const Case& c : cases) {
        int alerts = 0;
        EXPECT_EQ(checkHardware(c.cpu, [&](const QString& m, const QString&) {
            ++alerts;
            EXPECT_TRUE(m.startsWith(QStringLiteral("Murmurbridge requires")));
        }), c.ok);
        EXPECT_EQ(alerts, c.ok ? 0 : 1);
    }
}
