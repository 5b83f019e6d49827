// The starter models suggested for a machine: memory tier, language and translate rules.
#include "SettingsFixture.h"

#include "platform/system/ProcessInfo.h"
#include "settings/RecommendedStarterModels.h"

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

const QString parakeet = QStringLiteral("parakeet-tdt-0.6b-v3");
const QString whisperSmall = QStringLiteral("openai_whisper-small");
const QString whisperTurbo = QStringLiteral("openai_whisper-large-v3_turbo");
const QString qwen4 = QStringLiteral("mlx-community/Qwen3.5-4B-MLX-4bit");
const QString qwen9 = QStringLiteral("mlx-community/Qwen3.5-9B-MLX-4bit");

// Memory alone picks the language model, while the speech model depends on all three inputs.
// Parakeet is chosen only for a language it covers and without translation; otherwise memory
// decides between the small and the turbo Whisper model.
TEST(RecommendedStarterModels, TierLanguageAndTranslateDecide) {
    struct Case {
        quint64 memory;
        const char* language;
        bool translate;
        QString speech, llm;
    };
    // The tier boundary is inclusive: 8589934592 bytes, exactly 8 GiB, still gets the small
    // models, and one byte more gets the large ones.
    const Case cases[] = {
        {8589934592ULL, "en", false, parakeet, qwen4},
        {8589934592ULL, "ja", false, whisperSmall, qwen4},
        {8589934593ULL, "en", false, parakeet, qwen9},
        {8589934593ULL, "ja", false, whisperTurbo, qwen9},
        {16 * kGiB, "ja", false, whisperTurbo, qwen9},
        {4 * kGiB, "de", false, parakeet, qwen4},
        // Membership is exact: none of these is a Parakeet language.
        {4 * kGiB, "auto", false, whisperSmall, qwen4},
        {4 * kGiB, "", false, whisperSmall, qwen4},
        {4 * kGiB, "EN", false, whisperSmall, qwen4},
        {32 * kGiB, "en-US", false, whisperTurbo, qwen9},
        // A translating format always gets Whisper.
        {4 * kGiB, "en", true, whisperSmall, qwen4},
        {32 * kGiB, "en", true, whisperTurbo, qwen9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.memory << " " << c.language << " " << c.translate);
        EXPECT_EQ(recommendedStarterModels(c.memory, QString::fromUtf8(c.language), c.translate),
                  (StarterModels{c.speech, c.llm}));
    }
}

// Cutting each id to its last three characters removes the words the choice looks for:
// "openai_whisper-small" would become "other-all". Both tiers must then fall back to the first
// entry. The loop edits a copy, and the list must not be empty.
TEST(RecommendedStarterModels, AWhisperListWithoutTheSearchWordGivesItsFirstEntry) {
    QList<ModelInfo> list = ModelInfo::whisperModels();
    for (ModelInfo& m : list) m.id = QStringLiteral("other-") + m.id.right(3);
    EXPECT_EQ(recommendedStarterModels(4 * kGiB, QStringLiteral("ja"), false, list).speechModelID, list.first().id);
    EXPECT_EQ(recommendedStarterModels(64 * kGiB, QStringLiteral("ja"), false, list).speechModelID, list.first().id);
}

// Memory is fixed at 8 GiB, so the language model stays the same and only the speech model varies.
// Of the engines listed, just "translate" forces Whisper for English.
TEST(RecommendedStarterModels, ThisMachineReadsTheStoredLanguageAndFormatEngine) {
    struct Case {
        const char* engine;  // nullptr: no stored engine
        const char* language;
        QString speech;
    };
    const Case cases[] = {
        {nullptr, "en", parakeet},
        {"", "en", parakeet},
        {"clean", "en", parakeet},
        {"translate", "en", whisperSmall},
        {"meeting", "fr", parakeet},
        {"clean", "ja", whisperSmall},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.engine ? c.engine : "(none)");
        QJsonObject stored{{"inputLanguage", QString::fromUtf8(c.language)}};
        // The key is inserted only for a non-null engine, which keeps a missing key and a stored
        // empty string as two separate cases.
        if (c.engine) stored.insert("activeFormatEngine", QString::fromUtf8(c.engine));
        InMemoryUserDefaults defaults(stored);
        const auto settings = makeSettings(defaults);
        EXPECT_EQ(recommendedStarterModelsForThisMac(*settings, 8 * kGiB), (StarterModels{c.speech, qwen4}));
    }
}

// Systems usually report somewhat less memory than is fitted, so 7 GiB plus 700 MiB counts as 8
// GiB and stays in the lower tier. Whole figures are unchanged, and the largest 64-bit value must
// not wrap to zero when rounded up.
TEST(InstalledMemory, RoundsThePhysicalFigureUpToWholeGiB) {
    EXPECT_EQ(ProcessInfo::installedMemoryFrom(0), 0u);
    EXPECT_EQ(ProcessInfo::installedMemoryFrom(7 * kGiB + 700 * 1024 * 1024), 8 * kGiB);
    EXPECT_EQ(ProcessInfo::installedMemoryFrom(8 * kGiB), 8 * kGiB);
    EXPECT_EQ(ProcessInfo::installedMemoryFrom(8 * kGiB + 1), 9 * kGiB);
    EXPECT_EQ(ProcessInfo::installedMemoryFrom(~0ULL), ~0ULL);
    EXPECT_GE(ProcessInfo::installedMemory(), ProcessInfo::physicalMemory());
}

}  // namespace
