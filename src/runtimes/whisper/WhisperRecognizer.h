#pragma once

#include "runtimes/ggml/MatrixOps.h"
#include "runtimes/whisper/WhisperDecoding.h"
#include "runtimes/whisper/WhisperModel.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mb {

class WhisperNetwork;
class WhisperTranscriber;

// Where the time of the last transcription went.
struct WhisperTimings {
    double loadMs = 0.0;
    double melMs = 0.0;
    double encoderMs = 0.0;
    int encoderWindows = 0;
    double decoderMs = 0.0;  // every decoder step, prompts and fallbacks included
    int decoderSteps = 0;
    double tokenChoiceMs = 0.0;  // choosing each step's token from its logits
    int sampledTokens = 0;
    double totalMs = 0.0;
};

// The on-device Whisper recogniser: loads a ggml model file and turns 16 kHz mono
// samples into timed segments on the CPU. One operation at a time: the caller
// serialises load and transcribe; the work runs on the recogniser's own thread pool.
class WhisperRecognizer {
public:
    WhisperRecognizer();
    ~WhisperRecognizer();

    // A model file or a variant folder. Throws ggml::GgmlError; a failed load keeps
    // the model loaded before.
    void load(const std::string& path);
    bool isLoaded() const { return model_ != nullptr; }
    const WhisperModel* model() const { return model_.get(); }

    // Threads for the next transcription (at least 1); defaults to the processor
    // count, at most 8.
    void setThreadCount(int threads);
    int threadCount() const { return threads_; }

    // How the encoder's long products round (WhisperNetwork): `exact` keeps floats (the
    // default), `bfloat16` rounds to bfloat16 where the processor has tiles or AVX-512 BF16,
    // `reduced` adds the 8-bit products.
    void setEncoderPrecision(ggml::MatMulPrecision precision);

    // Throws std::logic_error before a successful load. Empty samples give no results.
    std::vector<WhisperResult> transcribe(const std::vector<float>& samples, const WhisperDecodingOptions& options,
                                          const WhisperShouldContinue& shouldContinue = {});

    // The tokens of the first window alone (WhisperTranscriber::decodeWindowTokens), timed as
    // a transcription is. Throws std::logic_error before a successful load.
    std::vector<int32_t> firstWindowTokens(const std::vector<float>& samples, const WhisperDecodingOptions& options);

    const WhisperTimings& lastTimings() const { return timings_; }

private:
    void preparePool();
    // Mel, backend and decoding rules around one decoding pass, timed.
    template <class Decode>
    auto run(const std::vector<float>& samples, Decode&& decode)
        -> decltype(decode(std::declval<WhisperTranscriber&>(), int64_t()));

    std::unique_ptr<WhisperModel> model_;
    std::unique_ptr<ggml::ThreadPool> pool_;
    std::unique_ptr<WhisperNetwork> network_;
    int threads_;
    ggml::MatMulPrecision encoderPrecision_ = ggml::MatMulPrecision::exact;
    WhisperTimings timings_;
};

}  // namespace mb
