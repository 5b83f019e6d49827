// A two-hour session through the capture path, faster than real time: the recorder over a
// fake engine in session mode, its detector's chunk boundaries handed to the chunk scheduler,
// which reads each chunk back from the spill for a stand-in speech engine (no model). Prints
// the process's resident memory after the first minute of audio and at the last, beside the
// target (growth <= 50 MB), and checks that nothing of the session is lost: the spill holds
// every sample fed and the transcript's chunks cover the spill from its start to its end.
//   session_memory_bench [minutes] [folder for the spill]   (default: 120, the system's temp folder)
#include "audio/AudioRecorder.h"
#include "audio/ChunkedTranscriptionScheduler.h"
#include "audio/MeetingAudioBuffer.h"
#include "platform/audioengine/fakes/FakeAudioEngine.h"
#include "platform/log/Logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <numbers>

using namespace mb;

namespace {

constexpr double inputRate = 48000;

double residentMB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1e6;
}

// Speech-like input: phrases of voiced bursts over faint noise, a 4 s pause every 37 s.
float speech(uint64_t frame) {
    const double t = double(frame) / inputRate;
    const bool talking = std::fmod(t, 37.0) < 33.0;
    const double inPhrase = std::fmod(t, 1.4);
    const bool voiced = talking && int(inPhrase / 0.25) < 4 && std::fmod(inPhrase, 0.25) < 0.2;
    const uint32_t x = uint32_t(frame * 2654435761u);
    float v = (float(x >> 8) / float(1u << 24) * 2.0f - 1.0f) * 0.002f;
    if (voiced) v += 0.2f * float(std::sin(2 * std::numbers::pi * 220.0 * t));
    return v;
}

// Answers each chunk at once with a text of its own.
class StandInEngine : public TranscriptionEngineProtocol {
public:
    QCoro::Task<QString> loadedModelVariant() override { co_return QStringLiteral("stand-in"); }
    QCoro::Task<bool> isLoaded() override { co_return true; }
    bool transcribesFromStart() const override { return false; }
    bool emitsPhraseHallucinations() const override { return false; }
    bool supportsLanguage(const QString&) const override { return true; }
    QCoro::Task<void> downloadModel(QString, std::function<void(double)>, CancellationToken) override { co_return; }
    QCoro::Task<void> loadModel(QString) override { co_return; }
    QCoro::Task<std::vector<TranscribedSegment>> transcribe(std::vector<float> samples, std::optional<QString>,
                                                             std::vector<float>, CancellationToken) override {
        const int n = ++calls;
        const float seconds = float(samples.size()) / 16000.0f;
        co_return std::vector<TranscribedSegment>{
            TranscribedSegment{0, seconds, QStringLiteral("Chunk %1 was heard.").arg(n), {}, {}}};
    }
    std::atomic<int> calls{0};
};

template <class T> T run(QCoro::Task<T> task) { return QCoro::waitFor(std::move(task)); }

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Logging::setStderrEnabled(false);
    const int minutes = argc > 1 ? std::max(2, QString::fromLocal8Bit(argv[1]).toInt()) : 120;
    QTemporaryDir dir(argc > 2 ? QString::fromLocal8Bit(argv[2]) + QStringLiteral("/session-memory-XXXXXX")
                               : QDir::tempPath() + QStringLiteral("/session-memory-XXXXXX"));

    auto world = std::make_shared<FakeAudioEngine::World>();
    world->signal = speech;
    AudioRecorder recorder(FakeAudioEngine::factory(world));
    recorder.spillDirectory = [&] { return dir.path(); };
    recorder.microphoneAuthorization.access = [] { return MicrophoneAccess::granted; };

    auto engine = std::make_shared<StandInEngine>();
    ChunkedTranscriptionScheduler scheduler(engine, QStringLiteral("en"));
    // The detector reports on the feeding thread; the boundaries are taken between buffers.
    std::vector<bool> boundaries;  // true for a cut at the longest chunk
    std::mutex boundaryLock;
    VADDetector::Profile::Chunking chunking;
    chunking.onBoundary = [&](VADDetector::BoundaryReason reason) {
        std::lock_guard guard(boundaryLock);
        boundaries.push_back(reason == VADDetector::BoundaryReason::maxDuration);
    };
    recorder.vad().setProfile(VADDetector::Profile::meeting(chunking));
    recorder.setMode(RecordingMode::meeting);

    const double before = residentMB();
    run(recorder.startRecording());
    FakeAudioEngine& fake = *world->latest();
    fake.setFeeding(false);
    std::shared_ptr<MeetingAudioBuffer> spill = recorder.meetingBuffer();
    if (!spill) {
        std::fprintf(stderr, "the session has no spill\n");
        return 1;
    }

    const uint64_t framesAtStart = fake.framesDelivered();
    const uint64_t minuteFrames = uint64_t(60 * inputRate);
    const uint64_t totalFrames = uint64_t(minutes) * minuteFrames;
    double atFirstMinute = 0;
    QElapsedTimer wall;
    wall.start();
    while (fake.framesDelivered() - framesAtStart < totalFrames) {
        fake.deliver();
        std::vector<bool> cuts;
        {
            std::lock_guard guard(boundaryLock);
            cuts.swap(boundaries);
        }
        for (bool cap : cuts) {
            // What is on disk, as the session side takes it.
            std::vector<qint64> offsets(1, spill->totalBytesWritten() / 2);
            run(scheduler.addBoundaries(std::move(offsets), cap));
            run(scheduler.drainPending(*spill));
        }
        if (atFirstMinute == 0 && fake.framesDelivered() - framesAtStart >= minuteFrames) atFirstMinute = residentMB();
    }
    const double atEnd = residentMB();
    const double feedSeconds = wall.nsecsElapsed() / 1e9;

    std::shared_ptr<MeetingAudioBuffer> handed = recorder.stopMeetingRecording();
    const qint64 spilled = handed->totalBytesWritten() / 2;
    const QString transcript = run(scheduler.finish(*handed, spilled));
    const std::vector<TranscribedSegment> segments = run(scheduler.finalTimedSegments());

    const double fedSamples = double(fake.framesDelivered() - framesAtStart) * 16000.0 / inputRate;
    const bool fileWhole = QFileInfo(handed->fileURL()).size() == spilled * 2 && !handed->writeFailed();
    // Each chunk begins where the one before ended, the first at 0, the last at the end.
    bool covered = !segments.empty() && segments.front().start == 0.0f &&
                   std::abs(double(segments.back().end) - double(spilled) / 16000.0) < 0.001;
    for (std::size_t i = 1; i < segments.size(); ++i) covered = covered && segments[i].start == segments[i - 1].end;
    for (int n = 1; n <= engine->calls; ++n)
        covered = covered && transcript.contains(QStringLiteral("Chunk %1 was heard.").arg(n));

    std::printf("session of %d minutes fed in %.1f s (%.0fx real time)\n", minutes, feedSeconds,
                minutes * 60.0 / feedSeconds);
    std::printf("  resident memory: %.1f MB before the start, %.1f MB after the first minute, %.1f MB at the last\n",
                before, atFirstMinute, atEnd);
    std::printf("  growth from the first minute to the last: %.1f MB   (target: <= 50 MB)\n", atEnd - atFirstMinute);
    std::printf("  spill: %lld samples (%.1f s) of %.0f fed after the start, file %s\n", static_cast<long long>(spilled),
                double(spilled) / 16000.0, fedSamples, fileWhole ? "whole" : "NOT WHOLE");
    std::printf("  transcript: %zu chunks, %s\n", segments.size(),
                covered ? "covering the spill from start to end" : "NOT COVERING THE SPILL");
    handed->deleteFile();
    return fileWhole && covered && spilled >= qint64(fedSamples) ? 0 : 1;
}
