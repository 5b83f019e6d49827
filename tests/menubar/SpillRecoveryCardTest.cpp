// The menu's card of unfinished recordings: what it says and what its buttons do, with a
// render of it in the build folder (menubar-renders/spill-recovery-card.png) to look at.
#include "menubar/SpillRecoveryCard.h"
#include "support/TestSupport.h"

#include "platform/defaults/UserDefaults.h"
#include "sessions/SpillRecoveryModel.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"
#include "support/fakes/RunTask.h"
#include "ui/CompactButton.h"

#include <QDir>
#include <QImage>
#include <QPushButton>
#include <QSignalSpy>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

using namespace mb;

namespace {

using Spill = MeetingAudioBuffer::OrphanedSpill;

// The fixed present time of these tests. Ages are counted back from it and the card receives it
// through Actions::now, so titles do not depend on the day the test runs.
const QDateTime now(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);

// Builds a recording from its age and length. The length becomes a size at 32000 for each second,
// so 90 s give 2880000. The path is just a label here; no file is created.
Spill spill(const QString& name, qint64 minutesAgo, qint64 seconds) {
    auto m = MeetingAudioBuffer::SpillMetadata::fresh(now.addSecs(-60 * minutesAgo));
    return {QStringLiteral("/spills/") + name, m, seconds * 32000};
}

// The world around one card. The order of the members matters: settings takes defaults, and status
// takes settings, so each must be built after the one it uses. The actions capture this, so the
// Card must outlive the widget; the tests declare it first.
struct Card {
    InMemoryUserDefaults defaults;
    AppSettings settings{defaults};
    StatusManager status{settings};
    SpillRecoveryModel model;
    Card() {
        // Replaced before the first setStatus, so no announcement leaves the test.
        status.announce = [](const QString&, int) {};
        status.setStatus(AppStatus::ready());
    }
    // Gives null when the model has nothing to offer. The card has no parent, so the caller owns
    // it and the tests put it into a unique_ptr.
    SpillRecoveryCard* make() { return SpillRecoveryCard::make(model, status, actions(), nullptr); }
    QList<Spill> transcribed;
    QList<Spill> discarded;
    // The actions just record what they were given and leave the model alone. A discard therefore
    // shows in the discarded list, while the card goes on offering the same recording.
    SpillRecoveryCard::Actions actions() {
        SpillRecoveryCard::Actions a;
        a.transcribe = [this](Spill s) -> QCoro::Task<void> {
            transcribed << s;
            co_return;
        };
        a.discard = [this](Spill s) { discarded << s; };
        a.now = [] { return now; };
        return a;
    }
};

TEST(SpillRecoveryCard, OffersTheNewestWithTheCountOfTheOthersAndTheLastFailure) {
    Card c;
    EXPECT_EQ(c.make(), nullptr) << "nothing to offer";

    const Spill newest = spill(QStringLiteral("meeting-b.pcm"), 5, 90);
    // The newest stands in the middle, so a card that simply took the first or the last entry
    // would fail. Ages are 60, 5 and 120 minutes.
    c.model.setSpills({spill(QStringLiteral("meeting-a.pcm"), 60, 30), newest, spill(QStringLiteral("meeting-c.pcm"), 120, 5)});
    c.model.setLastFailureMessage(QStringLiteral("No speech found in the unfinished recording."));
    std::unique_ptr<SpillRecoveryCard> card(c.make());
    ASSERT_TRUE(card);
    card->setFixedWidth(276);
    EXPECT_EQ(card->titleText(), SpillRecoveryModel::title(newest, now));
    // 90 s are one and a half minutes and are shown as 2.
    EXPECT_TRUE(card->titleText().endsWith(QStringLiteral("(2 min)")));
    // Three recordings less the one on offer.
    EXPECT_EQ(card->moreText(), QStringLiteral("+2 more"));
    EXPECT_EQ(card->failureText(), QStringLiteral("No speech found in the unfinished recording."));

    card->adjustSize();
    card->show();
    QCoreApplication::processEvents();
    // Twice the pixels with a device pixel ratio of 2 draw the card at its normal layout size but
    // sharper. The fill is needed because a new QImage starts with undefined content.
    QImage img(card->size() * 2, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(2);
    img.fill(Qt::transparent);
    card->render(&img);
    const QString dir = mb::test::buildPath(u"/menubar-renders");
    QDir().mkpath(dir);
    EXPECT_TRUE(img.save(dir + QStringLiteral("/spill-recovery-card.png")));

    QTest::mouseClick(card->transcribeButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(c.transcribed, QList<Spill>{newest});
    // Discard asks first; Cancel leaves the list, Discard Recording removes the newest.
    const auto answer = [&](const QString& label) {
        QTest::mouseClick(card->discardButton(), Qt::LeftButton);
        // Fetched right after the click, so the confirmation must not block: the click has to
        // return while the box is still open. It is fetched anew on each call, since an earlier
        // answer closed the previous box.
        QMessageBox* box = card->discardConfirmation();
        // Inside the lambda a failed ASSERT leaves just the lambda; the test itself goes on.
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), QStringLiteral("Discard this unfinished recording?"));
        EXPECT_EQ(box->informativeText(), QStringLiteral("The audio is deleted permanently and cannot be transcribed later."));
        for (QAbstractButton* b : box->buttons())
            if (b->text() == label) QTest::mouseClick(b, Qt::LeftButton);
        QCoreApplication::processEvents();
    };
    // Cancel goes first, so the list is still empty when it is checked, and the same card must
    // then be able to ask a second time.
    answer(QStringLiteral("Cancel"));
    EXPECT_TRUE(c.discarded.isEmpty());
    answer(QStringLiteral("Discard Recording"));
    EXPECT_EQ(c.discarded, QList<Spill>{newest});
}

TEST(SpillRecoveryCard, AConfirmedDiscardLeavesARecordingThatIsBeingTranscribed) {
    Card c;
    const Spill only = spill(QStringLiteral("meeting-a.pcm"), 1, 20);
    c.model.setSpills({only});
    std::unique_ptr<SpillRecoveryCard> card(c.make());
    QTest::mouseClick(card->discardButton(), Qt::LeftButton);
    QMessageBox* box = card->discardConfirmation();
    ASSERT_NE(box, nullptr);
    // Placed between the opening of the dialog and its answer. The button was enabled when it was
    // clicked, so the card must look at the model again when the discard is confirmed.
    c.model.setInFlight(only);  // a recovery started while the dialog was open
    for (QAbstractButton* b : box->buttons())
        if (b->text() == QStringLiteral("Discard Recording")) QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_TRUE(c.discarded.isEmpty());
}

TEST(SpillRecoveryCard, TranscribeNowOnlyWhileReadyAndIdleDiscardOnlyWhileNoRecoveryRuns) {
    Card c;
    const Spill only = spill(QStringLiteral("meeting-a.pcm"), 1, 20);
    c.model.setSpills({only});
    std::unique_ptr<SpillRecoveryCard> card(c.make());
    ASSERT_TRUE(card);
    EXPECT_EQ(card->moreText(), QString());
    EXPECT_EQ(card->transcribeButton()->disabledOpacity(), 0.5);
    EXPECT_EQ(card->discardButton()->disabledOpacity(), 1.0) << "Discard rests without dimming";

    // What both buttons must show for a status with or without a running recovery. Transcribing
    // needs ready and no recovery; discarding needs just no recovery. In the last row the recovery
    // outweighs the ready status.
    struct Row {
        AppStatus status;
        bool inFlight;
        const char* label;
        bool transcribe;
        bool discard;
    } rows[] = {
        {AppStatus::ready(), false, "Transcribe now", true, true},
        {AppStatus::launching(), false, "Transcribe now", false, true},
        {AppStatus::error(QStringLiteral("x")), false, "Transcribe now", false, true},
        {AppStatus::recording(), false, "Transcribe now", false, true},
        {AppStatus::processing(), false, "Transcribe now", false, true},
        {AppStatus::processing(), true, "Transcribing…", false, false},
        {AppStatus::ready(), true, "Transcribing…", false, false},
    };
    for (const Row& r : rows) {
        // The card follows the status and the model as they change, without being rebuilt.
        c.status.setStatus(r.status);
        c.model.setInFlight(r.inFlight ? std::optional<Spill>(only) : std::nullopt);
        SCOPED_TRACE(statusLogText(r.status).toStdString() + (r.inFlight ? " in flight" : ""));
        EXPECT_EQ(card->transcribeButton()->label(), QString::fromUtf8(r.label));
        EXPECT_EQ(card->transcribeButton()->isEnabled(), r.transcribe);
        EXPECT_EQ(card->discardButton()->isEnabled(), r.discard);
        // The click is sent to a disabled button as well, where it must start nothing.
        QTest::mouseClick(card->transcribeButton(), Qt::LeftButton);
        QCoreApplication::processEvents();
        EXPECT_EQ(c.transcribed.size(), r.transcribe ? 1 : 0);
        // Emptied so that the next row counts its own click alone.
        c.transcribed.clear();
    }

    // Attached after the loop, so the one signal expected belongs to the emptied list.
    QSignalSpy emptied(card.get(), &SpillRecoveryCard::emptinessChanged);
    c.model.setSpills({});
    EXPECT_EQ(emptied.count(), 1);
    // The emptied card hides but still exists; the unique_ptr goes on owning it.
    EXPECT_TRUE(card->isHidden());
}

}  // namespace
