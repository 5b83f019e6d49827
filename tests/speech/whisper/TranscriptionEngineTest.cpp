#include "speech/whisper/TranscriptionEngine.h"

#include "models/ModelManager.h"
#include "runtimes/WhisperTestModels.h"
#include "runtimes/ggml/GgmlError.h"
#include "speech/TranscriptionError.h"
#include "support/TestSupport.h"
#include "support/fakes/FakeHub.h"
#include "support/fakes/RunTask.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <qcoro/qcorothread.h>
#include <qcoro/qcorotimer.h>

#include <atomic>
#include <future>
#include <random>

using namespace mb;
using mb::test::FakeHub;
using mb::test::runTask;

namespace {

const QString small = QStringLiteral("openai_whisper-small");
const QString turbo = QStringLiteral("openai_whisper-large-v3_turbo");

std::vector<float> noise(double seconds) {
    std::mt19937 rng(1);
    std::normal_distribution<float> n(0, 0.1f);
    std::vector<float> samples(size_t(seconds * 16000));
    for (float& s : samples) s = n(rng);
    return samples;
}

QByteArray tinyModelBytes() {
    const std::string path = mb::test::testFile("tiny-whisper.bin");
    mb::test::tinyWhisperWriter().write(path);
    QFile f(QString::fromStdString(path));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A recogniser that answers with a segment of its own name, or runs the given body.
struct FakeRecognizer : TranscriptionEngine::Recognizer {
    explicit FakeRecognizer(QString n) : name(std::move(n)) {}
    std::vector<WhisperResult> transcribe(const std::vector<float>&, const WhisperDecodingOptions& options,
                                          const WhisperShouldContinue& shouldContinue) override {
        seen = options;
        if (body) body(shouldContinue);
        WhisperResult result;
        result.language = "de";
        for (const auto& [start, end, text] : {std::tuple{0.5, 1.5, name.toStdString()}, std::tuple{1.5, 2.0, std::string("!")}}) {
            WhisperSegment s;
            s.start = start;
            s.end = end;
            s.text = text;
            result.segments.push_back(s);
        }
        return {result};
    }
    QString name;
    std::function<void(const WhisperShouldContinue&)> body;
    WhisperDecodingOptions seen;
};

class Engine : public ::testing::Test {
protected:
    Engine() {
        engine.downloadBase = [this] { return base.path(); };
    }
    QString variantFile(const QString& variant, const QString& file) const {
        return ModelManager::whisperVariantFolder(base.path(), variant) + "/" + file;
    }
    // Fake recognisers per variant folder; the folders get a stand-in model file so no
    // download starts.
    void useFakes(QMap<QString, std::shared_ptr<FakeRecognizer>> byVariant) {
        for (auto it = byVariant.begin(); it != byVariant.end(); ++it) {
            const QString file = QString::fromStdString(whisperModelFileNameFor(it.key()));
            writeFile(variantFile(it.key(), file), "stand-in");
        }
        engine.makeRecognizer = [byVariant](const QString& folder) -> std::shared_ptr<TranscriptionEngine::Recognizer> {
            const auto found = byVariant.value(QFileInfo(folder).fileName());
            if (!found) throw std::runtime_error("no such model");
            return found;
        };
    }
    static std::string whisperModelFileNameFor(const QString& variant) {
        return variant == small ? "ggml-small.bin" : "ggml-large-v3-turbo.bin";
    }

    QTemporaryDir base;
    TranscriptionEngine engine;
};

}  // namespace

TEST_F(Engine, ANewEngineHasNoModelAndRefusesToTranscribe) {
    EXPECT_FALSE(engine.transcribesFromStart());
    EXPECT_TRUE(engine.emitsPhraseHallucinations());
    for (const char* code : {"auto", "", "de", "xx"}) EXPECT_TRUE(engine.supportsLanguage(code)) << code;
    EXPECT_FALSE(runTask(engine.isLoaded()));
    EXPECT_EQ(runTask(engine.loadedModelVariant()), "");
    for (const std::vector<float>& samples : {std::vector<float>{}, noise(0.5)}) {
        try {
            runTask(engine.transcribe(samples, std::nullopt, {}, {}));
            ADD_FAILURE() << "transcribed without a model";
        } catch (const TranscriptionError& e) {
            EXPECT_EQ(e, TranscriptionError::notLoaded());
        }
    }
}

TEST_F(Engine, AVariantThatIsNoPlainNameIsNeitherFetchedNorLoaded) {
    FakeHub hub;
    hub.becomeEndpoint();
    hub.addRepository(ModelManager::whisperRepository(), "main", {{"ggml-small.bin", {tinyModelBytes()}}});
    QStringList folders;
    engine.makeRecognizer = [&](const QString& folder) -> std::shared_ptr<TranscriptionEngine::Recognizer> {
        folders << folder;
        return std::make_shared<FakeRecognizer>("loaded");
    };
    for (const char* raw : {"../../../../outside", "a/b", "/abs", ".", ""}) {
        SCOPED_TRACE(raw);
        EXPECT_THROW(runTask(engine.downloadModel(QString::fromUtf8(raw), {})), TranscriptionError);
        EXPECT_THROW(runTask(engine.loadModel(QString::fromUtf8(raw))), TranscriptionError);
    }
    EXPECT_TRUE(folders.isEmpty()) << folders.join(' ').toStdString();
    EXPECT_TRUE(hub.requests().isEmpty());
    EXPECT_FALSE(runTask(engine.isLoaded()));
}

TEST_F(Engine, DownloadsFromTheHubLoadsAndTranscribesFromAStartTime) {
    FakeHub hub;
    hub.becomeEndpoint();
    hub.addRepository(ModelManager::whisperRepository(), "main", {{"ggml-small.bin", {tinyModelBytes()}}});

    QList<double> fractions;
    runTask(engine.downloadModel(small, [&](double f) {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        fractions << f;
    }));
    QCoreApplication::processEvents();  // the posted progress reports
    ASSERT_FALSE(fractions.isEmpty());
    EXPECT_EQ(fractions.first(), 0.0);
    EXPECT_EQ(fractions.last(), 1.0);
    EXPECT_TRUE(ModelManager::isWhisperModelComplete(small, base.path()));

    mb::test::LogCapture log;
    runTask(engine.loadModel(small));
    EXPECT_TRUE(log.contains("Loading model variant: "));
    EXPECT_TRUE(log.contains("Model loaded and prewarmed successfully"));
    EXPECT_TRUE(runTask(engine.isLoaded()));
    EXPECT_EQ(runTask(engine.loadedModelVariant()), small);
    EXPECT_TRUE(runTask(engine.transcribe({}, std::nullopt, {}, {})).empty());

    // Decoding starts at 12.5 s; times stay measured from the first sample.
    const auto segments = runTask(engine.transcribe(noise(14), std::nullopt, {12.5f}, {}));
    ASSERT_FALSE(segments.empty());
    for (const TranscribedSegment& s : segments) {
        EXPECT_GE(s.start, 12.5f - 0.02f);
        EXPECT_LE(s.end, 14.0f + 0.02f);
        EXPECT_FALSE(s.words.has_value());
        EXPECT_EQ(s.language, segments.front().language);
    }
}

TEST_F(Engine, ADownloadOfACompleteVariantReportsNothing) {
    useFakes({{small, std::make_shared<FakeRecognizer>("A")}});
    bool called = false;
    runTask(engine.downloadModel(small, [&](double) { called = true; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

TEST_F(Engine, ACancelledDownloadEndsCancelledWithoutAModelFile) {
    FakeHub hub;
    hub.becomeEndpoint();
    const QByteArray bytes = tinyModelBytes();
    hub.addRepository(ModelManager::whisperRepository(), "main", {{"ggml-small.bin", {bytes}}});
    hub.answer(FakeHub::fileTarget(ModelManager::whisperRepository(), "main", "ggml-small.bin"),
               {200, bytes, {}, FakeHub::Behaviour::stall, 65536});
    CancellationToken cancellation;
    EXPECT_THROW(runTask(engine.downloadModel(small, [&](double f) { if (f > 0) cancellation.cancel(); }, cancellation)),
                 CancellationError);
    EXPECT_FALSE(ModelManager::isWhisperModelComplete(small, base.path()));
    EXPECT_EQ(QDir(ModelManager::whisperVariantFolder(base.path(), small))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
}

TEST_F(Engine, AFailedLoadKeepsTheRecogniserBefore) {
    useFakes({{small, std::make_shared<FakeRecognizer>("first")}});
    runTask(engine.loadModel(small));
    writeFile(variantFile(turbo, "ggml-large-v3-turbo.bin"), "no model at all");

    engine.makeRecognizer = &TranscriptionEngine::makeWhisperRecognizer;  // the runtime refuses the damaged file
    EXPECT_THROW(runTask(engine.loadModel(turbo)), ggml::GgmlError);
    EXPECT_EQ(runTask(engine.loadedModelVariant()), small);
    const auto segments = runTask(engine.transcribe(noise(1), std::nullopt, {}, {}));
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].text, "first");
}

TEST_F(Engine, SegmentsCarryTheirResultsLanguageAndTheOptionsPassThrough) {
    auto fake = std::make_shared<FakeRecognizer>("A");
    useFakes({{small, fake}});
    runTask(engine.loadModel(small));
    const auto segments = runTask(engine.transcribe(noise(1), QStringLiteral("de"), {3.0f}, {}));
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].start, 0.5f);
    EXPECT_EQ(segments[0].end, 1.5f);
    EXPECT_EQ(segments[1].language, "de");
    EXPECT_FALSE(segments[1].words);
    EXPECT_EQ(fake->seen.language, "de");
    EXPECT_EQ(fake->seen.clipTimestamps, std::vector<float>{3.0f});
    runTask(engine.transcribe(noise(1), std::nullopt, {}, {}));
    EXPECT_FALSE(fake->seen.language);
    EXPECT_TRUE(fake->seen.clipTimestamps.empty());
}

TEST_F(Engine, ALoadThatEndsDuringATranscriptionOnlyChangesLaterCalls) {
    auto first = std::make_shared<FakeRecognizer>("first");
    auto second = std::make_shared<FakeRecognizer>("second");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> running{false};
    first->body = [&](const WhisperShouldContinue&) {
        running = true;
        released.wait();
    };
    useFakes({{small, first}, {turbo, second}});
    runTask(engine.loadModel(small));

    auto scenario = [&]() -> QCoro::Task<std::vector<TranscribedSegment>> {
        auto slow = engine.transcribe(noise(1), std::nullopt, {}, {});
        while (!running) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        co_await engine.loadModel(turbo);  // ends while the first transcription still runs
        EXPECT_EQ(co_await engine.loadedModelVariant(), turbo);
        release.set_value();
        co_return co_await std::move(slow);
    };
    const auto during = runTask(scenario());
    ASSERT_FALSE(during.empty());
    EXPECT_EQ(during[0].text, "first");
    const auto later = runTask(engine.transcribe(noise(1), std::nullopt, {}, {}));
    EXPECT_EQ(later[0].text, "second");
}

TEST_F(Engine, RecogniserErrorsBecomeEngineFailedAndCancellationStaysCancellation) {
    auto fake = std::make_shared<FakeRecognizer>("A");
    useFakes({{small, fake}});
    runTask(engine.loadModel(small));

    fake->body = [](const WhisperShouldContinue&) { throw std::runtime_error("tensor went missing"); };
    mb::test::LogCapture log;
    try {
        runTask(engine.transcribe(noise(1), std::nullopt, {}, {}));
        ADD_FAILURE() << "no error";
    } catch (const TranscriptionError& e) {
        EXPECT_EQ(e, TranscriptionError::engineFailed("tensor went missing"));
        EXPECT_EQ(e.errorDescription(), "Speech engine failed: tensor went missing");
    }
    ASSERT_EQ(log.entries("transcription").size(), 1);
    EXPECT_EQ(log.entries("transcription").first().level, LogLevel::error);
    EXPECT_TRUE(log.contains("tensor went missing"));

    fake->body = [](const WhisperShouldContinue&) { throw CancellationError(); };
    EXPECT_THROW(runTask(engine.transcribe(noise(1), std::nullopt, {}, {})), CancellationError);
    EXPECT_EQ(log.entries("transcription").size(), 1);
}

TEST_F(Engine, CancellationReachesTheRuntime) {
    writeFile(variantFile(small, "ggml-small.bin"), tinyModelBytes());
    // The runtime's recogniser, watched: the token is cancelled at its first question.
    CancellationToken cancellation;
    std::vector<bool> answers;
    struct Watched : TranscriptionEngine::Recognizer {
        std::shared_ptr<TranscriptionEngine::Recognizer> real;
        std::function<void()> onFirstQuestion;
        std::vector<bool>* answers = nullptr;
        std::vector<WhisperResult> transcribe(const std::vector<float>& s, const WhisperDecodingOptions& o,
                                              const WhisperShouldContinue& go) override {
            return real->transcribe(s, o, [&](const WhisperProgress& p) {
                if (answers->empty()) onFirstQuestion();
                answers->push_back(go(p));
                return answers->back();
            });
        }
    };
    engine.makeRecognizer = [&](const QString& folder) -> std::shared_ptr<TranscriptionEngine::Recognizer> {
        auto watched = std::make_shared<Watched>();
        watched->real = TranscriptionEngine::makeWhisperRecognizer(folder);
        watched->onFirstQuestion = [&] { cancellation.cancel(); };
        watched->answers = &answers;
        return watched;
    };
    runTask(engine.loadModel(small));
    runTask(engine.transcribe(noise(30), std::nullopt, {}, cancellation));  // ends early, without an error
    ASSERT_FALSE(answers.empty());
    EXPECT_FALSE(answers.back());
    EXPECT_LE(answers.size(), 2u);  // the first question after the cancellation stops it
}

TEST_F(Engine, ACallFromAnotherThreadResumesThere) {
    useFakes({{small, std::make_shared<FakeRecognizer>("A")}});
    runTask(engine.loadModel(small));
    QThread scheduler;
    scheduler.start();
    auto fromScheduler = [&]() -> QCoro::Task<bool> {
        QThread* const mainThread = QThread::currentThread();
        co_await QCoro::moveToThread(&scheduler);
        const std::vector<float> noStartTimes;
        const CancellationToken noCancel;
        const auto segments = co_await engine.transcribe(noise(1), std::nullopt, noStartTimes, noCancel);
        const bool resumedThere = QThread::currentThread() == &scheduler && segments.size() == 2;
        co_await QCoro::moveToThread(mainThread);
        co_return resumedThere;
    };
    EXPECT_TRUE(runTask(fromScheduler()));
    scheduler.quit();
    scheduler.wait();
}
