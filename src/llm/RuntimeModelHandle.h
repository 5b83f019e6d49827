#pragma once

#include "llm/LLMModelHandle.h"
#include "platform/async/EngineWorker.h"

#include <QString>

#include <memory>

namespace mb {
namespace llm {
class LlmGenerator;
}

// A model of the on-device runtime with the one worker thread its generations run on, one
// after another; the caller resumes on its own thread.
class RuntimeModelHandle : public LLMModelHandle {
public:
    RuntimeModelHandle() = default;

    // Reads the snapshot folder on a worker thread; progress is the fraction of the weights
    // read, reported on that thread. Throws the runtime's error naming the file.
    static QCoro::Task<std::shared_ptr<RuntimeModelHandle>> load(QString folder,
                                                                 std::function<void(double)> progress);

    QCoro::Task<QString> perform(LLMGeneration generation) override;

private:
    std::shared_ptr<llm::LlmGenerator> generator_;
    // Declared last so it goes first, finishing its job while the generator still exists.
    EngineWorker worker_;
};

}  // namespace mb
