#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace mb {

class CpuDiarizationToolkit;

// A loaded diarizer's stream: reset starts a recording, append feeds 16 kHz mono samples,
// process and finish add ready frame probabilities (frame-major, speakerCount values per
// 10 ms frame) and return how many frames they added; a second finish adds nothing.
// One thread at a time.
class DiarizationStreaming {
public:
    virtual ~DiarizationStreaming() = default;
    virtual int speakerCount() const = 0;
    virtual void reset() = 0;
    virtual void append(const float* samples, int64_t count) = 0;
    virtual int64_t process(std::vector<float>& probabilities) = 0;
    virtual int64_t finish(std::vector<float>& probabilities) = 0;
};

// The diarization runtime as the diarization service uses it; tests hand in a fake.
// Thread-safe; downloadModel and load block and belong on a worker.
class DiarizationToolkit {
public:
    virtual ~DiarizationToolkit() = default;
    // The runtime's folder of the current model.
    virtual QString modelsFolder() const = 0;
    // The runtime's files of the model are there, held to the pinned digest's record.
    virtual bool modelFilesPresent(const QString& folder) const = 0;
    // The SHA-256 the folder's model file is held to (lower-case hex); empty when none is known.
    virtual QString pinnedDigest(const QString& folder) const = 0;
    // Downloads into the folder unless the model is there; the integrity check is the caller's.
    virtual void downloadModel(const QString& folder, const std::function<void(double)>& progress) = 0;
    virtual std::shared_ptr<DiarizationStreaming> load(const QString& folder) = 0;

    // The CPU diarization runtime.
    static std::shared_ptr<DiarizationToolkit> live();
    // The CPU runtime over the given one (tests hand in one with a fake hub).
    static std::shared_ptr<DiarizationToolkit> cpu(std::shared_ptr<CpuDiarizationToolkit> runtime);
};

}  // namespace mb
