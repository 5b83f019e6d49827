// A snapshot's config.json: accepted values are within what the runtime can allocate for.
#include "FuzzSupport.h"

#include "runtimes/llm/LlmConfig.h"
#include "runtimes/llm/LlmError.h"

#include <QByteArray>

using namespace mb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A refusal with `LlmError` is a normal outcome. An exception of another type is not caught
    // here and ends the run as a crash.
    try {
        const llm::LlmConfig c =
            llm::LlmConfig::parse(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), "config.json");
        fuzz::check(c.hidden > 0 && c.layers > 0 && c.heads > 0 && c.vocab > 0, "a zero size was accepted");
        // There must be one kind per layer, so a config of 28 layers needs exactly 28 entries.
        fuzz::check(int64_t(c.layerKinds.size()) == c.layers, "the layer kinds do not match the layer count");
    } catch (const llm::LlmError&) {
    }
    return 0;
}
