#pragma once

#include "models/StarterModelRecommendation.h"

namespace mb {

class AppSettings;

// The starter models for this computer: its installed memory, the stored speech language,
// and whether the active format's engine (read straight from the stored value; missing
// counts as clean) translates. Main thread.
StarterModels recommendedStarterModelsForThisMac(const AppSettings& settings, quint64 installedMemory);
StarterModels recommendedStarterModelsForThisMac(const AppSettings& settings);

}  // namespace mb
