// Unfinished session recordings turned into stored sessions: real spills in a temporary
// folder, a scripted speech engine and the real session store.
#include "SessionStopHarness.h"

#include "llm/fakes/FakeLLMEngine.h"
#include "sessions/SpillRecoveryModel.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace mb::test {
namespace {

using namespace std::chrono_literals;
using Spill = MeetingAudioBuffer::OrphanedSpill;
using Metadata = MeetingAudioBuffer::SpillMetadata;

const QString savedText = QStringLiteral("Recovered recording saved to History.");
// Expected when the session was stored but its audio is still there. It is shown in place of the
// saved text, not in addition to it.
const QString survivedText =
    QStringLiteral("Saved to History, but the recording file could not be deleted — discard it from the menu.");
const QString loadingText = QStringLiteral("The language model is still loading — try summarizing again in a moment.");

// A speech engine that may refuse every language.
class PickyEngine : public ScriptedSpeechEngine {
public:
    // Read at each question about a language, so a test can still turn it off after the harness
    // was built.
    bool accepts = true;
    bool supportsLanguage(const QString&) const override { return accepts; }
};

// Adds to the stop harness what a recovery needs: planted spill files, a way to offer them on the
// list, and a loop that drives the recovery to its end while time is simulated.
struct RecoveryHarness : SessionStopHarness {
    // The same object as the base's speechEngine, kept under its own type so that tests can reach
    // the language switch, the script and the call count.
    std::shared_ptr<PickyEngine> picky = std::make_shared<PickyEngine>();
    RecoveryHarness() {
        speechEngine = picky;
        picky->defaultText = QStringLiteral("we agreed on the budget");
        // With this readiness no notes are written and the raw transcript is filed without a
        // failure reason. Tests about the notes set another one.
        summaryReadiness = MeetingSummaryLLMReadiness::cancelled();
    }

    // A spill of `bytes` bytes of a steady tone, with its side file when given.
    Spill plant(const QString& name, qint64 bytes, std::optional<Metadata> metadata) {
        const QString audio = spills + u'/' + name;
        QFile f(audio);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray pcm(bytes, 0);
        // Stops at the last whole sample, so an odd size leaves its final byte at zero, and a size
        // of 1 skips the loop altogether.
        for (qint64 i = 0; i + 1 < bytes; i += 2) {
            // A ramp from 0 to 63 × 300 = 18900 that starts over every 64 samples and stays within
            // 16 bits. Each sample is written with its low byte first: sample 1 is 300, or 0x012C,
            // and is stored as 0x2C, 0x01.
            const qint16 v = qint16(((i / 2) % 64) * 300);
            pcm[i] = char(v & 0xff);
            pcm[i + 1] = char(v >> 8);
        }
        f.write(pcm);
        // Closed before the path is handed out, so the buffered bytes are on disk when the
        // recovery reads the file.
        f.close();
        if (metadata) {
            QFile side(MeetingAudioBuffer::sideFileURL(audio));
            EXPECT_TRUE(side.open(QIODevice::WriteOnly));
            side.write(metadata->encode());
        }
        return {audio, metadata, bytes};
    }
    // Describes a recording begun an hour before the harness's start time, which keeps the start
    // of the recording apart from the time of its recovery.
    Metadata metadata(qint64 rate = 16000) const {
        Metadata m = Metadata::fresh(wallStart.addSecs(-3600));
        m.language = QStringLiteral("en");
        m.formatID = QStringLiteral("meeting");
        m.sampleRate = rate;
        return m;
    }
    // Puts the entries straight on the list without scanning the folder, so a test decides alone
    // what is offered.
    void offer(const QList<Spill>& list) { controller->spillRecovery().setSpills(list); }

    // Runs a recovery to its end and returns its result. The recovery may sleep on the simulated
    // clock, which does not move by itself, so the loop handles events and moves the clock on when
    // something waits for it.
    bool recover(const Spill& spill) {
        auto task = controller->recoverSpill(spill);
        // Measures real time, unlike the simulated clock, and ends the loop after 20 s should the
        // recovery hang.
        QElapsedTimer guard;
        guard.start();
        while (!task.isReady() && guard.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // The clock moves only while something sleeps, in steps of one second, so a recovery
            // that never sleeps ends at the simulated time at which it began.
            if (manual.sleeperCount() > 0) manual.advance(1s);
        }
        EXPECT_TRUE(task.isReady()) << "the recovery never ended";
        return runTask(std::move(task));
    }
    // True only when both files are there. False does not say which one is gone, which is why the
    // table test looks for the audio file once more.
    bool filesOnDisk(const Spill& s) const {
        return QFile::exists(s.audioURL) && QFile::exists(MeetingAudioBuffer::sideFileURL(s.audioURL));
    }
    const std::optional<QString>& failure() const { return controller->spillRecovery().lastFailureMessage(); }
};

TEST(SpillRecovery, EveryOutcomeSaysWhatHappenedAndKeepsTheSpillUnlessItWasFiled) {
    struct Case {
        const char* name;
        // Runs on the new harness before the spill is planted. Cases that need no change leave it
        // empty, and calling an empty function would throw, hence the test before the call.
        std::function<void(RecoveryHarness&)> arrange;
        qint64 bytes;
        QString text;  // toast and failure text; empty: none
        // Tells whether the session was filed, not whether everything went well: it is also true
        // when the audio could not be deleted afterwards.
        bool result;
        bool stored;
        bool filesKept;
        bool listed;
    };
    // Anything short of filing keeps the files and the entry, so the user can try again. One byte
    // counts as no audio because a sample takes two. In the last case the deletion is switched
    // off: the session is stored, yet the spill stays and its text says so.
    const Case cases[] = {
        {"filed", {}, 64000, {}, true, true, false, false},
        {"no audio (0 bytes)", {}, 0, QStringLiteral("The unfinished recording holds no audio."), false, false, true, true},
        {"no audio (1 byte)", {}, 1, QStringLiteral("The unfinished recording holds no audio."), false, false, true, true},
        {"language the engine cannot do", [](RecoveryHarness& h) { h.picky->accepts = false; }, 64000,
         RecordingController::unsupportedLanguageMessage(QStringLiteral("en")), false, false, true, true},
        {"transcription threw",
         [](RecoveryHarness& h) {
             h.picky->script.push_back(ScriptedSpeechEngine::fails(TranscriptionError::engineFailed("decoder crashed")));
         },
         64000, QStringLiteral("Could not transcribe the unfinished recording — it is still saved."), false, false,
         true, true},
        {"no speech", [](RecoveryHarness& h) { h.picky->defaultText.clear(); }, 64000,
         QStringLiteral("No speech found in the unfinished recording."), false, false, true, true},
        {"store refused", [](RecoveryHarness& h) { h.failSaves = true; }, 64000,
         QStringLiteral("Session notes could not be saved"), false, false, true, true},
        {"audio survived deletion", [](RecoveryHarness& h) { h.controller->deleteRecoveredSpill = {}; }, 64000,
         survivedText, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecoveryHarness h;
        if (c.arrange) c.arrange(h);
        const Spill spill = h.plant(QStringLiteral("meeting-A.pcm"), c.bytes, h.metadata());
        h.offer({spill});
        LogCapture log;
        EXPECT_EQ(h.recover(spill), c.result);
        EXPECT_EQ(h.meetingStore.meetings().size(), c.stored ? 1 : 0);
        EXPECT_EQ(h.filesOnDisk(spill), c.filesKept);
        if (!c.filesKept) EXPECT_FALSE(QFile::exists(spill.audioURL));
        EXPECT_EQ(h.controller->spillRecovery().spills().size(), c.listed ? 1 : 0);
        // An empty text stands for the full success: no failure is left and the saved toast
        // appears. In the other cases the text must be both the toast and the stored failure, and
        // the saved toast must not show, not even when the session was filed.
        if (c.text.isEmpty()) {
            EXPECT_FALSE(h.failure().has_value());
            EXPECT_TRUE(h.toasts.contains(savedText));
            EXPECT_TRUE(log.contains(QStringLiteral("🎙 recovery: spill transcribed and filed (dropped=0)")));
        } else {
            EXPECT_EQ(h.failure(), c.text);
            EXPECT_TRUE(h.toasts.contains(c.text)) << h.toasts.join(" | ").toStdString();
            EXPECT_FALSE(h.toasts.contains(savedText));
        }
        // The in-flight mark has to be cleared on each way out, or later attempts would be refused
        // as busy.
        EXPECT_FALSE(h.controller->spillRecovery().hasInFlight());
        EXPECT_EQ(h.status->status().kind(), AppStatus::Case::ready);
    }
}

TEST(SpillRecovery, AFiledSessionStandsFirstWithTheRecordingsStartFormatAndDuration) {
    RecoveryHarness h;
    h.manual.advance(5s);
    // An older session is stored first, so that the place of the recovered one at the head of the
    // list can be seen.
    h.meetingStore.addMeeting([] {
        Meeting older;
        older.id = QUuid::createUuid();
        older.timestamp = QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC);
        older.fullTranscript = QStringLiteral("older");
        return older;
    }(), false);
    Metadata m = h.metadata();
    m.formatID = QStringLiteral("lecture");  // a retired id: now "meeting"
    // 60 s at 32000 bytes per second, which is 960000 samples.
    const Spill spill = h.plant(QStringLiteral("meeting-B.pcm"), 60 * 32000, m);
    h.offer({spill});
    ASSERT_TRUE(h.recover(spill));

    ASSERT_EQ(h.meetingStore.meetings().size(), 2);
    const Meeting& filed = h.meetingStore.meetings().first();
    EXPECT_EQ(filed.timestamp, h.wallNow()) << "the time of the recovery";
    // Taken from the size of the audio: 1920000 / 32000 = 60 s.
    EXPECT_DOUBLE_EQ(filed.durationSeconds, 60.0);
    EXPECT_EQ(filed.language, QStringLiteral("en"));
    EXPECT_EQ(filed.format, Format::meeting);
    // A recovery runs no speaker step, so there are no segments, no attributed transcript and,
    // below, no outcome code either.
    EXPECT_FALSE(filed.speakerSegments.has_value());
    EXPECT_FALSE(filed.speakerAttributedTranscript.has_value());
    EXPECT_TRUE(filed.attendees.isEmpty());
    ASSERT_TRUE(filed.sessionMetadata.has_value());
    EXPECT_EQ(filed.sessionMetadata->formatID, QStringLiteral("meeting"));
    // The start comes from the side file, while the meeting's timestamp above is the time of the
    // recovery. The two must not be mixed up.
    EXPECT_EQ(filed.sessionMetadata->startedAt, m.startedAt);
    EXPECT_FALSE(filed.sessionMetadata->diarizationOutcomeCode.has_value());
    EXPECT_EQ(filed.audioSegmentsDropped, 0);
    EXPECT_EQ(h.picky->calls, 3) << "cut every 400000 samples: 0–25 s, 25–50 s, 50–60 s";
}

// While the notes are written the menu shows that, not only "Processing audio...", and its
// Cancel files the recording with its transcript at once.
TEST(SpillRecovery, TheNotesShowInTheMenuAndTheirCancelFilesTheTranscript) {
    RecoveryHarness h;
    // The notes are written only when the model is ready, so the harness's default of cancelled
    // has to be replaced here.
    h.summaryReadiness = MeetingSummaryLLMReadiness::ready();
    auto writer = FakeLLMEngine::onDevice();
    // This writer never answers by itself, so the recovery can end within the test only if the
    // cancel really reaches it.
    writer->script({FakeLLMEngine::Step::hangUntilCancelled()});
    h.notesEngine = writer;
    const Spill spill = h.plant(QStringLiteral("meeting-N.pcm"), 10 * 32000, h.metadata());
    h.offer({spill});
    // Started by hand and not through recover, which would wait for the end, while this test has
    // to act in the middle of the run.
    auto task = h.controller->recoverSpill(spill);
    QElapsedTimer guard;
    guard.start();
    // Waits until the writer has been asked, since before that there would be no notes to cancel.
    // The simulated clock is left alone here, so no simulated time-out can end the notes in place
    // of the cancel. The same 20 s guard also covers the second wait.
    while (writer->requests().empty() && guard.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_FALSE(writer->requests().empty());
    ASSERT_TRUE(h.status->processingActivity().has_value()) << "the menu would read only \"Processing audio...\"";
    EXPECT_EQ(h.status->processingActivity()->phase, ProcessingActivity::Phase::readingNotesPart(1, 1));
    EXPECT_TRUE(h.status->processingActivity()->canCancel);
    ASSERT_TRUE(h.status->processingCancel());
    // The first pair of brackets fetches the callback, the second calls it, as the menu entry
    // would.
    h.status->processingCancel()();
    while (!task.isReady() && guard.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(task.isReady()) << "a cancel must end the notes, not wait for the model";
    EXPECT_TRUE(runTask(std::move(task)));
    ASSERT_EQ(h.meetingStore.meetings().size(), 1);
    const Meeting& filed = h.meetingStore.meetings().first();
    EXPECT_TRUE(filed.degradedToRaw);
    // The cancel gives up the notes and not the session: the transcript takes the place of the
    // summary, and no failure reason is left.
    EXPECT_EQ(filed.summary, filed.fullTranscript);
    EXPECT_FALSE(filed.failureReason.has_value()) << "a cancel is no failure";
    EXPECT_EQ(h.toasts, QStringList{savedText});
    EXPECT_FALSE(h.status->processingActivity().has_value());
    EXPECT_EQ(h.status->status().kind(), AppStatus::Case::ready);
}

TEST(SpillRecovery, ASpillWithoutSideFileUsesTheSettingsAndTheFallbackFormat) {
    RecoveryHarness h;
    h.settings->setInputLanguage(QStringLiteral("de"));
    // Without a side file there is no start time, hence "from earlier" in the title, and the 3 sec
    // come from the size alone at the default rate.
    const Spill spill = h.plant(QStringLiteral("meeting-C.pcm"), 3 * 32000, std::nullopt);
    EXPECT_EQ(SpillRecoveryModel::title(spill, h.wallNow()), QStringLiteral("Unfinished recording from earlier (3 sec)"));
    h.offer({spill});
    ASSERT_TRUE(h.recover(spill));
    const Meeting& filed = h.meetingStore.meetings().first();
    // The language is taken from the settings, as no side file names one.
    EXPECT_EQ(filed.language, QStringLiteral("de"));
    EXPECT_DOUBLE_EQ(filed.durationSeconds, 3.0);
    ASSERT_TRUE(filed.sessionMetadata.has_value());
    // The start stays unset; it is not filled in with the time of the recovery.
    EXPECT_FALSE(filed.sessionMetadata->startedAt.has_value());
    EXPECT_EQ(filed.sessionMetadata->formatID, QStringLiteral("meeting"));
}

TEST(SpillRecovery, ANotesModelThatIsNotReadyLeavesTheRawTranscriptWithItsReason) {
    struct Case {
        MeetingSummaryLLMReadiness readiness;
        std::optional<QString> reason;
    };
    // A model that is loading and one that did not load in time give the same advice. A cancelled
    // wait gives no reason, which also means no log line and no toast about it.
    const Case cases[] = {
        {MeetingSummaryLLMReadiness::cancelled(), std::nullopt},
        {MeetingSummaryLLMReadiness::timedOut(), loadingText},
        {MeetingSummaryLLMReadiness::loading(), loadingText},
        {MeetingSummaryLLMReadiness::unavailable(QStringLiteral("none")),
         QStringLiteral("No local language model loaded — download a model in Settings.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason.value_or(QStringLiteral("cancelled")).toStdString());
        RecoveryHarness h;
        h.summaryReadiness = c.readiness;
        const Spill spill = h.plant(QStringLiteral("meeting-D.pcm"), 32000, h.metadata());
        h.offer({spill});
        LogCapture log;
        ASSERT_TRUE(h.recover(spill));
        // The recovery allows the model 180000 ms, three minutes, to get ready before it falls
        // back to the raw transcript.
        EXPECT_EQ(h.readinessTimeout, std::chrono::milliseconds(180000));
        const Meeting& filed = h.meetingStore.meetings().first();
        EXPECT_EQ(filed.summary, h.picky->defaultText);
        EXPECT_EQ(filed.degradedToRaw, true);
        EXPECT_EQ(filed.failureReason, c.reason);
        EXPECT_EQ(log.contains(QStringLiteral("🎙 recovery: summary LLM not ready — saving raw transcript")),
                  c.reason.has_value());
        if (c.reason) EXPECT_TRUE(h.toasts.contains(*c.reason));
    }
}

TEST(SpillRecovery, ASecondTranscribeWhileBusyIsRefusedWithNothingChanged) {
    // A running capture and another recovery block a transcription alike, and both have to leave
    // the same traces: one log line and nothing else.
    for (const char* busy : {"recording", "recovery in flight"}) {
        SCOPED_TRACE(busy);
        RecoveryHarness h;
        const Spill spill = h.plant(QStringLiteral("meeting-E.pcm"), 32000, h.metadata());
        h.offer({spill});
        // A refused attempt must not wipe the message of an earlier failure, so one is planted
        // here to be found unchanged at the end.
        h.controller->spillRecovery().setLastFailureMessage(QStringLiteral("earlier failure"));
        // Wrapped in a QByteArray to compare the characters; with two plain char pointers == would
        // compare addresses.
        if (QByteArray(busy) == "recording") {
            h.status->setStatus(AppStatus::recording());
        } else {
            h.controller->spillRecovery().setInFlight(spill);
        }
        const AppStatus::Case before = h.status->status().kind();
        LogCapture log;
        EXPECT_FALSE(h.recover(spill));
        EXPECT_TRUE(log.contains(QStringLiteral("🎙 recovery: transcribe skipped — pipeline busy")));
        EXPECT_EQ(h.status->status().kind(), before);
        EXPECT_EQ(h.failure(), QStringLiteral("earlier failure"));
        EXPECT_EQ(h.picky->calls, 0);
        EXPECT_TRUE(h.filesOnDisk(spill));
        EXPECT_TRUE(h.toasts.isEmpty());
    }
}

TEST(SpillRecovery, ASpillWhoseAudioSurvivedItsFilingIsNotFiledTwiceButCanBeDiscarded) {
    RecoveryHarness h;
    // Takes away the step that deletes the audio after filing, so the first recovery stores the
    // session and leaves its spill behind.
    h.controller->deleteRecoveredSpill = {};
    const Spill spill = h.plant(QStringLiteral("meeting-F.pcm"), 32000, h.metadata());
    h.offer({spill});
    ASSERT_TRUE(h.recover(spill));
    ASSERT_EQ(h.meetingStore.meetings().size(), 1);
    // Cleared so that the check below proves the second attempt set the message again, and did not
    // just leave the first one standing.
    h.controller->spillRecovery().setLastFailureMessage(std::nullopt);
    EXPECT_FALSE(h.recover(spill));
    EXPECT_EQ(h.meetingStore.meetings().size(), 1) << "no duplicate session";
    EXPECT_EQ(h.picky->calls, 1) << "not transcribed again";
    EXPECT_EQ(h.failure(), survivedText);
    EXPECT_EQ(h.status->toastMessage(), survivedText);
    // Discarding does not depend on the deletion step emptied above, so the user can still get rid
    // of the file, and the entry goes with it.
    h.controller->discardSpill(spill);
    EXPECT_FALSE(QFile::exists(spill.audioURL));
    EXPECT_TRUE(h.controller->spillRecovery().spills().isEmpty());
}

TEST(SpillRecovery, ASideFileRateThatNoRecordingHasReadsAsSixteenThousand) {
    // Taken literally, a rate of 1 would make the 960000 samples last 960000 s, and 0 would leave
    // nothing to divide by. Each bad value must read as 16000, which gives 60 s, the title "(1
    // min)" and three engine calls, just like the good value at the end.
    for (qint64 rate : {qint64(0), qint64(-5), qint64(1), qint64(10'000'000'000'000), qint64(16000)}) {
        SCOPED_TRACE(rate);
        RecoveryHarness h;
        const Spill spill = h.plant(QStringLiteral("meeting-G.pcm"), 60 * 32000, h.metadata(rate));
        EXPECT_TRUE(SpillRecoveryModel::title(spill, h.wallNow()).endsWith(QStringLiteral("(1 min)")));
        h.offer({spill});
        ASSERT_TRUE(h.recover(spill));
        EXPECT_DOUBLE_EQ(h.meetingStore.meetings().first().durationSeconds, 60.0);
        EXPECT_EQ(h.picky->calls, 3);
    }
}

TEST(SpillRecoveryTexts, DurationsRoundHalvesAwayFromZero) {
    // Seconds are rounded first and the unit is chosen afterwards: 59.5 becomes 60 and so reads 1
    // min. From there on whole minutes are rounded, 89 / 60 = 1.48 down to 1 and 90 / 60 = 1.5 up
    // to 2. Hours are not used, and a negative or undefined length reads as 0 sec.
    const std::pair<double, const char*> cases[] = {
        {59.4, "59 sec"}, {59.5, "1 min"}, {89, "1 min"}, {90, "2 min"}, {0, "0 sec"},
        {-3, "0 sec"},    {std::nan(""), "0 sec"}, {7200, "120 min"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(SpillRecoveryModel::durationText(seconds), QString::fromUtf8(text)) << seconds;
}

TEST(SpillRecoveryTexts, TitlesMoreLabelsAndTheNewestSpill) {
    const QDateTime now(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);
    Metadata m = Metadata::fresh(now.addSecs(-600));
    // 90 s of audio, which the half-up rounding turns into the 2 min of the title.
    const Spill plain{QStringLiteral("/s/meeting-a.pcm"), m, 90 * 32000};
    EXPECT_EQ(SpillRecoveryModel::title(plain, now),
              QStringLiteral("Unfinished recording from %1 (2 min)")
                  .arg(SpillRecoveryModel::relativeDateText(m.startedAt, now)));
    EXPECT_FALSE(SpillRecoveryModel::relativeDateText(m.startedAt, now).isEmpty());
    Metadata failed = m;
    failed.failureReason = QStringLiteral("Transcription failed");
    EXPECT_TRUE(SpillRecoveryModel::title({plain.audioURL, failed, 32000}, now)
                    .startsWith(QStringLiteral("Recording kept after a failed transcription — ")));

    // The count includes the one recording that is shown itself, so 3 gives "+2 more", and 0 or 1
    // gives no label.
    EXPECT_EQ(SpillRecoveryModel::moreCountLabel(0), std::nullopt);
    EXPECT_EQ(SpillRecoveryModel::moreCountLabel(1), std::nullopt);
    EXPECT_EQ(SpillRecoveryModel::moreCountLabel(3), QStringLiteral("+2 more"));

    const Spill a{QStringLiteral("/s/meeting-a.pcm"), m, 2};
    const Spill b{QStringLiteral("/s/meeting-b.pcm"), m, 2};  // same start, later name
    const Spill older{QStringLiteral("/s/meeting-z.pcm"), Metadata::fresh(now.addSecs(-7200)), 2};
    // Its name sorts last, so it would win if names were compared before start times.
    const Spill bare{QStringLiteral("/s/meeting-zz.pcm"), std::nullopt, 2};
    EXPECT_EQ(SpillRecoveryModel::newestSpill({}), std::nullopt);
    // The start time decides first, then the later name. Asked again with the list turned round,
    // the answer must stay the same.
    EXPECT_EQ(SpillRecoveryModel::newestSpill({a, b, older, bare}), b);
    EXPECT_EQ(SpillRecoveryModel::newestSpill({bare, older, b, a}), b);
    EXPECT_EQ(SpillRecoveryModel::newestSpill({bare, older}), older) << "no side file is the distant past";
    // Differs from a in its size alone, which the choice ignores, so the place in the list
    // decides.
    const Spill twin{a.audioURL, m, 4};
    EXPECT_EQ(SpillRecoveryModel::newestSpill({a, twin}), a) << "equal in both: the earlier in the list";
}

TEST(SpillRecoveryTexts, CutsComeEveryChunkAndNeverAtTheEnd) {
    struct Case {
        // Total counts samples, not bytes, and so do the expected cuts.
        qint64 total, rate;
        double seconds;
        std::vector<qint64> cuts;
    };
    // A chunk is rate × seconds, here 16000 × 25 = 400000 samples. At a total of 800000 the second
    // cut would fall on the end and leave an empty last piece, so it is dropped. A chunk that is
    // zero, undefined, below one sample as with 1 × 0.5, or too large for the integer type gives
    // no cuts at all.
    const Case cases[] = {
        {960000, 16000, 25.0, {400000, 800000}},
        {800000, 16000, 25.0, {400000}},
        {400000, 16000, 25.0, {}},
        {0, 16000, 25.0, {}},
        {960000, 0, 25.0, {}},
        {960000, 16000, 0.0, {}},
        {960000, 16000, std::nan(""), {}},
        {10, 1, 0.5, {}},
        {10, std::numeric_limits<qint64>::max(), 25.0, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RecordingController::recoveryBoundaries(c.total, c.rate, c.seconds), c.cuts)
            << c.total << " / " << c.rate << " / " << c.seconds;
}

TEST(SpillRecoveryTexts, TheFormatFollowsRetiredIdsAndFallsBackToTheSessionFormat) {
    RecoveryHarness h;
    // A reference into the harness's list, so the harness has to outlive the lambda that uses it.
    const QList<OutputFormat>& formats = h.formats->formats();
    // Turns a missing format into a visible marker, so that a failed comparison prints something
    // readable.
    const auto idOf = [&](std::optional<QString> id) {
        const auto f = RecordingController::formatForRecoveredSpill(id, formats);
        return f ? f->id : QStringLiteral("<none>");
    };
    EXPECT_EQ(idOf(QStringLiteral("meeting")), QStringLiteral("meeting"));
    EXPECT_EQ(idOf(QStringLiteral("lecture")), QStringLiteral("meeting"));
    EXPECT_EQ(idOf(QStringLiteral("chat")), QStringLiteral("clean"));
    // An unknown, empty or absent id gives no format. The lookup does not fall back by itself; the
    // fallback is a separate call, checked in the last line.
    EXPECT_EQ(idOf(QStringLiteral("gone")), QStringLiteral("<none>"));
    EXPECT_EQ(idOf(QString()), QStringLiteral("<none>"));
    EXPECT_EQ(idOf(std::nullopt), QStringLiteral("<none>"));
    EXPECT_EQ(h.controller->fallbackSessionFormat().id, QStringLiteral("meeting"));
}

}  // namespace
}  // namespace mb::test
