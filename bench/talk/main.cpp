// Measures a dictation's stop on a real X display, from the moment the Talk stop begins to the
// text standing in a focused field: the capture controller with the real Whisper engine over
// a random base-size model and 5 s of speech (espeak-ng when installed, else a voiced tone),
// the text pass, and the real injector (clipboard + XTest Ctrl+V). The time is split into
//   stop         stop begun → final engine call made (streaming ended, audio read and trimmed, recorder stopped)
//   final pass   the engine call itself (the recognition)
//   text pass    engine answer → injection begun (filters, language check, text pass, routing)
//   injection    injection begun → the field shows the text
// and, inside the final pass, the recogniser's own mel, encoder and decoder times; "beyond the
// decoder's tokens" is the whole stop less the decoder steps and the choosing of their tokens
// (both grow with the tokens, which a random model makes many of). Prints the median of repeated runs.
//
//   bench_talk [runs] [shape [MODEL_FILE]]   (needs DISPLAY; scripts/run starts a virtual one when there is none)
// shape: the Whisper model's shape (base by default; large-v3-turbo is the model most users
// get); a random f16 model of it is written unless MODEL_FILE (one of that shape, e.g. from
// whisper_bench --write-models) is given.
#include "support/BenchEventLoop.h"
#include "support/BenchFigures.h"
#include "audio/AudioRecorderControlling.h"
#include "audio/LegacyPercentileCriterion.h"
#include "audio/VADDetector.h"
#include "cleanup/CustomDictionary.h"
#include "dictation/RecordingController.h"
#include "dictation/TextInjector.h"
#include "formats/FormatLibrary.h"
#include "history/TranscriptionHistory.h"
#include "models/ModelManager.h"
#include "notes/MeetingStore.h"
#include "platform/defaults/UserDefaults.h"
#include "preview/ResultPreviewController.h"
#include "runtimes/whisper/WavFile.h"
#include "runtimes/whisper/WhisperModelWriter.h"
#include "runtimes/whisper/WhisperRecognizer.h"
#include "runtimes/whisper/WhisperVariant.h"
#include "sessions/SpillRecoveryModel.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"
#include "speech/whisper/TranscriptionEngine.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace mb;

namespace {

// The processor time the calling thread has used.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

using bench::median;
using bench::waitUntil;

// A microphone that has already heard the speech.
class RecordedMicrophone : public AudioRecorderControlling {
public:
    explicit RecordedMicrophone(std::vector<float> samples) : samples_(std::move(samples)) {}
    std::optional<AudioDeviceID> selectedDeviceID() const override { return std::nullopt; }
    void setSelectedDeviceID(std::optional<AudioDeviceID>) override {}
    std::function<void(float)> onAudioLevel() const override { return {}; }
    void setOnAudioLevel(std::function<void(float)>) override {}
    std::function<void()> onConfigurationChange() const override { return {}; }
    void setOnConfigurationChange(std::function<void()>) override {}
    bool isRecording() const override { return recording_; }
    RecordingMode mode() const override { return RecordingMode::talk; }
    void setMode(RecordingMode) override {}
    VADDetector& vad() override { return vad_; }
    double lastEngineStartupSeconds() const override { return 0; }
    qint64 preRollByteCount() const override { return 0; }
    QCoro::Task<void> startRecording(CancellationToken) override {
        recording_ = true;
        co_return;
    }
    QByteArray stopRecording() override {
        recording_ = false;
        return {};
    }
    std::shared_ptr<MeetingAudioBuffer> stopMeetingRecording() override { return nullptr; }
    std::vector<float> currentSamples() const override { return samples_; }
    void attachMeetingBuffer(std::shared_ptr<MeetingAudioBuffer>) override {}
    std::optional<QString> meetingSpillURL() const override { return std::nullopt; }
    std::shared_ptr<MeetingAudioBuffer> meetingBuffer() const override { return nullptr; }
    QByteArray capturedPCM() const override { return {}; }
    qint64 promoteToMeetingBuffer(std::shared_ptr<MeetingAudioBuffer>, qint64) override { return 0; }
    void shutdown() override {}

private:
    std::vector<float> samples_;
    bool recording_ = false;
    VADDetector vad_{std::make_unique<LegacyPercentileCriterion>(100, 0.01f, 0.15f, 15)};
};

// The engine with a stopwatch around each call.
class TimedEngine : public TranscriptionEngineProtocol {
public:
    TimedEngine(std::shared_ptr<TranscriptionEngineProtocol> inner, QElapsedTimer& clock) : inner_(std::move(inner)), clock_(clock) {}
    qint64 calledAt = 0;
    qint64 answeredAt = 0;
    double callerCpuMs = 0;  // the calling (main) thread's processor time during the call

    QCoro::Task<QString> loadedModelVariant() override { return inner_->loadedModelVariant(); }
    QCoro::Task<bool> isLoaded() override { return inner_->isLoaded(); }
    bool transcribesFromStart() const override { return inner_->transcribesFromStart(); }
    bool emitsPhraseHallucinations() const override { return inner_->emitsPhraseHallucinations(); }
    bool supportsLanguage(const QString& code) const override { return inner_->supportsLanguage(code); }
    QCoro::Task<void> downloadModel(QString v, std::function<void(double)> p, CancellationToken c) override {
        return inner_->downloadModel(std::move(v), std::move(p), std::move(c));
    }
    QCoro::Task<void> loadModel(QString v) override { return inner_->loadModel(std::move(v)); }
    QCoro::Task<std::vector<TranscribedSegment>> transcribe(std::vector<float> samples, std::optional<QString> language,
                                                            std::vector<float> startTimes, CancellationToken c) override {
        calledAt = clock_.nsecsElapsed();
        const double cpuAtCall = threadCpuMs();
        auto segments = co_await inner_->transcribe(std::move(samples), std::move(language), std::move(startTimes), c);
        answeredAt = clock_.nsecsElapsed();
        callerCpuMs = threadCpuMs() - cpuAtCall;
        co_return segments;
    }

private:
    std::shared_ptr<TranscriptionEngineProtocol> inner_;
    QElapsedTimer& clock_;
};

// The runtime's recogniser, as the engine makes it, keeping the timings of its last
// transcription for the figures. Used from the engine's worker thread; read between runs.
class TimedRecognizer final : public TranscriptionEngine::Recognizer {
public:
    std::vector<WhisperResult> transcribe(const std::vector<float>& samples, const WhisperDecodingOptions& options,
                                          const WhisperShouldContinue& shouldContinue) override {
        auto results = recognizer.transcribe(samples, options, shouldContinue);
        timings = recognizer.lastTimings();
        return results;
    }
    WhisperRecognizer recognizer;
    WhisperTimings timings;
};

bool run(const QString& program, const QStringList& arguments) {
    QProcess p;
    p.start(program, arguments);
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// espeak-ng speech resampled to 16 kHz by sox when both are installed, else a voiced tone
// with a syllable rhythm; exactly 5 s either way.
std::vector<float> speechSamples(const QString& folder, const char** source) {
    const QString spoken = folder + QStringLiteral("/spoken.wav");
    const QString wav = folder + QStringLiteral("/speech.wav");
    std::vector<float> samples;
    if (run(QStringLiteral("espeak-ng"),
            {QStringLiteral("-w"), spoken, QStringLiteral("Please send the report to the whole team before Friday.")}) &&
        run(QStringLiteral("sox"), {spoken, QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"),
                                    QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), wav})) {
        try {
            samples = readWav16kMono(wav.toStdString());
            *source = "espeak-ng speech";
        } catch (const std::exception&) {
        }
    }
    if (samples.empty()) {
        *source = "a voiced tone";
        samples.resize(16000 * 5);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const double t = double(i) / 16000.0;
            samples[i] = float(0.3 * std::sin(2 * M_PI * 140 * t) * (0.5 + 0.5 * std::sin(2 * M_PI * 4 * t)));
        }
    }
    samples.resize(16000 * 5, 0.0f);
    return samples;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "bench_talk needs an X display (DISPLAY is unset)\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;

    const std::string shapeName = argc > 2 ? argv[2] : "base";
    const auto shape = whisperShape(shapeName);
    if (!shape) {
        std::fprintf(stderr, "bench_talk: no model shape is called %s\n", shapeName.c_str());
        return 2;
    }
    QTemporaryDir dir;
    // The variant whose file is ggml-<shape>.bin.
    QString variant = QStringLiteral("openai_whisper-") + QString::fromStdString(shapeName);
    if (const qsizetype dash = variant.lastIndexOf('-'); dash > variant.indexOf('-')) variant[dash] = '_';
    const QString folder = ModelManager::whisperVariantFolder(dir.path(), variant);
    QDir().mkpath(folder);
    const QString modelFile = folder + QStringLiteral("/") + QString::fromStdString(whisperModelFileName(variant.toStdString()));
    if (argc > 3) {
        // A hard link (or a copy): the model store takes only regular files.
        const QByteArray from = QFile::encodeName(QFileInfo(QString::fromLocal8Bit(argv[3])).absoluteFilePath());
        if (::link(from.constData(), QFile::encodeName(modelFile).constData()) != 0 &&
            !QFile::copy(QString::fromLocal8Bit(from), modelFile)) {
            std::fprintf(stderr, "bench_talk: cannot place %s in the model folder\n", argv[3]);
            return 1;
        }
    } else {
        WhisperModelWriter(*shape, 11, 0.05f, [](const std::string&) { return ggml::GgmlType::f16; }).write(modelFile.toStdString());
    }
    auto whisper = std::make_shared<TranscriptionEngine>();
    whisper->downloadBase = [&dir] { return dir.path(); };
    std::shared_ptr<TimedRecognizer> recognizer;
    whisper->makeRecognizer = [&recognizer](const QString& folder) {
        auto made = std::make_shared<TimedRecognizer>();
        made->recognizer.load(QFile::encodeName(folder).toStdString());
        recognizer = made;
        return std::shared_ptr<TranscriptionEngine::Recognizer>(made);
    };
    bool loaded = false;
    [](std::shared_ptr<TranscriptionEngine> e, QString v, bool* done) -> QCoro::Task<void> {
        co_await e->loadModel(v);
        *done = true;
    }(whisper, variant, &loaded);
    // A large model's load takes a while (reading the file, the encoder's warm-up).
    if (!waitUntil([&] { return loaded; }, 900000)) {
        std::fprintf(stderr, "the model never finished loading\n");
        return 1;
    }

    QElapsedTimer clock;
    clock.start();
    auto engine = std::make_shared<TimedEngine>(whisper, clock);

    InMemoryUserDefaults defaults;
    AppSettings settings(defaults);
    settings.setActiveFormatID(QStringLiteral("raw"));
    settings.setInputLanguage(QStringLiteral("en"));
    settings.setSoundFeedbackEnabled(false);
    StatusManager status(settings);
    TranscriptionHistory history(dir.filePath(QStringLiteral("history.json")));
    CustomDictionary dictionary(dir.filePath(QStringLiteral("custom-dictionary.json")));
    MeetingStore store(dir.filePath(QStringLiteral("meetings.json")));
    // The bench picks the active format itself; the one-time migrations would replace it.
    settings.setFormatMigrationDone(true);
    settings.setTranslateUnificationMigrationDone(true);
    FormatLibrary formats(settings, dir.path());
    const char* source = "";
    EngineProvider provider;
    provider.getTranscriptionEngine = [engine] { return engine; };
    RecordingController controller(status, settings, history, dictionary, provider, store, formats,
                                   std::make_unique<ResultPreviewController>(),
                                   std::make_unique<RecordedMicrophone>(speechSamples(dir.path(), &source)),
                                   dir.filePath(QStringLiteral("spills")), std::make_unique<SpillRecoveryModel>());
    ManualAsyncClock manual;  // the streaming loop never wakes: the stop's final pass hears all 5 s
    controller.clock = manual.clock();

    QLineEdit field;
    field.resize(600, 40);
    field.show();
    field.activateWindow();
    field.setFocus();
    if (!waitUntil([&] { return field.hasFocus(); }, 5000)) {
        std::fprintf(stderr, "the field never got the focus\n");
        return 1;
    }
    qint64 injectAt = 0;
    QString delivered;
    controller.injectText = [&](const QString& text, bool checkTarget) {
        injectAt = clock.nsecsElapsed();
        delivered = text;
        TextInjector::inject(text, checkTarget);
    };

    std::vector<double> stop, finalPass, textPass, injection, total, mel, encoder, windows, decoder, steps, choice,
        beyondDecoder, callerCpu;
    double firstEncoder = 0, firstBeyond = 0;
    for (int run = 0; run < runs + 1; ++run) {
        field.clear();
        status.setStatus(AppStatus::ready());
        bool started = false;
        [](RecordingController* c, bool* done) -> QCoro::Task<void> {
            co_await c->startRecording();
            *done = true;
        }(&controller, &started);
        waitUntil([&] { return started; }, 5000);
        // The clipboard of the previous run comes back 1.5 s after its paste.
        waitUntil([] { return false; }, 1700);

        delivered.clear();
        const qint64 stopAt = clock.nsecsElapsed();
        bool stopped = false;
        [](RecordingController* c, bool* done) -> QCoro::Task<void> {
            co_await c->stopRecording();
            *done = true;
        }(&controller, &stopped);
        if (!waitUntil([&] { return stopped && !delivered.isEmpty() && field.text() == delivered; }, 120000)) {
            std::fprintf(stderr, "run %d: the text never reached the field (delivered: \"%s\")\n", run,
                         delivered.toUtf8().constData());
            return 1;
        }
        const qint64 arrivedAt = clock.nsecsElapsed();
        auto ms = [](qint64 a, qint64 b) { return double(b - a) / 1e6; };
        if (run == 0) {  // the first dictation after the load: shown apart, not counted
            const WhisperTimings& t = recognizer->timings;
            firstEncoder = t.encoderMs;
            firstBeyond = ms(stopAt, arrivedAt) - t.decoderMs - t.tokenChoiceMs;
            continue;
        }
        stop.push_back(ms(stopAt, engine->calledAt));
        finalPass.push_back(ms(engine->calledAt, engine->answeredAt));
        textPass.push_back(ms(engine->answeredAt, injectAt));
        injection.push_back(ms(injectAt, arrivedAt));
        total.push_back(ms(stopAt, arrivedAt));
        const WhisperTimings& t = recognizer->timings;
        mel.push_back(t.melMs);
        encoder.push_back(t.encoderMs);
        windows.push_back(t.encoderWindows);
        decoder.push_back(t.decoderMs);
        steps.push_back(t.decoderSteps);
        choice.push_back(t.tokenChoiceMs);
        beyondDecoder.push_back(total.back() - t.decoderMs - t.tokenChoiceMs);
        callerCpu.push_back(engine->callerCpuMs);
    }

    std::printf("Talk stop to text in the field — %s-size random model, 5 s of %s, %d runs (medians)\n",
                shapeName.c_str(), source, runs);
    std::printf("  stop          %8.2f ms\n", median(stop));
    std::printf("  final pass    %8.2f ms   (recognition)\n", median(finalPass));
    std::printf("  text pass     %8.2f ms\n", median(textPass));
    std::printf("  injection     %8.2f ms\n", median(injection));
    std::printf("  total         %8.2f ms\n", median(total));
    std::vector<double> overhead;
    for (std::size_t i = 0; i < total.size(); ++i) overhead.push_back(total[i] - finalPass[i]);
    std::printf("  all but recognition %8.2f ms (target < 150 ms)\n", median(overhead));
    std::printf("  inside the final pass: mel %.1f ms, encoder %.1f ms (%.0f windows), decoder %.1f ms (%.0f steps),"
                " choosing the tokens %.1f ms\n",
                median(mel), median(encoder), median(windows), median(decoder), median(steps), median(choice));
    std::printf("  beyond the decoder's tokens %8.2f ms\n", median(beyondDecoder));
    std::printf("  the bench's own thread during the recognition: %.1f ms of processor\n", median(callerCpu));
    std::printf("  each run: encoder / beyond the decoder's tokens (ms): first after the load %.0f/%.0f, then",
                firstEncoder, firstBeyond);
    for (std::size_t i = 0; i < encoder.size(); ++i) std::printf(" %.0f/%.0f", encoder[i], beyondDecoder[i]);
    std::printf("\n");
    return 0;
}
