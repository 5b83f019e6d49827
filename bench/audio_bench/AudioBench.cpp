// Speed and memory of the voice-activity detector, the pause finder and the session spill.
// Usage: audio_bench [folder for the spill files]   (default: the system's temp folder)
#include "audio/LegacyPercentileCriterion.h"
#include "audio/MeetingAudioBuffer.h"
#include "audio/PauseFinder.h"
#include "audio/VADDetector.h"
#include "platform/log/Logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace mb;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRate = 16000;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

long peakRssKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Ten minutes of speech-like audio (phrases with breaths, pauses now and then) over noise.
std::vector<float> tenMinutesOfSpeech() {
    std::vector<float> s(std::size_t(600) * kRate);
    std::uint32_t seed = 99;
    for (std::size_t i = 0; i < s.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double t = double(i) / kRate;
        const double inMinute = std::fmod(t, 37.0);
        const bool talking = inMinute < 33.0;  // a 4 s pause every 37 s
        const double inPhrase = std::fmod(t, 1.4);
        const bool voiced = talking && int(inPhrase / 0.25) < 4 && std::fmod(inPhrase, 0.25) < 0.2;
        float v = (float(seed >> 8) / float(1u << 24) * 2.0f - 1.0f) * 0.002f;
        if (voiced) v += 0.2f * float(std::sin(2 * M_PI * 220 * t));
        s[i] = v;
    }
    return s;
}

void benchDetector(const std::vector<float>& tenMinutes, bool meeting) {
    VADDetector vad(std::make_unique<LegacyPercentileCriterion>());
    long boundaries = 0;
    if (meeting)
        vad.setProfile(VADDetector::Profile::meeting({4.0f, 2.5, 25.0, [&](VADDetector::BoundaryReason) { ++boundaries; }}));
    else
        vad.setProfile(VADDetector::Profile::talk(VADDetector::Profile::AutoStop{4.0f, 1e9, [] {}}));
    constexpr int frame = 4096;  // one input buffer per frame, as the tap delivers them
    const double frameSeconds = double(frame) / kRate;
    const auto start = Clock::now();
    for (int round = 0; round < 6; ++round)
        for (std::size_t b = 0; b + frame <= tenMinutes.size(); b += frame)
            vad.process(PauseFinder::rms(tenMinutes.data() + b, frame), frameSeconds);
    const double took = seconds(start);
    std::printf("detector (%s profile), 1 h of 16 kHz audio in 4096-sample buffers: %.3f s, %.0fx real time",
                meeting ? "meeting" : "talk", took, 3600.0 / took);
    if (meeting) std::printf(", %ld chunk boundaries", boundaries);
    std::printf("\n");
}

void benchPauseFinder(const std::vector<float>& tenMinutes) {
    // One cap cut every 25 s of the hour, each looking at the 30 s before it.
    const std::int64_t context = 30LL * kRate, step = 25LL * kRate, total = 3600LL * kRate;
    std::vector<float> window(static_cast<std::size_t>(context));
    std::int64_t checksum = 0, calls = 0;
    double took = 0;
    for (std::int64_t cut = step; cut <= total; cut += step) {
        const std::int64_t from = std::max<std::int64_t>(0, cut - context);
        const std::int64_t n = cut - from;
        for (std::int64_t i = 0; i < n; ++i)
            window[std::size_t(i)] = tenMinutes[std::size_t((from + i) % std::int64_t(tenMinutes.size()))];
        const auto start = Clock::now();
        checksum += PauseFinder::bestPauseOffset(window.data(), n, kRate, 5.0);
        took += seconds(start);
        ++calls;
    }
    std::printf("pause finder, 1 h of audio (%lld cap cuts over 30 s each): %.3f s, %.0fx real time (checksum %lld)\n",
                (long long)calls, took, 3600.0 / took, (long long)checksum);
    // The same hour searched densely, every 30 s window back to back.
    const auto start = Clock::now();
    for (std::int64_t cut = context; cut <= total; cut += context) {
        const std::int64_t offset = (cut - context) % std::int64_t(tenMinutes.size() - context);
        checksum += PauseFinder::bestPauseOffset(tenMinutes.data() + offset, context, kRate, 5.0);
    }
    const double dense = seconds(start);
    std::printf("pause finder, 1 h of audio in back-to-back 30 s windows: %.3f s, %.0fx real time\n", dense, 3600.0 / dense);
}

// speed: how many times faster than real time the appends come; 0 = as fast as possible.
void benchSpill(const QString& folder, double speed) {
    const long rssBefore = peakRssKiB();
    const std::int64_t samples = 7200LL * kRate;  // a two-hour session
    constexpr int block = 1365;                   // a 4096-frame 48 kHz buffer converted to 16 kHz
    std::vector<qint16> pcm(block);
    for (int i = 0; i < block; ++i) pcm[std::size_t(i)] = qint16((i * 37) % 20000 - 10000);
    qint64 maxResident = 0;
    double totalBytes = 0;
    double readTook = 0;
    {
        MeetingAudioBuffer buffer(folder, MeetingAudioBuffer::SpillMetadata::fresh(QDateTime::currentDateTimeUtc()));
        const auto start = Clock::now();
        const auto blockTime = std::chrono::duration<double>(speed > 0 ? double(block) / kRate / speed : 0);
        for (std::int64_t written = 0; written < samples; written += block) {
            if (speed > 0)
                std::this_thread::sleep_until(
                    start + std::chrono::duration_cast<Clock::duration>(blockTime * double(written / block)));
            buffer.append(pcm.data(), qint64(sizeof(qint16) * block));
            if ((written / block) % 64 == 0) maxResident = std::max(maxResident, buffer.residentByteCount());
        }
        const double appendTook = seconds(start);
        buffer.synchronize();
        const double allTook = seconds(start);
        totalBytes = double(buffer.totalBytesWritten());
        std::printf("spill, 2 h session appended %s: %.1f MB in %.3f s (appends %.0f MB/s, "
                    "written and flushed %.0f MB/s); largest backlog seen %.1f MB\n",
                    speed > 0 ? qPrintable(QStringLiteral("at %1x real time").arg(speed)) : "as fast as possible",
                    totalBytes / 1e6, appendTook, totalBytes / 1e6 / appendTook, totalBytes / 1e6 / allTook,
                    double(maxResident) / 1e6);

        // Read back as the scheduler does, in 25 s chunks.
        const auto readStart = Clock::now();
        double checksum = 0;
        for (std::int64_t from = 0; from < samples; from += 25LL * kRate) {
            const auto chunk = buffer.readChunk({qint64(from), qint64(std::min<std::int64_t>(samples, from + 25LL * kRate))}, true);
            checksum += chunk.empty() ? 0 : chunk[chunk.size() / 2];
        }
        readTook = seconds(readStart);
        std::printf("spill, read back in 25 s chunks: %.3f s (%.0f MB/s, checksum %.3f)\n", readTook,
                    totalBytes / 1e6 / readTook, checksum);
        buffer.deleteFile();
    }
    std::printf("peak resident memory: %.1f MB before the spill, %.1f MB after (the recording is %.1f MB)\n",
                double(rssBefore) / 1024, double(peakRssKiB()) / 1024, totalBytes / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Logging::setStderrEnabled(false);
    Logging::setLogFilePath(QString());
    QTemporaryDir temp(argc > 1 ? QString::fromLocal8Bit(argv[1]) + QStringLiteral("/audio-bench-XXXXXX")
                                : QDir::tempPath() + QStringLiteral("/audio-bench-XXXXXX"));
    if (!temp.isValid()) {
        std::fprintf(stderr, "cannot create a folder for the spill\n");
        return 1;
    }

    const auto speech = tenMinutesOfSpeech();
    std::printf("peak resident memory with 10 min of test audio in memory: %.1f MB\n", double(peakRssKiB()) / 1024);
    benchDetector(speech, false);
    benchDetector(speech, true);
    benchPauseFinder(speech);
    // Paced first: the peak-memory figure is for the whole process so far.
    benchSpill(temp.path(), 500);
    benchSpill(temp.path(), 0);
    return 0;
}
