#include "speech/manager/SpeechEngineChoice.h"

#include "platform/defaults/UserDefaults.h"
#include "settings/AppSettings.h"

#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace mb;

namespace {

std::unique_ptr<AppSettings> makeSettings(UserDefaults& defaults) {
    AppSettings::Environment machine;
    machine.preferredLanguages = [] { return QStringList{QStringLiteral("en-GB")}; };
    machine.regionCode = [] { return std::optional<QString>(QStringLiteral("GB")); };
    return std::make_unique<AppSettings>(defaults, QStringList{}, nullptr, std::move(machine));
}

}  // namespace

TEST(SpeechEngineChoice, EngineChoiceFollowsTheOverrideThenTheLanguage) {
    InMemoryUserDefaults store(QJsonObject{{"inputLanguage", "ja"}});
    auto s = makeSettings(store);
    // Each step: what is assigned, and the engine that serves afterwards.
    const std::pair<std::function<void(AppSettings&)>, STTEngineType> steps[] = {
        {[](AppSettings&) {}, STTEngineType::whisper},
        {[](AppSettings& a) { a.setInputLanguage("de"); }, STTEngineType::parakeet},
        {[](AppSettings& a) { a.setInputLanguage("fr"); }, STTEngineType::parakeet},
        {[](AppSettings& a) { a.setSttEngineOverride(STTEngineType::whisper); }, STTEngineType::whisper},
        {[](AppSettings& a) { a.setInputLanguage("de"); }, STTEngineType::whisper},  // the override decides
        {[](AppSettings& a) { a.setSttEngineOverride(std::nullopt); }, STTEngineType::parakeet},
        {[](AppSettings& a) { a.setInputLanguage("ko"); }, STTEngineType::whisper},
    };
    int step = 0;
    for (const auto& [assign, engine] : steps) {
        assign(*s);
        EXPECT_EQ(effectiveSTTEngine(*s), engine) << "step " << step++;
    }
}

TEST(SpeechEngineChoice, HintTextNamesTheEngine) {
    EXPECT_EQ(sessionLanguageHintText(STTEngineType::parakeet),
              QStringLiteral("Parakeet uses this setting as the language hint for transcription."));
    EXPECT_TRUE(sessionLanguageHintText(STTEngineType::whisper).startsWith("Whisper"));
}

TEST(SpeechEngineChoice, EnglishOnlyWhisperModelSwitchesTheLanguageOnce) {
    InMemoryUserDefaults store(
        QJsonObject{{"inputLanguage", "de"}, {"activeWhisperModel", "distil-whisper_distil-large-v3_turbo"}});
    auto s = makeSettings(store);
    QSignalSpy spy(s.get(), &AppSettings::inputLanguageChanged);
    EXPECT_EQ(reconcileLanguageWithWhisperModel(*s, true),
              QString::fromUtf8("Switched speech to English — Distil-Whisper supports English only."));
    EXPECT_EQ(s->inputLanguage(), QStringLiteral("en"));
    EXPECT_EQ(store.stringValue("inputLanguage"), QStringLiteral("en"));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(reconcileLanguageWithWhisperModel(*s, true), std::nullopt);

    s->setActiveWhisperModel("openai_whisper-small");
    s->setInputLanguage("de");
    EXPECT_EQ(reconcileLanguageWithWhisperModel(*s, true), std::nullopt);
    EXPECT_EQ(s->inputLanguage(), QStringLiteral("de"));

    // Asked to keep the language, the model changes instead.
    s->setActiveWhisperModel("distil-whisper_distil-large-v3_turbo");
    EXPECT_EQ(reconcileLanguageWithWhisperModel(*s, false),
              QString::fromUtf8("Switched to Whisper V3 Turbo — Distil-Whisper supports English only."));
    EXPECT_EQ(s->activeWhisperModel(), QStringLiteral("openai_whisper-large-v3_turbo"));
    EXPECT_EQ(s->inputLanguage(), QStringLiteral("de"));
}
