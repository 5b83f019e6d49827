#include "settings/RecommendedStarterModels.h"

#include "platform/system/ProcessInfo.h"
#include "settings/AppSettings.h"

namespace mb {

StarterModels recommendedStarterModelsForThisMac(const AppSettings& settings, quint64 installedMemory) {
    return recommendedStarterModels(installedMemory, settings.inputLanguage(),
                                    settings.activeFormatEngine() == Format::translate);
}

StarterModels recommendedStarterModelsForThisMac(const AppSettings& settings) {
    return recommendedStarterModelsForThisMac(settings, ProcessInfo::installedMemory());
}

}  // namespace mb
