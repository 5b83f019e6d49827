#include "dictation/TranscriptArtifactFilter.h"

#include <gtest/gtest.h>

using namespace mb;

TEST(TranscriptArtifactFilter, RecognisesArtefacts) {
    struct Case { const char* text; bool artefact; };
    const Case cases[] = {
        {"", true},
        {"   ", true},
        {"  Thank you.  ", true},
        {"Thank you", true},
        {"(crowd cheering)", true},
        {"[music] (applause)", true},
        {"Vielen Dank, vielen Dank!", true},
        {"bye bye", true},
        {"Okay. Okay.", true},
        {"many thanks!", true},
        {"Subtitles by somebody", true},
        {"thank you so much", true},
        {"[Music] hello there", false},
        {"okay okay okay", false},
        {"thanks for the help", false},
        {"merci beaucoup", false},
    };
    for (const Case& c : cases) EXPECT_EQ(TranscriptArtifactFilter::isArtifact(QString::fromUtf8(c.text)), c.artefact) << c.text;
}

TEST(TranscriptArtifactFilter, BracketedTagsStayOnOneLine) {
    EXPECT_FALSE(TranscriptArtifactFilter::isOnlyBracketedTags(QStringLiteral("[a] text [b]")));
    EXPECT_FALSE(TranscriptArtifactFilter::isOnlyBracketedTags(QStringLiteral("[unclosed")));
    EXPECT_TRUE(TranscriptArtifactFilter::isOnlyBracketedTags(QStringLiteral("(a)\n(b)")));
    EXPECT_FALSE(TranscriptArtifactFilter::isOnlyBracketedTags(QStringLiteral("[a\nb]")));
}

TEST(TranscriptArtifactFilter, DropsAnOutroSentenceOutsideEnglish) {
    struct Case { const char* text; std::optional<QString> language; const char* out; };
    const Case cases[] = {
        {"Das war's. Thanks for watching!", QStringLiteral("de"), "Das war's."},
        {"Das war's. Thanks for watching!", QStringLiteral("en"), "Das war's. Thanks for watching!"},
        {"Das war's. Thanks for watching!", QStringLiteral("EN-us"), "Das war's. Thanks for watching!"},
        {"Das war's. Thanks for watching!", std::nullopt, "Das war's. Thanks for watching!"},
        {"Thank you for watching.", QStringLiteral("de"), "Thank you for watching."},
        {"Gut. Thankfully!", QStringLiteral("de"), "Gut."},
        {"Hallo!?", QStringLiteral("de"), "Hallo!?"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TranscriptArtifactFilter::dropTrailingOutroSentence(QString::fromUtf8(c.text), c.language),
                  QString::fromUtf8(c.out))
            << c.text;
}
