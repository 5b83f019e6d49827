#include "cleanup/TranscriptArtifactFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace mb {
namespace {

namespace F = TranscriptArtifactFilter;

QString u8(const char* s) { return QString::fromUtf8(s); }

TEST(TranscriptArtifactFilter, ArtifactsAndNearMisses) {
    struct Case {
        const char* text;
        bool artifact;
    };
    const Case cases[] = {
        // nothing said
        {"", true},
        {"   \n\t ", true},
        // stock phrases, after trimming and lower-casing
        {"  Thank you.  ", true},
        {"Thank you", true},
        {"thank you so much", true},
        {"Thanks for watching!", true},
        {"ご視聴ありがとうございました。", true},
        {"Altyazı M.K.", true},
        {"Subtitles by the Amara.org community", true},
        // tags only
        {"(crowd cheering)", true},
        {"[music] (applause)", true},
        {"[BLANK_AUDIO]", true},
        // the five patterns
        {"Vielen Dank, vielen Dank!", true},
        {"vielen vielen dank", true},
        {"bye bye", true},
        {"Okay. Okay.", true},
        {"many thanks!", true},
        {"Herzlichen Dank.", true},
        {"merci gracias", true},
        {"Subtitles by somebody", true},
        {"Sous-titres par quelqu'un.", true},
        {"Untertitel", true},
        // speech
        {"[Music] hello there", false},
        {"okay okay okay", false},
        {"thanks for the help", false},
        {"merci beaucoup", false},
        {"Thank you for the report, I will read it tonight.", false},
        {"you know what I mean", false},
        {"Altyazı", false},
    };
    for (const Case& c : cases) EXPECT_EQ(F::isArtifact(u8(c.text)), c.artifact) << c.text;
}

TEST(TranscriptArtifactFilter, BracketedTagsOnly) {
    struct Case {
        const char* text;
        bool onlyTags;
    };
    const Case cases[] = {
        {"[a] text [b]", false}, {"[unclosed", false}, {"(a)\n(b)", true},
        {"[a\nb]", false},       {"  [Music]  ", true}, {"[Music]", true},
        {"", true},              {"(laughs) ok", false},
    };
    for (const Case& c : cases) EXPECT_EQ(F::isOnlyBracketedTags(u8(c.text)), c.onlyTags) << c.text;
}

TEST(TranscriptArtifactFilter, TrailingOutroSentence) {
    struct Case {
        const char* text;
        std::optional<const char*> language;
        const char* expected;
    };
    const Case cases[] = {
        {"Das war's. Thanks for watching!", "de", "Das war's."},
        {"Das war's. Thanks for watching!", "en", "Das war's. Thanks for watching!"},
        {"Das war's. Thanks for watching!", "EN-us", "Das war's. Thanks for watching!"},
        {"Das war's. Thanks for watching!", std::nullopt, "Das war's. Thanks for watching!"},
        {"Thank you for watching.", "de", "Thank you for watching."},
        {"Gut. Thankfully!", "de", "Gut."},
        {"Hallo!?", "de", "Hallo!?"},
        {"  Eins. Zwei.  ", "de", "  Eins. Zwei.  "},  // unchanged texts keep their blanks
        {"Eins!  thanks for listening  ", "fr", "Eins!"},
    };
    for (const Case& c : cases) {
        const std::optional<QString> language = c.language ? std::optional(u8(*c.language)) : std::nullopt;
        EXPECT_EQ(F::dropTrailingOutroSentence(u8(c.text), language), u8(c.expected)) << c.text;
    }
}

std::vector<TranscribedSegment> segments(std::initializer_list<const char*> texts) {
    std::vector<TranscribedSegment> out;
    float t = 0;
    for (const char* text : texts) {
        out.push_back({t, t + 1, u8(text), std::nullopt, std::nullopt});
        t += 1;
    }
    return out;
}

TEST(TranscriptArtifactFilter, TrailingOutroSegment) {
    struct Case {
        std::vector<TranscribedSegment> input;
        size_t kept;
    };
    const Case cases[] = {
        {segments({"Hallo zusammen", "Продолжение следует..."}), 1},
        {segments({"ご視聴ありがとうございました"}), 1},
        {segments({"   ", "ご視聴ありがとうございました。"}), 2},
        {segments({"Merhaba", "Altyazı M.K."}), 1},
        // An upper-case I lower-cases to a dotted i, which is not the stored credit.
        {segments({"Merhaba", "ALTYAZI M.K."}), 2},
        {segments({"Hallo", "wie geht's?"}), 2},
        {segments({}), 0},
    };
    for (const Case& c : cases) {
        const auto out = F::dropTrailingOutroSegment(c.input);
        ASSERT_EQ(out.size(), c.kept) << (c.input.empty() ? QString() : c.input.back().text).toStdString();
        EXPECT_TRUE(std::equal(out.begin(), out.end(), c.input.begin()));
    }
}

std::vector<float> signal(std::initializer_list<std::pair<double, float>> parts, int rate = 16000) {
    std::vector<float> out;
    for (auto [seconds, level] : parts) out.insert(out.end(), size_t(seconds * rate), level);
    return out;
}

TEST(TranscriptArtifactFilter, TrailingSilenceTrim) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        int rate;
        float ceiling;
        size_t expectedSize;
    };
    const std::vector<float> toneThenSilence = signal({{3, 0.1f}, {2, 0.f}});
    const std::vector<float> shortToneLongSilence = signal({{1, 0.1f}, {20, 0.f}});
    const std::vector<float> loudEnd = signal({{2, 0.f}, {1, 0.1f}});
    const std::vector<float> tiny(319, 0.f);
    // Quiet speech at 0.003 ends in silence: the 0.005 floor would call all of it
    // silence, but the ceiling of 0.001 keeps the speech.
    const std::vector<float> quiet = signal({{3, 0.003f}, {2, 0.f}});
    const Case cases[] = {
        {"3 s tone, 2 s silence: 0.2 s of the silence stays", toneThenSilence, 16000, 1.0f, 51200},
        {"at most 8 s are trimmed", shortToneLongSilence, 16000, 1.0f, shortToneLongSilence.size() - 128000},
        {"a loud last window stays", loudEnd, 16000, 1.0f, loudEnd.size()},
        {"shorter than one window", tiny, 16000, 1.0f, tiny.size()},
        {"no sample rate", toneThenSilence, 0, 1.0f, toneThenSilence.size()},
        {"the ceiling caps the threshold", quiet, 16000, 0.001f, 51200},
        {"without the ceiling quiet speech counts as silence", quiet, 16000, 1.0f, 3200},
    };
    for (const Case& c : cases) {
        const std::vector<float> out = F::trimTrailingSilence(c.samples, c.rate, c.ceiling, 0.2, 8.0, 0.2f);
        EXPECT_EQ(out.size(), c.expectedSize) << c.name;
        EXPECT_TRUE(std::equal(out.begin(), out.end(), c.samples.begin())) << c.name;
    }
    EXPECT_TRUE(F::trimTrailingSilence({}, 16000, 1.0f, 0.2, 8.0, 0.2f).empty());
}

TEST(TranscriptArtifactFilter, OverlappingSegments) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<TranscribedSegment> input{
        {4.89f, 5.5f, u8("early"), std::nullopt, std::nullopt},
        {4.9f, 5.5f, u8("at the cut"), std::nullopt, std::nullopt},
        {nan, 6.f, u8("no start"), std::nullopt, std::nullopt},
        {6.f, 7.f, u8("later"), std::nullopt, std::nullopt},
    };
    const auto out = F::dropOverlappingSegments(input, 5.0f);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].text, u8("at the cut"));
    EXPECT_EQ(out[1].text, u8("later"));

    const auto fromZero = F::dropOverlappingSegments({{-0.1f, 0.5f, u8("a"), std::nullopt, std::nullopt}}, 0.f);
    EXPECT_EQ(fromZero.size(), 1u);
}

}  // namespace
}  // namespace mb
