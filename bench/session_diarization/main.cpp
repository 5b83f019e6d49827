// Diarizes a two-hour spill file through the diarization service with a stand-in runtime:
// the peak memory above the baseline (the goal: the frame data only, under 50 MB) and the
// time spent reading the spill.
#include "sessions/DiarizationService.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

// The highest resident size so far, in kB on Linux. It does not fall when memory is freed, so a
// difference of two calls shows only growth beyond the earlier peak.
long peakKB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Four speakers, one frame per 10 ms, speaker (frame / 3000) % 4 talking.
class StandInStream : public mb::DiarizationStreaming {
public:
    int speakerCount() const override { return 4; }
    // Both counters go back together; otherwise emit would hold back frames until the new audio
    // passed the old position.
    void reset() override { appended_ = emitted_ = 0; }
    void append(const float*, int64_t n) override { appended_ += n; }
    // Only full frames of 160 samples come out here, and finish rounds the rest up: after 400
    // samples process reaches frame 2 and finish reaches frame 3.
    int64_t process(std::vector<float>& out) override { return emit(appended_ / 160, out); }
    int64_t finish(std::vector<float>& out) override { return emit((appended_ + 159) / 160, out); }

private:
    // Appends four values per frame to out without clearing it and returns the number of frames,
    // not of values. If upTo is already reached it adds nothing and returns 0. Frame 7000 gives
    // 7000 / 3000 = 2, so speaker 2 gets 0.9.
    int64_t emit(int64_t upTo, std::vector<float>& out) {
        const int64_t from = emitted_;
        for (; emitted_ < upTo; ++emitted_)
            for (int s = 0; s < 4; ++s) out.push_back(s == (emitted_ / 3000) % 4 ? 0.9f : 0.1f);
        return emitted_ - from;
    }
    int64_t appended_ = 0, emitted_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // 115,200,000 samples, or 230.4 MB of 16-bit audio. At 160 per frame that is 720,000 frames,
    // and four floats each make about 11 MB of frame data.
    const int64_t samples = int64_t(2) * 3600 * 16000;
    QTemporaryDir dir;
    QFile spill(dir.path() + "/spill.pcm");
    if (!spill.open(QIODevice::ReadWrite)) return 1;
    {
        // Exactly 240 of these blocks fill the spill, so no partial block is needed at the end.
        std::vector<qint16> block(480000);
        for (size_t i = 0; i < block.size(); ++i) block[i] = qint16((i * 37) % 2000 - 1000);
        for (int64_t at = 0; at < samples; at += int64_t(block.size()))
            spill.write(reinterpret_cast<const char*>(block.data()), qint64(block.size() * 2));
        spill.flush();
    }
    // Taken after the spill is written, so the block buffer counts towards the baseline and not
    // the result.
    const long baseline = peakKB();

    std::chrono::steady_clock::duration readTime{};
    // Kept outside the reader so that its storage is reused from one read to the next.
    std::vector<qint16> raw;
    const mb::DiarizationSpillReader read = [&](int64_t start, int64_t end) {
        const auto t0 = std::chrono::steady_clock::now();
        raw.resize(size_t(end - start));
        spill.seek(start * 2);
        // Offsets are in samples of two bytes. A short read yields fewer samples and a failed one
        // an empty vector.
        const qint64 got = spill.read(reinterpret_cast<char*>(raw.data()), qint64(raw.size() * 2)) / 2;
        std::vector<float> out(size_t(std::max<qint64>(0, got)));
        // Scales to the range from -1 to just under 1: 16384 becomes 0.5.
        for (size_t i = 0; i < out.size(); ++i) out[i] = float(raw[i]) / 32768.0f;
        readTime += std::chrono::steady_clock::now() - t0;
        return out;
    };
    StandInStream stream;
    const auto t0 = std::chrono::steady_clock::now();
    const auto frames = mb::DiarizationService::readSamples(samples, mb::DiarizationService::chunkSize, read, stream);
    const auto turns = mb::DiarizationService::diarize(frames.probabilities, frames.frameCount, 4, samples);
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    std::printf("two-hour spill: %lld samples, %lld frames, %lld turns\n", (long long)samples,
                (long long)frames.frameCount, (long long)turns.size());
    std::printf("peak memory above baseline: %.1f MB (frame data %.1f MB)\n", double(peakKB() - baseline) / 1024.0,
                double(frames.probabilities.size() * sizeof(float)) / 1048576.0);
    // The read time includes the conversion to float and is itself part of the whole run.
    std::printf("spill read: %.2f s; whole run %.2f s\n", std::chrono::duration<double>(readTime).count(), total);
    return 0;
}
