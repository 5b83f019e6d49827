/*
 * Connects the toolkit interface to the CPU model, from fetching the file to recognising speech.
 * downloadModels makes sure the file is in a folder, loadModels wraps it in a CpuModelSet, and a
 * CpuRecognizer must be initialised with that set before it transcribes. The decoder state is
 * passed in by the caller on each transcription, so it outlives a single call. Sets and states
 * arrive as base types and are checked by dynamic_cast, and most failures are turned into
 * ParakeetToolkitError.
 */
#include "runtimes/parakeet/CpuParakeetToolkit.h"

#include "platform/async/BlockingWait.h"
#include "platform/paths/Paths.h"
#include "runtimes/ggml/GgmlError.h"
#include "runtimes/hub/HubClient.h"
#include "runtimes/parakeet/ParakeetTranscriber.h"

#include <QDir>
#include <QFileInfo>

#include <exception>

#include <qcoro/qcorotask.h>

namespace mb {

namespace {

// Shared ownership lets one loaded model serve several recognisers.
class CpuModelSet final : public ParakeetModelSet {
public:
    explicit CpuModelSet(std::shared_ptr<const ParakeetModel> m) : model(std::move(m)) {}
    std::shared_ptr<const ParakeetModel> model;
};

// Starts without buffers of its own making; ParakeetDecoder::start sizes the vectors from the
// model's parameters.
class CpuDecoderState final : public ParakeetDecoderState {
public:
    ParakeetPredictorState predictor;
};

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Recognition over a loaded model; windows longer inputs itself, so the chunking options
// of the configuration need nothing more here.
class CpuRecognizer final : public ParakeetRecognizer {
public:
    void initialize(std::shared_ptr<ParakeetModelSet> models) override {
        // The cast comes before any member changes, so a foreign or null set leaves an earlier
        // initialisation intact. The raw pointer stays valid after the move because models_ then
        // owns the same object.
        auto* set = dynamic_cast<CpuModelSet*>(models.get());
        if (!set) throw ParakeetToolkitError(ParakeetToolkitError::tr("The Parakeet models were not loaded by this toolkit."));
        models_ = std::move(models);
        transcriber_ = std::make_unique<ParakeetTranscriber>(set->model);
    }

    ParakeetRecognition transcribe(const std::vector<float>& samples, ParakeetDecoderState& state,
                                   std::optional<ParakeetLanguage>, const CancellationToken& cancellation) override {
        // The model infers the language from the audio; it takes no hint.
        if (!transcriber_) throw ParakeetToolkitError(ParakeetToolkitError::tr("The Parakeet recogniser is not initialised."));
        // A pointer cast gives null for a foreign state, where a reference cast would throw
        // std::bad_cast instead of the toolkit's own error.
        auto* cpuState = dynamic_cast<CpuDecoderState*>(&state);
        if (!cpuState) throw ParakeetToolkitError(ParakeetToolkitError::tr("The decoder state is not one of this toolkit."));
        ParakeetTranscript t;
        try {
            t = transcriber_->transcribe(samples.data(), int64_t(samples.size()), cpuState->predictor, cancellation);
        } catch (const CancellationError&) {
            // Cancellation passes through unchanged, ahead of the general handler, so callers can
            // tell it from a failed transcription.
            throw;
        } catch (const std::exception& e) {
            throw ParakeetToolkitError(qs(e.what()));
        }
        ParakeetRecognition r;
        r.text = qs(t.text);
        for (const ParakeetTimedToken& token : t.tokens) r.tokenTimings.push_back({qs(token.text), token.start, token.end});
        return r;
    }

private:
    std::shared_ptr<ParakeetModelSet> models_;
    std::unique_ptr<ParakeetTranscriber> transcriber_;
};

}  // namespace

const QString& CpuParakeetToolkit::repository() {
    static const QString s = QStringLiteral("nvidia/parakeet-tdt-0.6b-v3");
    return s;
}

// Revision, file name, size and SHA-256 describe one and the same file, so they have to change
// together.
const QString& CpuParakeetToolkit::revision() {
    static const QString s = QStringLiteral("541d1f99c6b0c3cd0b11a95167540bb8edefd82b");
    return s;
}

const QString& CpuParakeetToolkit::fileName() {
    static const QString s = QStringLiteral("parakeet-tdt-0.6b-v3.q8_0.gguf");
    return s;
}

const QString& CpuParakeetToolkit::fileSha256() {
    static const QString s = QStringLiteral("e3880d0aaaaf2c308ea2c35016b2b895c423eb3fda924c1b463d1c19b7f4d32e");
    return s;
}

// A replaced fetch function and the expected size belong together: modelsExist compares against
// expectedSize_, while the default fetch always asks for fileSize bytes.
CpuParakeetToolkit::CpuParakeetToolkit(Fetch fetch, qint64 expectedSize)
    : fetch_(std::move(fetch)), expectedSize_(expectedSize) {}

QString CpuParakeetToolkit::defaultModelsFolder(ParakeetModelVersion) const {
    return Paths::programSupportDirectory() + QStringLiteral("/parakeet/parakeet-tdt-0.6b-v3");
}

// Compares the size only, which is cheap enough to repeat and rules out a truncated file. The hash
// is not computed here; it is handed to the hub client when downloading.
bool CpuParakeetToolkit::modelsExist(const QString& folder, ParakeetModelVersion) const {
    const QFileInfo info(folder + QLatin1Char('/') + fileName());
    return info.isFile() && info.size() == expectedSize_;
}

QString CpuParakeetToolkit::downloadModels(const std::optional<QString>& folder, bool forceRedownload,
                                           ParakeetModelVersion version, const ParakeetProgress& progress) {
    const QString target = folder.value_or(defaultModelsFolder(version));
    // The old file has to go first, since the existence check below would otherwise return early
    // without fetching.
    if (forceRedownload) QFile::remove(target + QLatin1Char('/') + fileName());
    if (modelsExist(target, version)) {
        if (progress) progress(1.0);
        return target;
    }
    QDir().mkpath(target);
    try {
        fetch_(target, progress);
    } catch (const ParakeetToolkitError&) {
        // Already in the form callers expect; the general handler below would rebuild it from its
        // message alone.
        throw;
    } catch (const HubError& e) {
        // The hub's error stays inside, so a caller can still tell a lost connection.
        std::throw_with_nested(ParakeetToolkitError(e.userText()));
    } catch (const std::exception& e) {
        throw ParakeetToolkitError(qs(e.what()));
    }
    // A fetch that returns normally is not taken as proof: the file must be there under the
    // expected name and with the expected size.
    if (!modelsExist(target, version)) {
        throw ParakeetToolkitError(ParakeetToolkitError::tr("The Parakeet model download did not produce the model file."));
    }
    return target;
}

// The parameters are taken by value because the coroutine frame must keep its own copies while it
// is suspended.
QCoro::Task<void> CpuParakeetToolkit::download(QString folder, std::function<void(double)> progress,
                                                CancellationToken cancellation) {
    HubClient client;
    const QList<HubFile> files{HubFile{fileName(), fileSize, fileSha256()}};
    // Captures the callback by copy and tolerates an empty one, so callers may pass no progress
    // function.
    std::function<void(const HubProgress&)> report = [progress](const HubProgress& p) {
        if (progress) progress(p.fraction);
    };
    co_await client.downloadFiles(repository(), revision(), files, folder, report, cancellation);
}

// No cancellation token is passed on, so the default one applies and the caller waits until the
// download finishes or throws.
void CpuParakeetToolkit::hubFetch(const QString& folder, const ParakeetProgress& progress) {
    blockingWait(download(folder, progress));
}

std::shared_ptr<ParakeetModelSet> CpuParakeetToolkit::loadModels(const QString& folder, ParakeetModelVersion,
                                                                 const ParakeetProgress& progress) {
    try {
        // Load failures surface here as exceptions, so a set that is returned always went through
        // a completed load. Progress is reported just once, at the end.
        auto set = std::make_shared<CpuModelSet>(ParakeetModel::load((folder + QLatin1Char('/') + fileName()).toStdString()));
        if (progress) progress(1.0);
        return set;
    } catch (const std::exception& e) {
        throw ParakeetToolkitError(qs(e.what()));
    }
}

std::unique_ptr<ParakeetRecognizer> CpuParakeetToolkit::createRecognizer(const ParakeetRecognizerConfig&) {
    return std::make_unique<CpuRecognizer>();
}

// The layer count is ignored because the model's own parameters decide the sizes.
std::unique_ptr<ParakeetDecoderState> CpuParakeetToolkit::makeDecoderState(int) {
    return std::make_unique<CpuDecoderState>();
}

}  // namespace mb
