#include "app/HardwareCheck.h"
#include "app/StatusObserver.h"
#include "app/UpdateRelaunchGuard.h"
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
