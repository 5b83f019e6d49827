/*
 * Checks how one diarization run picks its result: skipped, failed, no distinct speakers, or a
 * transcript with speaker names. A run passes the gates in order (user setting, model on disk,
 * free memory), then prepares the model, diarizes the samples and joins the turns with the timed
 * transcript segments. FakeDiarizer scripts the answers and records the calls, while the lambdas
 * in Inputs supply memory, samples and segments, so a test can tell how far a run got. The
 * remaining tests cover the verdict alone, a DiarizationService with an empty model folder, and
 * the text codes of the outcomes.
 */
#include "sessions/DiarizationRun.h"

#include "sessions/DiarizationService.h"

#include "support/AsyncTestSupport.h"
#include "support/TestSupport.h"
#include "runtimes/diarization/DiarizationError.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>

#include <stdexcept>

namespace mb {
namespace {

using test::LogCapture;
using test::runTask;
using Skip = DiarizationSkipReason;

// A diarizer whose answers a test scripts; records the calls it gets.
class FakeDiarizer : public DiarizationProviding {
public:
    bool isModelAvailable() const override {
        calls << "available";
        return available;
    }
    QCoro::Task<void> prepareModels() override {
        calls << "prepare";
        // Thrown inside the coroutine, so the error travels in the task and reaches the caller
        // when it awaits the result.
        if (prepareError) std::rethrow_exception(prepareError);
        co_return;
    }
    QCoro::Task<QList<DiarizedTurn>> diarize(int64_t sampleCount, DiarizationSpillReader read) override {
        calls << "diarize";
        // Reads at most ten samples, enough to use the reader without building the whole session:
        // 32000 samples lead to read(0, 10).
        if (sampleCount > 0 && read) read(0, std::min<int64_t>(sampleCount, 10));
        if (diarizeError) std::rethrow_exception(diarizeError);
        // Without samples the scripted turns are ignored, which is how the zero-sample case ends
        // up with segments that no turn covers.
        co_return sampleCount > 0 ? turns : QList<DiarizedTurn>();
    }

    bool available = true;
    std::exception_ptr prepareError, diarizeError;
    QList<DiarizedTurn> turns;
    // Mutable because isModelAvailable is const and still has to record its call.
    mutable QStringList calls;
};

// The defaults get through the three gates, so a case names what it changes. An outcome left empty
// means the run must report none, which is the expected result when speakers were told apart.
struct RunCase {
    const char* name;
    bool enabled = true;
    double availableMB = 4096;
    bool modelAvailable = true;
    std::exception_ptr prepareError = nullptr;
    std::exception_ptr diarizeError = nullptr;
    int64_t sampleCount = 32000;
    QList<DiarizedTurn> turns;
    std::vector<TranscribedSegment> timed;
    std::optional<DiarizationOutcome> outcome;
    QStringList calls;
    // One read is expected even when the missing model decides the result; only a disabled setting
    // ends the run before memory is looked at.
    int memoryReads = 1;
    // Null when the case has no log line to check.
    const char* line = nullptr;
    std::optional<QString> transcript;
};

const QList<DiarizedTurn> twoSpeakers{{"S1", 0, 1}, {"S2", 1, 2}};
const std::vector<TranscribedSegment> twoSegments{{0.1f, 0.9f, "Hello there"}, {1.1f, 1.9f, "Hi."}};

TEST(DiarizationRunTest, SkipsFailuresAndVerdicts) {
    const auto integrity = std::make_exception_ptr(DiarizationError(DiarizationError::Kind::integrityMismatch));
    // The cases pin the order of the gates as well as their limits. With 500 MB and no model both
    // gates would stop the run, and the model has to be the reason given. Memory is enough from
    // 1024 MB on, so 1023 skips and 1024 runs. An empty transcript gives no outcome, while one
    // voice over both segments gives noDistinctSpeakers.
    const RunCase cases[] = {
        {.name = "setting off reads no memory", .enabled = false, .outcome = DiarizationOutcome::skipped(Skip::disabledByUser),
         .calls = {}, .memoryReads = 0, .line = "🎙 Diarization skipped — turned off in Settings"},
        {.name = "missing model beats low memory", .availableMB = 500, .modelAvailable = false,
         .outcome = DiarizationOutcome::skipped(Skip::modelUnavailable), .calls = {"available"},
         .line = "🎙 Diarization skipped — speaker diarization model unavailable"},
        {.name = "1023 MB is too little", .availableMB = 1023,
         .outcome = DiarizationOutcome::skipped(Skip::insufficientMemory), .calls = {"available"},
         .line = "🎙 Diarization skipped — only 1023 MB available (< 1024)"},
        {.name = "unreadable memory counts as none", .availableMB = 0,
         .outcome = DiarizationOutcome::skipped(Skip::insufficientMemory), .calls = {"available"},
         .line = "only 0 MB available (< 1024)"},
        {.name = "1024 MB runs", .availableMB = 1024, .turns = twoSpeakers, .timed = twoSegments,
         .calls = {"available", "prepare", "diarize"}, .line = "🎙 Presentation verdict: kept 2 spans, outcome none",
         .transcript = "S1: Hello there\nS2: Hi."},
        {.name = "prepare failure", .prepareError = integrity, .outcome = DiarizationOutcome::failed(),
         .calls = {"available", "prepare"},
         .line = "🎙 Diarization failed (non-fatal), continuing without speaker labels: "},
        {.name = "diarize failure", .diarizeError = std::make_exception_ptr(DiarizationError(DiarizationError::Kind::readFailed)),
         .outcome = DiarizationOutcome::failed(), .calls = {"available", "prepare", "diarize"},
         .line = "🎙 Diarization failed (non-fatal)"},
        {.name = "no samples leave every span unattributed", .sampleCount = 0, .turns = twoSpeakers,
         .timed = twoSegments, .outcome = DiarizationOutcome::noDistinctSpeakers(),
         .calls = {"available", "prepare", "diarize"},
         .line = "🎙 Presentation verdict: kept 0 spans, outcome noDistinctSpeakers"},
        {.name = "empty transcript gives no outcome", .turns = twoSpeakers, .timed = {},
         .calls = {"available", "prepare", "diarize"}, .line = "🎙 Attribution input/output: 0 transcript segments, 2 turns"},
        {.name = "one voice drops its spans", .turns = {{"S1", 0, 2}}, .timed = twoSegments,
         .outcome = DiarizationOutcome::noDistinctSpeakers(), .calls = {"available", "prepare", "diarize"}},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        FakeDiarizer diarizer;
        diarizer.available = c.modelAvailable;
        diarizer.prepareError = c.prepareError;
        diarizer.diarizeError = c.diarizeError;
        diarizer.turns = c.turns;
        int memoryReads = 0, spillReads = 0;
        DiarizationRun::Inputs in;
        in.enabled = c.enabled;
        in.sampleCount = c.sampleCount;
        // These lambdas refer to locals of the loop body, which is fine because runTask finishes
        // the run within the same pass.
        in.availableMB = [&] {
            ++memoryReads;
            return c.availableMB;
        };
        in.readSpill = [&](int64_t s, int64_t e) {
            ++spillReads;
            // Returns the full length asked for, e - s samples of silence.
            return std::vector<float>(size_t(e - s));
        };
        // The copy of the segments lives in the lambda object, not in the coroutine frame. It
        // stays valid because in outlives the run.
        in.finalTimedSegments = [timed = c.timed]() -> QCoro::Task<std::vector<TranscribedSegment>> { co_return timed; };
        const DiarizationRunResult r = runTask(DiarizationRun::run(diarizer, in));
        EXPECT_EQ(r.diarizationOutcome, c.outcome);
        EXPECT_EQ(diarizer.calls, c.calls);
        EXPECT_EQ(memoryReads, c.memoryReads);
        EXPECT_EQ(r.speakerAttributedTranscript, c.transcript);
        if (c.line) EXPECT_TRUE(log.contains(QString::fromUtf8(c.line)));
        // A skip, a failure or a verdict against the speakers must come with no segments, so that
        // no labels are shown beside it.
        if (c.outcome) {
            EXPECT_TRUE(r.speakerSegments.isEmpty());
        }
        // The timing line is expected when diarize was reached and did not throw. A prepare
        // failure has no "diarize" in its calls and so counts as false here.
        const bool diarized = c.calls.contains("diarize") && !c.diarizeError;
        EXPECT_EQ(log.contains("⏱ diarization prepare="), diarized);
        if (diarized) {
            const auto lines = log.entries("transcription");
            ASSERT_FALSE(lines.isEmpty());
            // The times differ from run to run, so just the form is checked: seconds with two
            // decimals, as the first entry of its category.
            EXPECT_TRUE(lines.front().message.contains(QRegularExpression("^⏱ diarization prepare=\\d+\\.\\d\\ds run=\\d+\\.\\d\\ds$")))
                << lines.front().message.toStdString();
        }
    }
}

TEST(DiarizationRunTest, VerdictNeedsTwoSpeakersNotCountingUnknown) {
    // "S?" marks text without a known speaker and does not count as a voice. S1 is then alone, and
    // the verdict drops both segments and the transcript.
    const QList<SpeakerSegment> s1AndUnknown{{"S1", 0, 1, "Hello"}, {"S?", 1, 2, "there"}};
    EXPECT_EQ(DiarizationRun::presentationVerdict(s1AndUnknown),
              (DiarizationRunResult{{}, std::nullopt, DiarizationOutcome::noDistinctSpeakers()}));
    // No segments at all is not a verdict about speakers, so the result stays at its default
    // without an outcome.
    EXPECT_EQ(DiarizationRun::presentationVerdict({}), DiarizationRunResult{});
    // Speakers are counted by id and not by text, so two ids with empty texts still pass and keep
    // their lines.
    const QList<SpeakerSegment> empty{{"S1", 0, 1, ""}, {"S2", 1, 2, ""}};
    EXPECT_EQ(DiarizationRun::presentationVerdict(empty).speakerAttributedTranscript, QString("S1: \nS2: "));
}

TEST(DiarizationRunTest, LiveServiceWithoutAModelOnDiskSkips) {
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    DiarizationService service(empty.path());
    LogCapture log;
    // The run is decided at the model gate, before samples or segments are needed, so readSpill
    // and finalTimedSegments can stay unset. The 8192 MB rule out low memory as the reason.
    DiarizationRun::Inputs in;
    in.sampleCount = 16000;
    in.availableMB = [] { return 8192.0; };
    const DiarizationRunResult r = runTask(DiarizationRun::run(service, in));
    EXPECT_EQ(r.diarizationOutcome, DiarizationOutcome::skipped(Skip::modelUnavailable));
    EXPECT_EQ(r.diarizationOutcome->code(), "skipped.modelUnavailable");
    EXPECT_TRUE(log.contains("🎙 Diarization skipped — speaker diarization model unavailable"));
    // Asking whether the model is there must not start a load.
    EXPECT_FALSE(service.isLoading());
}

TEST(DiarizationOutcomeTest, CodesReadBackExactly) {
    const struct {
        DiarizationOutcome outcome;
        const char* code;
    } table[] = {
        {DiarizationOutcome::skipped(Skip::modelUnavailable), "skipped.modelUnavailable"},
        {DiarizationOutcome::skipped(Skip::disabledByUser), "skipped.disabledByUser"},
        {DiarizationOutcome::skipped(Skip::insufficientMemory), "skipped.insufficientMemory"},
        {DiarizationOutcome::noDistinctSpeakers(), "noDistinctSpeakers"},
        {DiarizationOutcome::failed(), "failed"},
    };
    for (const auto& row : table) {
        EXPECT_EQ(row.outcome.code(), row.code);
        EXPECT_EQ(DiarizationOutcome::fromCode(QString(row.code)), row.outcome) << row.code;
    }
    // Reading back is an exact match: another case, a space on either side, a bare "skipped" or an
    // unknown word gives no outcome instead of a near guess.
    for (const char* text : {"Failed", "failed ", " failed", "skipped", "skipped.ModelUnavailable", "", "none"})
        EXPECT_EQ(DiarizationOutcome::fromCode(QString(text)), std::nullopt) << text;
    EXPECT_EQ(DiarizationOutcome::fromCode(std::nullopt), std::nullopt);
    // Two skips with different reasons are different outcomes.
    EXPECT_NE(DiarizationOutcome::skipped(Skip::disabledByUser), DiarizationOutcome::skipped(Skip::modelUnavailable));
}

}  // namespace
}  // namespace mb
