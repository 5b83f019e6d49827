#pragma once

#include "platform/async/CancellationToken.h"
#include "runtimes/parakeet/ParakeetToolkit.h"

#include <qcoro/qcorotask.h>

#include <QString>

#include <functional>

namespace mb {

// The toolkit over this program's own CPU runtime: one q8_0 GGUF file of the published
// model, fetched from the model hub at a pinned revision and checked by size and
// SHA-256, read memory-mapped, and recognisers that decode in windows on a thread pool.
// Any thread; a download runs a local event loop on the calling thread.
class CpuParakeetToolkit final : public ParakeetToolkit {
public:
    static const QString& repository();
    static const QString& revision();
    static const QString& fileName();
    static constexpr qint64 fileSize = 713975456;
    static const QString& fileSha256();

    // Fetches the model file into the folder, reporting fractions; throws on failure.
    using Fetch = std::function<void(const QString& folder, const ParakeetProgress& progress)>;

    // expectedSize: the size a whole model file has (tests use small models).
    explicit CpuParakeetToolkit(Fetch fetch = hubFetch, qint64 expectedSize = fileSize);

    QString defaultModelsFolder(ParakeetModelVersion version) const override;
    bool modelsExist(const QString& folder, ParakeetModelVersion version) const override;
    QString downloadModels(const std::optional<QString>& folder, bool forceRedownload, ParakeetModelVersion version,
                           const ParakeetProgress& progress) override;
    std::shared_ptr<ParakeetModelSet> loadModels(const QString& folder, ParakeetModelVersion version,
                                                 const ParakeetProgress& progress) override;
    std::unique_ptr<ParakeetRecognizer> createRecognizer(const ParakeetRecognizerConfig& config) override;
    std::unique_ptr<ParakeetDecoderState> makeDecoderState(int decoderLayers) override;

    // The pinned model file into the folder through the hub client, checked by size and
    // SHA-256; runs on the calling thread's event loop.
    static QCoro::Task<void> download(QString folder, std::function<void(double)> progress,
                                      CancellationToken cancellation = {});
    // The same, blocking the calling thread.
    static void hubFetch(const QString& folder, const ParakeetProgress& progress);

private:
    Fetch fetch_;
    qint64 expectedSize_;
};

}  // namespace mb
