#include "speech/parakeet/ParakeetTranscriptionEngine.h"

#include "FakeParakeetToolkit.h"
#include "speech/TranscriptionError.h"
#include "support/TestSupport.h"
#include "support/fakes/RunTask.h"

#include <QCoreApplication>
#include <QSemaphore>

#include <gtest/gtest.h>

using namespace mb;
using mb::test::FakeParakeetToolkit;
using mb::test::runTask;
using namespace Qt::Literals::StringLiterals;

namespace {

class ParakeetEngineTest : public ::testing::Test {
protected:
    ParakeetEngineTest() {
        toolkit->recognition.text = u"  Hello world \n"_s;
        toolkit->recognition.tokenTimings = {{u"\u2581Hel"_s, 0.0, 0.2}, {u"lo"_s, 0.2, 0.35}, {u"\u2581world"_s, 0.4, 0.8}};
    }

    void load() { runTask(engine->loadModel(ParakeetTranscriptionEngine::modelID())); }

    std::vector<TranscribedSegment> transcribe(size_t samples, std::optional<QString> language = std::nullopt,
                                               std::vector<float> startTimes = {}) {
        return runTask(engine->transcribe(std::vector<float>(samples, 0.1f), std::move(language), std::move(startTimes),
                                          CancellationToken()));
    }

    std::shared_ptr<FakeParakeetToolkit> toolkit = std::make_shared<FakeParakeetToolkit>();
    std::unique_ptr<ParakeetTranscriptionEngine> engine = std::make_unique<ParakeetTranscriptionEngine>(toolkit);
};

template <class F>
TranscriptionError transcriptionErrorOf(F&& f) {
    try {
        f();
    } catch (const TranscriptionError& e) {
        return e;
    }
    ADD_FAILURE() << "no TranscriptionError";
    return TranscriptionError::emptyResult();
}

}  // namespace

TEST(ParakeetEngineLanguages, SupportsItsLanguagesByTheirFirstPart) {
    ParakeetTranscriptionEngine engine(std::make_shared<FakeParakeetToolkit>());
    const std::vector<std::pair<QString, bool>> cases{
        {u""_s, true},      {u"auto"_s, true},  {u"AUTO"_s, true}, {u"en-US"_s, true}, {u"pt_BR"_s, true},
        {u"no"_s, true},    {u"-de"_s, true},   {u"ja"_s, false},  {u"mt"_s, false},   {u"zh-Hans"_s, false},
    };
    for (const auto& [code, supported] : cases) EXPECT_EQ(engine.supportsLanguage(code), supported) << code.toStdString();
    EXPECT_TRUE(engine.transcribesFromStart());
    EXPECT_FALSE(engine.emitsPhraseHallucinations());
}

TEST_F(ParakeetEngineTest, TranscribingBeforeALoadFailsAsNotLoadedEvenWithoutSamples) {
    const TranscriptionError error = transcriptionErrorOf([&] { transcribe(0); });
    EXPECT_EQ(error.kind(), TranscriptionError::Kind::notLoaded);
}

TEST_F(ParakeetEngineTest, TwoSecondsGiveOneSegmentWithWordsAndNoLanguage) {
    load();
    EXPECT_EQ(runTask(engine->loadedModelVariant()), ParakeetTranscriptionEngine::modelID());
    EXPECT_TRUE(runTask(engine->isLoaded()));
    const auto segments = transcribe(32000, u"de"_s);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].start, 0.0f);
    EXPECT_EQ(segments[0].end, 2.0f);
    EXPECT_EQ(segments[0].text, u"Hello world"_s);
    EXPECT_FALSE(segments[0].language);
    ASSERT_TRUE(segments[0].words);
    EXPECT_EQ(*segments[0].words, (std::vector<TimedWord>{{u"Hello"_s, 0.0f, 0.35f}, {u"world"_s, 0.4f, 0.8f}}));
}

TEST_F(ParakeetEngineTest, TokensThatDoNotSpellTheTextLeaveTheWordsOut) {
    toolkit->recognition.tokenTimings = {{u"\u2581Help"_s, 0.0, 0.3}};
    load();
    const auto segments = transcribe(16000);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_FALSE(segments[0].words);
}

TEST_F(ParakeetEngineTest, OnlyTheHintedLanguagesReachTheRecogniser) {
    load();
    for (const QString& code : {u"RU"_s, u"de"_s, u"no"_s, u"uk"_s, u"ru-RU"_s}) transcribe(1600, code);
    transcribe(1600);
    const auto calls = toolkit->transcriptions();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].hint, ParakeetLanguage::russian);
    EXPECT_FALSE(calls[1].hint);
    EXPECT_FALSE(calls[2].hint);
    EXPECT_EQ(calls[3].hint, ParakeetLanguage::ukrainian);
    EXPECT_FALSE(calls[4].hint);
    EXPECT_FALSE(calls[5].hint);
}

TEST_F(ParakeetEngineTest, AStartTimeDropsTheSegmentUnlessItIsWithinATenthOfASecond) {
    load();
    EXPECT_EQ(transcribe(16000, std::nullopt, {0.05f}).size(), 1u);
    EXPECT_EQ(transcribe(16000, std::nullopt, {0.5f}).size(), 0u);
    EXPECT_EQ(transcribe(16000, std::nullopt, {0.0f}).size(), 1u);
}

TEST_F(ParakeetEngineTest, EmptyInputsAndBlankTranscriptsGiveNoSegment) {
    load();
    EXPECT_TRUE(transcribe(0).empty());
    EXPECT_TRUE(toolkit->transcriptions().empty());  // the recogniser is not asked
    toolkit->recognition.text = u" \n\t "_s;
    EXPECT_TRUE(transcribe(16000).empty());
}

TEST_F(ParakeetEngineTest, RecogniserFailuresBecomeEngineFailuresAndCancellationsStayCancellations) {
    load();
    toolkit->transcribeError = u"decoder exploded"_s;
    mb::test::LogCapture logs;
    const TranscriptionError error = transcriptionErrorOf([&] { transcribe(16000); });
    EXPECT_EQ(error.kind(), TranscriptionError::Kind::engineFailed);
    EXPECT_EQ(error.payload(), u"decoder exploded"_s);
    EXPECT_TRUE(logs.contains(u"Parakeet streaming transcription failed: decoder exploded"_s));

    toolkit->transcribeError.reset();
    toolkit->transcribeCancels = true;
    EXPECT_THROW(transcribe(16000), CancellationError);
}

TEST_F(ParakeetEngineTest, TheRecogniserIsBuiltWithTheEnginesConfiguration) {
    load();
    const auto config = toolkit->lastConfig();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->sampleRate, 16000);
    EXPECT_EQ(config->encoderHiddenSize, 1024);
    EXPECT_EQ(config->parallelChunkCount, 4);
    EXPECT_TRUE(config->chunkedDecoding);
    EXPECT_EQ(config->chunkedDecodingThresholdSamples, 480000);
    EXPECT_EQ(config->melChunkContext, false);
    EXPECT_TRUE(config->arbitration);
    EXPECT_FALSE(config->seamGapRepair);
    EXPECT_EQ(config->seamGapRepairMinimumSeconds, 1.5);
}

TEST_F(ParakeetEngineTest, OverlappingLoadsShareOneDownloadAndOneLoad) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failing load" : "good load");
        engine = std::make_unique<ParakeetTranscriptionEngine>(toolkit);
        toolkit->downloads = 0;
        toolkit->loads = 0;
        toolkit->loadError = fails ? std::optional<QString>(u"bad weights"_s) : std::nullopt;
        QSemaphore gate;
        toolkit->downloadGate = &gate;
        mb::test::LogCapture logs;

        std::optional<QString> firstOutcome, secondOutcome;
        const auto outcome = [](QCoro::Task<void> task, std::optional<QString>& into) -> QCoro::Task<void> {
            try {
                co_await std::move(task);
                into = u"ok"_s;
            } catch (const TranscriptionError& e) {
                into = e.errorDescription();
            }
        };
        auto first = outcome(engine->loadModel(u"a"_s), firstOutcome);
        auto second = outcome(engine->loadModel(u"b"_s), secondOutcome);
        gate.release();
        runTask(std::move(first));
        runTask(std::move(second));
        toolkit->downloadGate = nullptr;

        EXPECT_EQ(toolkit->downloads.load(), 1);
        EXPECT_EQ(toolkit->loads.load(), 1);
        EXPECT_TRUE(logs.contains(u"Parakeet load already in progress — awaiting existing task"_s));
        EXPECT_EQ(firstOutcome, secondOutcome);
        EXPECT_EQ(firstOutcome, fails ? u"Model not found: parakeet-tdt-0.6b-v3: bad weights"_s : u"ok"_s);
        EXPECT_EQ(runTask(engine->loadedModelVariant()), fails ? QString() : u"a"_s);
    }
}

TEST_F(ParakeetEngineTest, AFailedLoadNamesTheFixedModelIdAndLogsBothLines) {
    toolkit->downloadError = u"no route to host"_s;
    mb::test::LogCapture logs;
    const TranscriptionError error = transcriptionErrorOf([&] { runTask(engine->loadModel(u"whatever"_s)); });
    EXPECT_EQ(error.kind(), TranscriptionError::Kind::modelNotFound);
    EXPECT_TRUE(error.payload().startsWith(u"parakeet-tdt-0.6b-v3: "_s));
    EXPECT_EQ(runTask(engine->loadedModelVariant()), QString());

    QStringList lines;
    for (const LogEntry& e : logs.entries(u"transcription"_s))
        if (e.level == LogLevel::error) lines << e.message;
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(u"Parakeet model load failed: "_s));
    EXPECT_TRUE(lines[1].startsWith(u"Parakeet load task failed: "_s));
}

TEST_F(ParakeetEngineTest, AFailedReloadKeepsTheRecogniserButEmptiesTheVariant) {
    load();
    toolkit->loadError = u"disk gone"_s;
    EXPECT_THROW(runTask(engine->loadModel(ParakeetTranscriptionEngine::modelID())), TranscriptionError);
    EXPECT_EQ(runTask(engine->loadedModelVariant()), QString());
    EXPECT_EQ(transcribe(16000).size(), 1u);
}

TEST_F(ParakeetEngineTest, DownloadSkipsPresentModelsAndOtherwiseReportsFromZero) {
    std::vector<double> reported;
    const auto progress = [&reported](double f) { reported.push_back(f); };

    toolkit->modelsPresent = true;
    runTask(engine->downloadModel(u"x"_s, progress));
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(toolkit->downloads.load(), 0);

    toolkit->modelsPresent = false;
    toolkit->downloadFractions = {0.5, 1.0};
    runTask(engine->downloadModel(u"x"_s, progress));
    QCoreApplication::processEvents();  // the later fractions arrive as tasks of their own
    EXPECT_EQ(reported, (std::vector<double>{0.0, 0.5, 1.0}));
}

TEST_F(ParakeetEngineTest, DownloadPassesTheToolkitErrorOnUnchangedAndSeesCancellation) {
    toolkit->downloadError = u"disk full"_s;
    try {
        runTask(engine->downloadModel(u"x"_s, {}));
        ADD_FAILURE() << "no error";
    } catch (const ParakeetToolkitError& e) {
        EXPECT_EQ(e.description(), u"disk full"_s);
    }
    toolkit->downloadError.reset();
    CancellationToken cancelled;
    cancelled.cancel();
    EXPECT_THROW(runTask(engine->downloadModel(u"x"_s, {}, cancelled)), CancellationError);
}

TEST(ParakeetEngineOnThisSystem, AModelThatCannotBeFetchedFailsClearlyInsteadOfLoading) {
    // The system toolkit with no model on disk and the hub out of reach (as in every test).
    ParakeetTranscriptionEngine engine;
    EXPECT_THROW(runTask(engine.downloadModel(ParakeetTranscriptionEngine::modelID(), {})), ParakeetToolkitError);
    const TranscriptionError error =
        transcriptionErrorOf([&] { runTask(engine.loadModel(ParakeetTranscriptionEngine::modelID())); });
    EXPECT_TRUE(error.errorDescription().startsWith(u"Model not found: parakeet-tdt-0.6b-v3: "_s))
        << error.errorDescription().toStdString();
    EXPECT_FALSE(runTask(engine.isLoaded()));
}
