#pragma once

#include "platform/async/CancellationToken.h"
#include "speech/TranscribedSegment.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace mb {

// A speech engine. Each engine serialises its own work on its own executor (one call at a
// time); the asynchronous members may suspend the caller and resume it when done. The
// synchronous members answer at once and never wait for that work. Failures are thrown;
// a cancelled call ends with CancellationError, which callers tell apart from a failure.
class TranscriptionEngineProtocol {
public:
    virtual ~TranscriptionEngineProtocol() = default;

    // The model variant the engine has loaded (empty before a load).
    virtual QCoro::Task<QString> loadedModelVariant() = 0;
    // A model is loaded and ready to transcribe.
    virtual QCoro::Task<bool> isLoaded() = 0;
    // True when every pass is to transcribe the recording from its beginning.
    virtual bool transcribesFromStart() const = 0;
    // True when the engine is known to produce stock phrases over silence.
    virtual bool emitsPhraseHallucinations() const = 0;
    // Whether the engine can transcribe that language; "auto" and "" always count as supported.
    virtual bool supportsLanguage(const QString& code) const = 0;
    // Fetches the model files; progress runs on the main thread with the fraction done (0…1).
    // The token stands for the calling task's cancellation, seen once the download is over.
    virtual QCoro::Task<void> downloadModel(QString variant, std::function<void(double)> progress,
                                            CancellationToken cancellation = {}) = 0;
    // Loads (and warms up) the variant so that transcribe can run.
    virtual QCoro::Task<void> loadModel(QString variant) = 0;
    // Recognises 16 kHz mono samples. language: the spoken language, absent when none is set;
    // startTimes: empty, or one time t > 0 in seconds before which audio is skipped. The
    // token stands for the calling task's cancellation: the engine stops decoding as soon as
    // it can, and then either ends with CancellationError or (the Whisper engine, whose
    // recogniser stops cleanly) returns what it had recognised so far; callers that were
    // cancelled treat the call as cancelled either way. Segments come back in time order.
    virtual QCoro::Task<std::vector<TranscribedSegment>> transcribe(std::vector<float> samples,
                                                                     std::optional<QString> language,
                                                                     std::vector<float> startTimes,
                                                                     CancellationToken cancellation) = 0;
};

}  // namespace mb
