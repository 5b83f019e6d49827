/*
 * Runs a recording through a streaming model piece by piece and turns the per-frame speaker
 * probabilities into segments. The model, a thread pool and one stream built on both are kept
 * between recordings. Each run resets that stream, then alternates reading, appending and
 * processing while the probabilities gather in the result. Segments are cut only once the stream
 * is finished, from all frames together.
 */
#include "runtimes/diarization/SpeakerDiarizer.h"

#include "runtimes/ggml/LogMel.h"
#include "runtimes/ggml/ThreadPool.h"

#include <algorithm>
#include <thread>

namespace mb {

std::unique_ptr<SpeakerDiarizer> SpeakerDiarizer::load(const std::string& path, int threads,
                                                       DiarizationGeometry geometry, ggml::MatMulPrecision precision) {
    return std::make_unique<SpeakerDiarizer>(DiarizationModel::load(path), threads, geometry, precision);
}

SpeakerDiarizer::SpeakerDiarizer(std::shared_ptr<const DiarizationModel> model, int threads,
                                 DiarizationGeometry geometry, ggml::MatMulPrecision precision)
    : model_(std::move(model)) {
    if (threads <= 0) threads = ggml::defaultThreadCount();
    // Few long jobs, whose ends a preempted worker holds up: its workers sleep rather than yield.
    pool_ = std::make_unique<ggml::ThreadPool>(threads, ggml::ThreadPool::Waiting::sleep);
    // Takes references to the model and pool, so it is built after them; as the last member it is
    // also destroyed before them.
    stream_ = std::make_unique<DiarizationStream>(*model_, *pool_, geometry, precision);
}

DiarizationResult SpeakerDiarizer::diarize(const DiarizationSampleReader& reader, int64_t totalSamples,
                                           const DiarizationProgress& progress, const CancellationToken& cancellation,
                                           float threshold, double minimumSeconds) {
    DiarizationResult result;
    result.speakerCount = speakerCount();
    stream_->reset();
    std::vector<float> buffer(static_cast<size_t>(readSize));
    // One frame per hop and one more: reserved at once, the output never needs twice its size.
    if (totalSamples > 0)
        result.probabilities.reserve(size_t(totalSamples / ggml::LogMelBank::hop + 1) * size_t(result.speakerCount));
    // The callback may be empty, and a totalSamples below the real length would push the fraction
    // past 1.
    auto report = [&](double fraction) {
        if (progress) progress(std::clamp(fraction, 0.0, 1.0));
    };
    report(0.0);
    for (;;) {
        cancellation.throwIfCancelled();
        const int64_t n = reader(buffer.data(), readSize);
        // A negative count ends the input just as 0 does; one above readSize is cut to the
        // buffer's size.
        if (n <= 0) break;
        stream_->append(buffer.data(), std::min(n, readSize));
        stream_->process(result.probabilities, cancellation);
        // Each output frame stands for one hop of samples.
        if (totalSamples > 0)
            report(double(stream_->framesEmitted()) * ggml::LogMelBank::hop / double(totalSamples));
    }
    // The last read leaves the loop before its check, so a cancel during that read is caught here.
    cancellation.throwIfCancelled();
    stream_->finish(result.probabilities, cancellation);
    result.frameCount = stream_->framesEmitted();
    result.segments = speakerSegments(result.probabilities, result.frameCount, result.speakerCount, threshold, 0.01,
                                      minimumSeconds);
    report(1.0);
    return result;
}

}  // namespace mb
