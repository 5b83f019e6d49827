/*
 * Fills a provider with closures that forward to the language-model manager, the settings and the
 * dictionary.
 */
#include "history/ReprocessProvider.h"

#include "cleanup/CustomDictionary.h"
#include "llm/LLMManager.h"
#include "settings/AppSettings.h"

namespace mb {

ReprocessProvider ReprocessProvider::live(LLMManager& llmManager, const AppSettings& settings,
                                          const CustomDictionary& dictionary, QList<ModelInfo> catalogue) {
    // The closures capture plain pointers, so copying the provider stays cheap and keeps none of
    // the three objects alive.
    LLMManager* llm = &llmManager;
    const AppSettings* s = &settings;
    const CustomDictionary* terms = &dictionary;
    ReprocessProvider p;
    p.getLLMEngine = [llm] { return llm->llmEngine(); };
    // A fresh router each time, so a change of the accelerator chain counts at once.
    p.getEngineForJob = [llm](LLMJob job) { return llm->makeJobRouter()->engine(job); };
    // The closure owns the catalogue but asks for the active model on each call, so a switch of
    // model counts from the next run. A model without a known limit gives none.
    p.getSingleCallTokenLimit = [s, catalogue = std::move(catalogue)]() -> std::optional<int> {
        const std::optional<qint64> limit = ModelInfo::contextTokenLimit(s->activeLLMModel(), catalogue);
        return limit ? std::optional<int>(int(*limit)) : std::nullopt;
    };
    p.ensureLocalModelReady = [llm](std::chrono::milliseconds wait) { return llm->ensureOnDeviceReady(wait); };
    p.beginModelUse = [llm] { llm->coordinator().beginModelUse(); };
    p.endModelUse = [llm] { llm->endModelUse(); };
    p.getDictionaryTerms = [terms] { return terms->dictionaryTerms(); };
    return p;
}

}  // namespace mb
