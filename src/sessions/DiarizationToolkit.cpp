#include "sessions/DiarizationToolkit.h"

#include "runtimes/diarization/CpuDiarizationToolkit.h"

namespace mb {

namespace {

class CpuDiarizationStreaming final : public DiarizationStreaming {
public:
    explicit CpuDiarizationStreaming(std::unique_ptr<SpeakerDiarizer> diarizer) : diarizer_(std::move(diarizer)) {}
    int speakerCount() const override { return diarizer_->speakerCount(); }
    void reset() override { diarizer_->stream().reset(); }
    void append(const float* samples, int64_t count) override { diarizer_->stream().append(samples, count); }
    int64_t process(std::vector<float>& probabilities) override { return diarizer_->stream().process(probabilities); }
    int64_t finish(std::vector<float>& probabilities) override { return diarizer_->stream().finish(probabilities); }

private:
    std::unique_ptr<SpeakerDiarizer> diarizer_;
};

class CpuToolkit final : public DiarizationToolkit {
public:
    explicit CpuToolkit(std::shared_ptr<CpuDiarizationToolkit> runtime) : runtime_(std::move(runtime)) {}
    QString modelsFolder() const override { return runtime_->defaultModelsFolder(); }
    bool modelFilesPresent(const QString& folder) const override { return runtime_->modelFilesPresent(folder); }
    QString pinnedDigest(const QString& folder) const override {
        const std::optional<DiarizationModelPin> pin = runtime_->pinFor(folder);
        return pin ? pin->sha256 : QString();
    }
    void downloadModel(const QString& folder, const std::function<void(double)>& progress) override {
        runtime_->downloadModel(folder, progress);
    }
    std::shared_ptr<DiarizationStreaming> load(const QString& folder) override {
        return std::make_shared<CpuDiarizationStreaming>(runtime_->loadDiarizer(folder));
    }

private:
    std::shared_ptr<CpuDiarizationToolkit> runtime_;
};

}  // namespace

std::shared_ptr<DiarizationToolkit> DiarizationToolkit::live() {
    static const std::shared_ptr<DiarizationToolkit> toolkit = cpu(std::make_shared<CpuDiarizationToolkit>());
    return toolkit;
}

std::shared_ptr<DiarizationToolkit> DiarizationToolkit::cpu(std::shared_ptr<CpuDiarizationToolkit> runtime) {
    return std::make_shared<CpuToolkit>(std::move(runtime));
}

}  // namespace mb
