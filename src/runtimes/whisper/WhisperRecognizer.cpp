/*
 * Keeps a loaded speech model with the thread pool and network built on it, and turns audio
 * samples into segments or raw tokens. Loading prepares pool and network at once; later calls go
 * through run, which rebuilds what a changed setting made stale, computes the mel spectrogram and
 * gives the transcriber a backend over the network. That backend adds encoder and decoder times
 * straight into the shared timings, and run fills in the rest. The network depends on both model
 * and pool, so it is dropped before either is replaced.
 */
#include "runtimes/whisper/WhisperRecognizer.h"

#include "runtimes/ggml/MatrixOps.h"
#include "runtimes/ggml/ThreadPool.h"
#include "runtimes/whisper/WhisperDecoderBackend.h"
#include "runtimes/whisper/WhisperMel.h"
#include "runtimes/whisper/WhisperNetwork.h"
#include "runtimes/whisper/WhisperTranscriber.h"
#include "runtimes/whisper/WhisperVariant.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace mb {

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The real model behind the decoding rules, timing its two halves.
class NetworkBackend final : public WhisperDecoderBackend {
public:
    // Network, mel and timings are held by reference and must outlive the backend. The window
    // buffer is allocated once and refilled by each encodeWindow.
    NetworkBackend(WhisperNetwork& network, const WhisperMel& mel, WhisperTimings& timings)
        : network_(network), mel_(mel), timings_(timings),
          window_(size_t(mel.nMels) * WhisperMel::kWindowFrames) {}

    void encodeWindow(int64_t startFrame) override {
        const auto t = Clock::now();
        mel_.window(startFrame, window_.data());
        network_.encode(window_.data());
        timings_.encoderMs += msSince(t);
        ++timings_.encoderWindows;
    }
    void resetDecoder() override { network_.resetDecoder(); }
    const float* decode(int32_t token, bool wantLogits) override {
        const auto t = Clock::now();
        const float* out = network_.decode(token, wantLogits);
        timings_.decoderMs += msSince(t);
        ++timings_.decoderSteps;
        return out;
    }

private:
    WhisperNetwork& network_;
    const WhisperMel& mel_;
    WhisperTimings& timings_;
    std::vector<float> window_;
};

}  // namespace

WhisperRecognizer::WhisperRecognizer()
    : threads_(ggml::defaultThreadCount()) {
    ggml::useSingleThreadedBlas();
}

// Defined here because the header only forward-declares WhisperNetwork, and unique_ptr needs the
// full type to delete it. Members are destroyed in reverse order, so the network goes before the
// pool and the model.
WhisperRecognizer::~WhisperRecognizer() = default;

void WhisperRecognizer::load(const std::string& path) {
    const auto t = Clock::now();
    // Loading into a local first means that a throw leaves the old model, network and timings as
    // they were.
    auto model = WhisperModel::load(resolveWhisperModelPath(path));
    network_.reset();
    model_ = std::move(model);
    // The working memory is set up with the model, as part of loading it.
    preparePool();
    timings_ = {};
    timings_.loadMs = msSince(t);
}

void WhisperRecognizer::preparePool() {
    if (!pool_ || pool_->size() != threads_) {
        // The network was built on the old pool, so it must go before that pool is replaced.
        network_.reset();
        pool_ = std::make_unique<ggml::ThreadPool>(threads_);
    }
    // The caches live as long as the model and the pool: transcriptions of a
    // streaming capture follow each other closely.
    if (!network_) network_ = std::make_unique<WhisperNetwork>(*model_, *pool_, encoderPrecision_);
}

// Only stores the number, so 0 or -3 becomes 1; the pool itself is rebuilt by the next
// preparePool.
void WhisperRecognizer::setThreadCount(int threads) { threads_ = std::max(1, threads); }

void WhisperRecognizer::setEncoderPrecision(ggml::MatMulPrecision precision) {
    if (precision == encoderPrecision_) return;
    encoderPrecision_ = precision;
    // The precision is fixed when the network is constructed, so the next preparePool has to build
    // a new one.
    network_.reset();
}

template <class Decode>
auto WhisperRecognizer::run(const std::vector<float>& samples, Decode&& decode) -> decltype(decode(
    std::declval<WhisperTranscriber&>(), int64_t())) {
    if (!model_) throw std::logic_error("no Whisper model is loaded");
    // The load time belongs to the model, so it survives the reset that clears the figures of the
    // previous run.
    const double loadMs = timings_.loadMs;
    timings_ = {};
    timings_.loadMs = loadMs;
    if (samples.empty()) return {};
    const auto start = Clock::now();
    preparePool();

    const auto& hp = model_->hparams();
    auto t = Clock::now();
    const WhisperMel mel = WhisperMel::compute(samples.data(), int64_t(samples.size()), model_->melFilters(), hp.nMels, *pool_);
    timings_.melMs = msSince(t);

    NetworkBackend backend(*network_, mel, timings_);
    WhisperTranscriber transcriber(model_->vocabulary(), hp.nVocab, hp.nTextCtx, backend);
    // Encoder and decoder figures grow during this call, through the backend's reference to
    // timings_.
    auto results = decode(transcriber, mel.contentFrames);
    timings_.sampledTokens = transcriber.sampledTokens();
    timings_.tokenChoiceMs = transcriber.choiceMs();
    timings_.totalMs = msSince(start);
    return results;
}

std::vector<WhisperResult> WhisperRecognizer::transcribe(const std::vector<float>& samples,
                                                         const WhisperDecodingOptions& options,
                                                         const WhisperShouldContinue& shouldContinue) {
    return run(samples, [&](WhisperTranscriber& transcriber, int64_t contentFrames) {
        return transcriber.transcribe(contentFrames, options, shouldContinue);
    });
}

std::vector<int32_t> WhisperRecognizer::firstWindowTokens(const std::vector<float>& samples,
                                                          const WhisperDecodingOptions& options) {
    return run(samples, [&](WhisperTranscriber& transcriber, int64_t contentFrames) {
        return transcriber.decodeWindowTokens(0, contentFrames, options);
    });
}

}  // namespace mb
