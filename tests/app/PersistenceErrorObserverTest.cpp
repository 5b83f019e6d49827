#include "app/PersistenceErrorObserver.h"
#include "cleanup/CustomDictionary.h"
#include "history/TranscriptionHistory.h"
#include "notes/MeetingStore.h"
#include "platform/defaults/UserDefaults.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>

using namespace mb;

namespace {

// Stores whose folder is a plain file at first, so their saves fail until it is made a folder.
class PersistenceErrors : public ::testing::Test {
protected:
    PersistenceErrors() {
        QDir().mkpath(base);
        QFile f(blocker);
        f.open(QIODevice::WriteOnly);
        status.announce = [](const QString&, int) {};
        QObject::connect(&status, &StatusManager::toastMessageChanged, [this] {
            if (status.toastMessage()) toasts << *status.toastMessage();
        });
    }
    void failHistorySave() {
        TranscriptionHistory::Entry e;
        e.id = QUuid::createUuid();
        e.text = QStringLiteral("hallo");
        e.timestamp = QDateTime::currentDateTimeUtc();
        history.add(e);
        history.waitForWrites();  // the outcome of the write is what the observer sees
    }
    void unblock() {
        QFile::remove(blocker);
        QDir().mkpath(blocker);
    }

    QString base = test::testHome() + QStringLiteral("/persist-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString blocker = base + QStringLiteral("/stores");
    InMemoryUserDefaults defaults;
    AppSettings settings{defaults};
    StatusManager status{settings};
    TranscriptionHistory history{blocker + QStringLiteral("/history.json")};
    MeetingStore meetings{base + QStringLiteral("/meetings.json")};
    CustomDictionary dictionary{blocker + QStringLiteral("/custom-dictionary.json")};
    PersistenceErrorObserver observer{history, meetings, dictionary, status};
    QStringList toasts;
};

}  // namespace

TEST_F(PersistenceErrors, AFailureBeforeStartIsShownOnceAndTheHistoryComesFirst) {
    failHistorySave();
    ASSERT_TRUE(history.lastPersistenceError().has_value());
    meetings.setLastPersistenceError(QStringLiteral("sessions could not be saved"));
    toasts.clear();
    observer.start();
    ASSERT_EQ(toasts.size(), 1);
    EXPECT_EQ(toasts.front(), *history.lastPersistenceError());
}

TEST_F(PersistenceErrors, EachNewFailureToastsOnceAndARecoveryShowsNothing) {
    observer.start();
    observer.start();  // a second run of the start sequence
    toasts.clear();
    meetings.setLastPersistenceError(QStringLiteral("disk full"));
    meetings.setLastPersistenceError(QStringLiteral("folder gone"));
    meetings.setLastPersistenceError(std::nullopt);
    meetings.setLastAutoSaveError(QStringLiteral("auto-save folder gone"));
    EXPECT_EQ(toasts, (QStringList{QStringLiteral("disk full"), QStringLiteral("folder gone"),
                                   QStringLiteral("auto-save folder gone")}));

    toasts.clear();
    failHistorySave();
    unblock();
    failHistorySave();  // this save succeeds and clears the failure
    EXPECT_EQ(toasts.size(), 1);
    EXPECT_FALSE(history.lastPersistenceError().has_value());
}

TEST_F(PersistenceErrors, AFailedDictionarySaveIsToastedAndShownAgainAtStart) {
    dictionary.add(QStringLiteral("kubernetes"), QStringLiteral("Kubernetes"));
    ASSERT_EQ(dictionary.lastPersistenceError(), QStringLiteral("Dictionary could not be saved"));
    toasts.clear();
    observer.start();
    EXPECT_EQ(toasts, QStringList{QStringLiteral("Dictionary could not be saved")});

    toasts.clear();
    unblock();
    dictionary.add(QStringLiteral("murmur bridge"), QStringLiteral("Murmurbridge"));  // succeeds
    EXPECT_FALSE(dictionary.lastPersistenceError().has_value());
    QFile::remove(blocker + QStringLiteral("/custom-dictionary.json"));
    ASSERT_TRUE(QDir().rmdir(blocker));
    QFile(blocker).open(QIODevice::WriteOnly);
    status.showToast(QStringLiteral("another notice"));  // the same text again would not show anew
    toasts.clear();
    dictionary.remove(QUuid());  // fails again
    EXPECT_EQ(toasts, QStringList{QStringLiteral("Dictionary could not be saved")});
}
