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
    QString modelsFolder() const override { return CpuDiarizationToolkit().defaultModelsFolder(); }
    bool modelFilesPresent(const QString& folder) const override {
        return CpuDiarizationToolkit().modelFilesPresent(folder);
    }
    void downloadModel(const QString& folder, const std::function<void(double)>& progress) override {
        CpuDiarizationToolkit().downloadModel(folder, progress);
    }
    std::shared_ptr<DiarizationStreaming> load(const QString& folder) override {
        return std::make_shared<CpuDiarizationStreaming>(CpuDiarizationToolkit().loadDiarizer(folder));
    }
};

}  // namespace

std::shared_ptr<DiarizationToolkit> DiarizationToolkit::live() {
    static const std::shared_ptr<DiarizationToolkit> toolkit = std::make_shared<CpuToolkit>();
    return toolkit;
}

}  // namespace mb
