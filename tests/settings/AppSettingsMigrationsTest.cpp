/*
 * Tests what constructing the settings does to an existing store: retired keys and values are
 * converted, default models are chosen and the first-launch date is recorded. Each test fills an
 * in-memory store, builds the settings over it with makeSettings, then compares the store, the
 * values read and the captured log lines. The store outlives the settings object, so building a
 * second one over it plays the next start of the program. Log captures are created before the
 * settings, because the migrations log while the object is being built.
 */
#include "settings/AppSettings.h"

#include "SettingsFixture.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>

using namespace mb;
using mb::test::kGiB;
using mb::test::makeSettings;

namespace {

const QString kTurbo = QStringLiteral("openai_whisper-large-v3_turbo");
const QString kMedium = QStringLiteral("mlx-community/Qwen3.5-4B-MLX-4bit");
const QString kLarge = QStringLiteral("mlx-community/Qwen3.5-9B-MLX-4bit");
const QString kSmall = QStringLiteral("mlx-community/Qwen3.5-2B-4bit");

// The two values every first start stores: the language model (unless one is stored) and the
// first-launch date.
QJsonObject withStartValues(QJsonObject store) {
    // kLarge is the choice for a new installation with plenty of memory, which is what
    // makeSettings stands for unless a test passes another size.
    if (!store.contains("activeLLMModel")) store.insert("activeLLMModel", kLarge);
    // The date comes from the fixed test clock, which lets whole stores be compared for equality.
    if (!store.contains("reviewPromptFirstLaunchDate"))
        store.insert("reviewPromptFirstLaunchDate", test::fixedNow().toString(Qt::ISODateWithMs));
    return store;
}

std::string json(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(); }

// One store before and after a start. The log text is matched as a part of the line, so a case may
// give just its beginning.
struct MigrationCase {
    const char* name;
    QJsonObject before;
    QJsonObject after;  // the whole store after the first start (start values added)
    const char* logged; // the migration's log line, or nullptr when it has nothing to do
};

// Points that are easy to break: llmEnabled is removed in every case, but "raw" is written only if
// it was false and no mode is stored. An unknown language model becomes kMedium, not the kLarge of
// an empty store. sttEngineType is removed only when no override stands beside it. A first-launch
// date that cannot be read is replaced by the current time, so its expected store is empty before
// the start values are added.
QList<MigrationCase> migrationCases() {
    return {
        {"fresh store", {}, {}, nullptr},
        {"retired Whisper family model",
         {{"activeWhisperModel", "mlx-community/whisper-large-v3-mlx"}},
         {{"activeWhisperModel", kTurbo}},
         "Migrated Whisper model: mlx-community/whisper-large-v3-mlx → openai_whisper-large-v3_turbo"},
        {"plain large-v3", {{"activeWhisperModel", "openai_whisper-large-v3"}}, {{"activeWhisperModel", kTurbo}},
         "Migrated Whisper model"},
        {"current turbo model", {{"activeWhisperModel", kTurbo}}, {{"activeWhisperModel", kTurbo}}, nullptr},
        {"retired language model",
         {{"activeLLMModel", "mlx-community/Qwen3-1.7B-4bit"}},
         {{"activeLLMModel", kMedium}},
         "Migrated LLM model"},
        {"unknown language model",
         {{"activeLLMModel", "someone/else-7B"}},
         {{"activeLLMModel", kMedium}},
         "Unknown LLM model someone/else-7B — falling back to mlx-community/Qwen3.5-4B-MLX-4bit"},
        {"translation model is a known model",
         {{"activeLLMModel", "mlx-community/translategemma-4b-it-4bit"}},
         {{"activeLLMModel", "mlx-community/translategemma-4b-it-4bit"}},
         nullptr},
        {"llmEnabled false without a mode", {{"llmEnabled", false}}, {{"llmMode", "raw"}},
         "Migrated llmEnabled=false → raw mode"},
        {"llmEnabled false keeps a stored mode",
         {{"llmEnabled", false}, {"llmMode", "cleanup"}},
         {{"llmMode", "cleanup"}},
         nullptr},
        {"llmEnabled true is only removed", {{"llmEnabled", true}}, {}, nullptr},
        {"automatic speech language", {{"inputLanguage", "auto"}}, {{"inputLanguage", "de"}},
         "Migrated inputLanguage from auto → de"},
        {"legacy engine type without an override",
         {{"sttEngineType", "whisperKit"}},
         {},
         "Cleared legacy sttEngineType 'whisperKit' — auto-selection enabled"},
        {"legacy engine type beside an override",
         {{"sttEngineType", "whisperKit"}, {"sttEngineOverride", "parakeet"}},
         {{"sttEngineType", "whisperKit"}, {"sttEngineOverride", "parakeet"}},
         nullptr},
        {"unknown override stays stored", {{"sttEngineOverride", "fluid"}}, {{"sttEngineOverride", "fluid"}}, nullptr},
        {"retired voice-activity keys", {{"vadSilenceThreshold", 0.02}, {"vadAutoCalibration", true}}, {}, nullptr},
        {"a first-launch date that is no date",
         {{"reviewPromptFirstLaunchDate", "yesterday"}},
         {},
         nullptr},
    };
}

// Settings lines of the start-up migrations (the category also carries unrelated errors).
QStringList migrationLines(const test::LogCapture& capture) {
    QStringList out;
    // Migrations report at info level; refusals and type errors in the same category would
    // otherwise spoil the count of lines.
    for (const LogEntry& e : capture.entries(QStringLiteral("settings")))
        if (e.level == LogLevel::info) out << e.message;
    return out;
}

}  // namespace

TEST(AppSettingsMigrations, EachRunsOnceAndASecondStartChangesNothing) {
    for (const MigrationCase& c : migrationCases()) {
        SCOPED_TRACE(c.name);
        InMemoryUserDefaults store(c.before);
        {
            // The inner block ends the first settings object and its capture before the second
            // start, so neither can add to what is checked there.
            test::LogCapture capture;
            auto s = makeSettings(store);
            EXPECT_EQ(store.values(), withStartValues(c.after)) << json(store.values());
            const QStringList lines = migrationLines(capture);
            if (c.logged) {
                // Has to be an ASSERT, since first() below needs a line to exist.
                ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
                EXPECT_TRUE(lines.first().contains(QString::fromUtf8(c.logged))) << lines.first().toStdString();
            } else {
                EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
            }
        }
        // The second start is compared with what the first really left, so this part tests
        // repetition alone, even if the first comparison failed.
        const QJsonObject afterFirst = store.values();
        test::LogCapture capture;
        auto second = makeSettings(store);
        EXPECT_EQ(store.values(), afterFirst) << "second start wrote " << json(store.values());
        EXPECT_TRUE(migrationLines(capture).isEmpty());
    }
}

TEST(AppSettingsMigrations, AModelNameThatCouldLeaveTheModelsFolderIsRefusedAndLogged) {
    struct Case {
        const char* stored;
        bool refused;
    };
    // A name may be a single part or owner/name. Refused are further parts, a leading slash, a
    // missing part, and "." or ".." as a part.
    const Case cases[] = {
        {"../../../../outside", true}, {"a/b/c", true}, {"/abs", true},  {".", true},
        {"", true},                    {"a/../b", true}, {"owner/", true}, {"openai_whisper-small", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        const QString name = QString::fromUtf8(c.stored);
        // The same name goes under both model keys, so one start exercises both checks.
        InMemoryUserDefaults store(QJsonObject{{"activeWhisperModel", name}, {"activeLLMModel", name}});
        test::LogCapture capture;
        auto s = makeSettings(store);
        EXPECT_EQ(s->activeWhisperModel(), c.refused ? kTurbo : name);
        // Nothing is asserted about the language model for the accepted name: it is well formed,
        // but that does not make it a known language model.
        if (c.refused) {
            EXPECT_EQ(s->activeLLMModel(), kLarge);  // the default of a new installation
        }
        QStringList refusals;
        for (const LogEntry& e : capture.entries(QStringLiteral("settings")))
            if (e.message.contains(QStringLiteral("is no safe model name"))) refusals << e.message;
        // One line for each of the two keys, and none for an accepted name.
        EXPECT_EQ(refusals.size(), c.refused ? 2 : 0) << refusals.join('\n').toStdString();
        // The isEmpty test is needed because EXPECT_EQ above lets the test go on after a failure.
        // The Whisper key is expected to be reported first.
        if (c.refused && !refusals.isEmpty()) {
            // The two-argument form of arg fills both places in one pass, so a percent sign in the
            // stored name cannot be taken for a placeholder.
            EXPECT_EQ(refusals.first(), QStringLiteral("Stored activeWhisperModel \"%1\" is no safe model name — using %2")
                                            .arg(name, kTurbo));
        }
    }
}

// Reads through the settings object, to show that it holds the converted values from the first
// start on and not only after a restart. No mode is stored here, so llmMode gives its default.
TEST(AppSettingsMigrations, MigratedValuesAreTheValuesInMemory) {
    InMemoryUserDefaults store(QJsonObject{{"activeWhisperModel", "openai_whisper-large-v3"}, {"inputLanguage", "auto"}});
    auto s = makeSettings(store);
    EXPECT_EQ(s->activeWhisperModel(), kTurbo);
    EXPECT_EQ(s->inputLanguage(), QStringLiteral("de"));
    EXPECT_EQ(s->llmMode(), LLMMode::raw);
}

TEST(AppSettingsMigrations, DefaultModelsFollowMemoryAndOnboarding) {
    struct Case {
        quint64 memory;
        bool onboarded;
        const char* whisper;
        QString llm;
    };
    // The limit is 8 GiB inclusive: exactly 8 GiB gets the small Whisper model, one byte more the
    // turbo one. For the language model, completed onboarding moves the choice one size down:
    // kLarge becomes kMedium at 16 GiB, and kMedium becomes kSmall at 8 GiB. The Whisper choice
    // depends on memory alone.
    const Case cases[] = {
        {16 * kGiB, false, "openai_whisper-large-v3_turbo", kLarge},
        {8 * kGiB, false, "openai_whisper-small", kMedium},
        {8 * kGiB + 1, false, "openai_whisper-large-v3_turbo", kLarge},
        {8 * kGiB, true, "openai_whisper-small", kSmall},
        {16 * kGiB, true, "openai_whisper-large-v3_turbo", kMedium},
        {0, false, "openai_whisper-small", kMedium},  // memory unknown: the lighter choice
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.memory << " bytes, onboarded " << c.onboarded);
        InMemoryUserDefaults store;
        // Must be stored before makeSettings, because the language model is chosen during
        // construction.
        if (c.onboarded) store.setBool("onboardingCompleted", true);
        auto s = makeSettings(store, {}, c.memory);
        EXPECT_EQ(s->activeWhisperModel(), QString::fromLatin1(c.whisper));
        // As nothing is stored, a later start can choose again, for instance after the memory has
        // changed.
        EXPECT_FALSE(store.contains("activeWhisperModel"));  // the Whisper default is not stored
        EXPECT_EQ(s->activeLLMModel(), c.llm);
        EXPECT_EQ(store.stringValue("activeLLMModel"), c.llm);  // the language model is, at once
    }
}

TEST(AppSettingsMigrations, ResetOnboardingArgumentClearsTheFlagAtEveryLaunchThatCarriesIt) {
    InMemoryUserDefaults store(QJsonObject{{"onboardingCompleted", true}});
    // The first entry is the program name, as in a real argument list.
    const QStringList withArgument{QStringLiteral("murmurbridge"), QStringLiteral("-resetOnboarding")};
    {
        test::LogCapture capture;
        auto s = makeSettings(store, withArgument);
        EXPECT_FALSE(s->onboardingCompleted());
        EXPECT_EQ(store.boolValue("onboardingCompleted"), false);
        EXPECT_TRUE(capture.contains(QStringLiteral("Onboarding reset via -resetOnboarding launch argument")));
    }
    // Shows that the reset leaves no "already done" mark: the flag is set again, and the next
    // start with the argument clears it again.
    store.setBool("onboardingCompleted", true);  // onboarding finished again
    EXPECT_FALSE(makeSettings(store, withArgument)->onboardingCompleted());

    store.setBool("onboardingCompleted", true);
    // The argument has to match as a whole. Two dashes or a longer word starting the same way
    // leave the flag set, as does an empty list.
    for (const QStringList& args : {QStringList{}, QStringList{"murmurbridge", "--resetOnboarding"},
                                    QStringList{"murmurbridge", "-resetOnboardingNow"}}) {
        auto s = makeSettings(store, args);
        EXPECT_TRUE(s->onboardingCompleted()) << args.join(' ').toStdString();
    }
}

TEST(AppSettingsMigrations, FirstLaunchDateIsStoredOnceAndThenKept) {
    // Differs from the fixed test clock, so overwriting the stored date with the current time
    // would show.
    const QDateTime earlier = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    InMemoryUserDefaults store;
    store.setDate("reviewPromptFirstLaunchDate", earlier);
    auto s = makeSettings(store);
    EXPECT_EQ(s->reviewPromptFirstLaunchDate(), earlier);
}

// A value of another type than its key's is not the user's choice and not absent either: the
// setting reads as its default, the store keeps the value, and one error line says so however
// often it is read. The language model then counts as not chosen, so no model is loaded (and
// downloaded) that nobody picked.
TEST(AppSettingsMigrations, AValueOfAnotherTypeKeepsItsDefaultAndIsLoggedOnce) {
    // No conversion between types is attempted: the text "3" does not become a timeout of 3 but
    // reads as 2.0, and the number 0 does not count as false, so diarizationEnabled stays true.
    // The read functions let properties of different types share one loop by returning JSON
    // values.
    const struct {
        const char* key;
        QJsonValue stored;
        std::function<QJsonValue(AppSettings&)> read;
        QJsonValue expected;
    } cases[] = {
        {"activeLLMModel", 42, [](AppSettings& s) { return QJsonValue(s.activeLLMModel()); }, ""},
        {"activeLLMModel", QJsonArray{kSmall}, [](AppSettings& s) { return QJsonValue(s.activeLLMModel()); }, ""},
        {"activeLLMModel", QJsonObject{}, [](AppSettings& s) { return QJsonValue(s.activeLLMModel()); }, ""},
        {"hotkeyToggleMode", "yes", [](AppSettings& s) { return QJsonValue(s.hotkeyToggleMode()); }, false},
        {"vadSilenceTimeout", "3", [](AppSettings& s) { return QJsonValue(s.vadSilenceTimeout()); }, 2.0},
        {"diarizationEnabled", 0, [](AppSettings& s) { return QJsonValue(s.diarizationEnabled()); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << " = " << json(QJsonObject{{"v", c.stored}}));
        InMemoryUserDefaults store(QJsonObject{{c.key, c.stored}, {"llmMode", "cleanup"}});
        test::LogCapture capture;
        auto s = makeSettings(store);
        EXPECT_EQ(c.read(*s), c.expected);
        // The second read is there for the log: a message written on each read would make the
        // count below exceed one.
        EXPECT_EQ(c.read(*s), c.expected);
        EXPECT_EQ(store.value(QString::fromLatin1(c.key)), c.stored);  // untouched
        QStringList lines;
        // Also collects the message for unknown models. If the migration treated 42 like an
        // unknown name, a second line would appear, and the model would be replaced by kMedium.
        for (const LogEntry& e : capture.entries(QStringLiteral("settings")))
            if (e.message.contains(QStringLiteral("holds a value of another type")) || e.message.contains("Unknown LLM model"))
                lines << e.message;
        ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Stored %1 holds a value of another type").arg(c.key)))
            << lines[0].toStdString();
    }
}
