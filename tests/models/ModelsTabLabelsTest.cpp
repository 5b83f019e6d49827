#include "models/ModelsTabLabels.h"

#include <gtest/gtest.h>

using namespace mb;

TEST(ModelsTabLabels, EngineLabelsAndTheSummaryLine) {
    EXPECT_EQ(speechEngineShortLabel(true), "Fast (Parakeet)");
    EXPECT_EQ(speechEngineShortLabel(false), "Wide (Whisper)");
    EXPECT_EQ(modelSummaryLine("Large v3 Turbo", false, "Qwen 3.5 4B"),
              QString::fromUtf8("Large v3 Turbo  \u00B7  Wide speech engine  \u00B7  Clean Up with Qwen 3.5 4B"));
    EXPECT_EQ(modelSummaryLine("Parakeet v3", true, "Qwen"),
              QString::fromUtf8("Parakeet v3  \u00B7  Fast speech engine  \u00B7  Clean Up with Qwen"));
}
