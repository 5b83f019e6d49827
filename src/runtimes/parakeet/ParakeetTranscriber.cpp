#include "runtimes/parakeet/ParakeetTranscriber.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace mb {

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

}  // namespace

ParakeetTranscriber::ParakeetTranscriber(std::shared_ptr<const ParakeetModel> model, int threads)
    : model_(std::move(model)),
      pool_(threads > 0 ? threads : ggml::defaultThreadCount()),
      encoder_(*model_, pool_),
      decoder_(*model_, pool_),
      detokenizer_(model_->pieces()) {}

std::vector<std::pair<int64_t, int64_t>> ParakeetTranscriber::windows(const float* samples, int64_t n, int64_t maxWindow) {
    std::vector<std::pair<int64_t, int64_t>> out;
    maxWindow = std::max<int64_t>(maxWindow / kSamplesPerFrame * kSamplesPerFrame, 6 * kSamplesPerFrame);
    constexpr int64_t kQuiet = 1600;  // 100 ms
    int64_t begin = 0;
    while (n - begin > maxWindow) {
        const int64_t limit = begin + maxWindow;
        const int64_t searchFrom = limit - maxWindow / 6;
        int64_t best = limit;
        double bestEnergy = -1;
        // Candidate cuts on frame boundaries; the energy is that of the 100 ms around the cut.
        for (int64_t cut = (searchFrom + kSamplesPerFrame - 1) / kSamplesPerFrame * kSamplesPerFrame; cut <= limit;
             cut += kSamplesPerFrame) {
            const int64_t lo = std::max(begin, cut - kQuiet / 2), hi = std::min(n, cut + kQuiet / 2);
            double e = 0;
            for (int64_t i = lo; i < hi; ++i) e += double(samples[i]) * samples[i];
            if (bestEnergy < 0 || e < bestEnergy) {
                bestEnergy = e;
                best = cut;
            }
        }
        out.emplace_back(begin, best);
        begin = best;
    }
    if (n > begin) out.emplace_back(begin, n);
    return out;
}

ParakeetTranscript ParakeetTranscriber::transcribe(const float* samples, int64_t n, ParakeetPredictorState& state,
                                                   const CancellationToken& cancellation) {
    const auto start = Clock::now();
    timings_ = {};
    const ParakeetHparams& hp = model_->hparams();
    std::vector<TdtEmission> all;
    for (const auto& [begin, end] : windows(samples, n, maxWindowSamples_)) {
        cancellation.throwIfCancelled();
        auto t = Clock::now();
        const ParakeetFeatures features =
            parakeetFeatures(samples + begin, end - begin, model_->melFilters(), hp.featIn, hp.preemph, pool_);
        timings_.featuresMs += msSince(t);
        if (features.frames == 0) continue;
        t = Clock::now();
        const std::vector<float> encoded = encoder_.encode(features, cancellation);
        timings_.encoderMs += msSince(t);
        cancellation.throwIfCancelled();
        t = Clock::now();
        const int64_t frames = ParakeetEncoder::framesFor(features.frames);
        const int frameOffset = int(begin / kSamplesPerFrame);
        for (TdtEmission e : decoder_.decode(encoded.data(), frames, state)) {
            e.frame += frameOffset;
            all.push_back(e);
        }
        timings_.decoderMs += msSince(t);
        ++timings_.windows;
    }
    ParakeetTranscript transcript = detokenizer_.transcript(all, kSecondsPerFrame);
    timings_.totalMs = msSince(start);
    return transcript;
}

}  // namespace mb
