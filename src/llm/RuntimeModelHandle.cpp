/*
 * Loads a language model and runs its generations on the handle's worker, while the calling
 * coroutine waits for the result. load() sets the generator before it returns the handle, and
 * perform() relies on that. Cancelling a generation sets a flag shared with the job, and the call
 * then ends in CancellationError instead of returning partial text.
 */
#include "llm/RuntimeModelHandle.h"

#include "llm/LLMEngineProtocol.h"
#include "runtimes/llm/LlmGenerator.h"

#include <atomic>
#include <string>

namespace mb {

QCoro::Task<std::shared_ptr<RuntimeModelHandle>> RuntimeModelHandle::load(QString folder,
                                                                          std::function<void(double)> progress) {
    auto handle = std::make_shared<RuntimeModelHandle>();
    // Jobs go to the worker as named values: this compiler destroys a capturing temporary
    // inside a co_await twice.
    auto read = [folder, progress] {
        llm::LlmModel::Progress report;
        // Without a progress function, report stays empty; wrapping the empty one would throw
        // std::bad_function_call when called.
        if (progress) report = [progress](double fraction) { progress(fraction); };
        return std::shared_ptr<llm::LlmGenerator>(llm::LlmGenerator::load(folder.toStdString(), report));
    };
    handle->generator_ = co_await handle->worker_.run(std::move(read));
    co_return handle;
}

QCoro::Task<QString> RuntimeModelHandle::perform(LLMGeneration generation) {
    // The cancel callback and the job each hold a share, so the flag lives until the last of them
    // is gone.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    const int callback = generation.cancellation.onCancel([stop] { stop->store(true); });
    // Only borrowed by the job: the handle owns the generator and must outlive the generation.
    llm::LlmGenerator* generator = generator_.get();
    auto job = [generator, generation, stop] {
        std::vector<llm::ChatMessage> messages;
        messages.push_back({"system", generation.systemPrompt.toStdString(), {}});
        messages.push_back({"user", generation.userText.toStdString(), {}});
        const std::vector<int32_t> prompt = generator->prepare(messages, disableThinkingContext());
        llm::GenerationOptions options;
        options.maxNewTokens = generation.maxTokens;
        options.stopTokenIds = generator->stopTokenIds();
        options.cancelled = stop.get();
        std::string text;
        generator->generate(prompt, options, [&text, &stop](std::string_view chunk) {
            // Text that arrives after a cancel is dropped.
            if (!stop->load()) text.append(chunk);
        });
        return text;
    };
    const std::string answer = co_await worker_.run(std::move(job));
    generation.cancellation.removeCallback(callback);
    // Checked after the job too, so a cancel that comes when the text is already complete still
    // throws.
    if (generation.cancellation.isCancelled()) throw CancellationError();
    co_return QString::fromStdString(answer);
}

}  // namespace mb
