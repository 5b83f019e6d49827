#pragma once

#include "platform/async/CancellationToken.h"

#include <QCoreApplication>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mb {

// Model generations the toolkit can fetch and load; the program uses the multilingual v3.
enum class ParakeetModelVersion { v3 };

// The recogniser's own language values, passed as a hint where its guesses go astray.
enum class ParakeetLanguage { bulgarian, greek, russian, ukrainian };

// The toolkit language for a lower-case two-letter code; none when it has no such value.
std::optional<ParakeetLanguage> parakeetLanguage(const QString& code);

// Fraction done, 0 to 1; may be called on any thread.
using ParakeetProgress = std::function<void(double fraction)>;

// What the toolkit reports when it cannot fetch, read or run its models.
class ParakeetToolkitError : public std::exception {
    Q_DECLARE_TR_FUNCTIONS(ParakeetToolkitError)

public:
    explicit ParakeetToolkitError(QString description);

    // The toolkit is not part of this build yet.
    static ParakeetToolkitError unavailable();

    // A sentence for the user, also the error's printed form.
    const QString& description() const { return description_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    QString description_;
    std::string what_;
};

// One recognised sub-word piece: its text (which may carry the word-start mark U+2581 or
// spaces) and its time in seconds from the first sample.
struct ParakeetTokenTiming {
    QString token;
    double start = 0;
    double end = 0;
};

// What one transcription gives: the text and, when the decoder kept them, token timings.
struct ParakeetRecognition {
    QString text;
    std::vector<ParakeetTokenTiming> tokenTimings;
};

// How a recogniser is built. Transducer decoding uses the toolkit's own defaults.
struct ParakeetRecognizerConfig {
    int sampleRate = 16000;
    int encoderHiddenSize = 1024;
    // Long inputs are decoded in chunks, this many at a time.
    int parallelChunkCount = 4;
    bool chunkedDecoding = true;
    int chunkedDecodingThresholdSamples = 480000;  // 30 s
    // Mel-spectrogram chunks are computed without extra context when set to false.
    std::optional<bool> melChunkContext = false;
    // Two decodings of a seam are arbitrated.
    bool arbitration = true;
    bool seamGapRepair = false;
    double seamGapRepairMinimumSeconds = 1.5;
};

// The models read from disk; shared by the recognisers built from them. Opaque.
class ParakeetModelSet {
public:
    virtual ~ParakeetModelSet() = default;
};

// The transducer decoder's running state; a transcription updates it in place. Opaque.
class ParakeetDecoderState {
public:
    virtual ~ParakeetDecoderState() = default;
};

// A transducer recogniser. One call at a time; blocking.
class ParakeetRecognizer {
public:
    virtual ~ParakeetRecognizer() = default;

    // Makes the recogniser ready to transcribe with the models. Throws ParakeetToolkitError.
    virtual void initialize(std::shared_ptr<ParakeetModelSet> models) = 0;
    // Recognises 16 kHz mono samples. Throws CancellationError once the token is cancelled,
    // ParakeetToolkitError for anything else that goes wrong.
    virtual ParakeetRecognition transcribe(const std::vector<float>& samples, ParakeetDecoderState& state,
                                           std::optional<ParakeetLanguage> hint,
                                           const CancellationToken& cancellation) = 0;
};

// The on-device Parakeet speech toolkit: its model files, their download and load, and
// recognisers over them. Its operations block; callers run them on a worker thread.
class ParakeetToolkit {
public:
    virtual ~ParakeetToolkit() = default;

    // Where the toolkit keeps the models of that version unless told otherwise.
    virtual QString defaultModelsFolder(ParakeetModelVersion version) const = 0;
    // True when every file of that version is in the folder, whole: a load needs no download.
    virtual bool modelsExist(const QString& folder, ParakeetModelVersion version) const = 0;
    // Makes sure the models are in the folder (none: the default folder) and returns it;
    // files already there are kept unless forceRedownload. Throws on failure.
    virtual QString downloadModels(const std::optional<QString>& folder, bool forceRedownload,
                                   ParakeetModelVersion version, const ParakeetProgress& progress) = 0;
    // Reads the models of the folder with the toolkit's default model configuration. Throws.
    virtual std::shared_ptr<ParakeetModelSet> loadModels(const QString& folder, ParakeetModelVersion version,
                                                         const ParakeetProgress& progress) = 0;
    virtual std::unique_ptr<ParakeetRecognizer> createRecognizer(const ParakeetRecognizerConfig& config) = 0;
    // An empty decoder state with that many decoder layers.
    virtual std::unique_ptr<ParakeetDecoderState> makeDecoderState(int decoderLayers) = 0;

    // The toolkit of this build.
    static std::shared_ptr<ParakeetToolkit> system();
};

}  // namespace mb
