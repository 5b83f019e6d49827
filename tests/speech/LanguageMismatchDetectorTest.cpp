#include "speech/LanguageMismatchDetector.h"

#include <gtest/gtest.h>

namespace mb {
namespace {

namespace D = LanguageMismatchDetector;

// A recogniser that answers fixed hypotheses and counts its runs.
struct FixedRecognizer {
    LanguageHypotheses answer;
    std::shared_ptr<int> runs = std::make_shared<int>(0);

    D::Recognizer recognizer() const {
        return [answer = answer, runs = runs](const QString&, int maximum) {
            ++*runs;
            EXPECT_EQ(maximum, 5);
            return answer;
        };
    }
};

// Plain letters of the given length (the recogniser is faked, so the words do not matter).
QString textOf(int characters) { return QString(characters, u'a'); }

TEST(LanguageMismatchDetector, NormalisedCodes) {
    const std::pair<const char*, const char*> cases[] = {
        {"de-AT", "de"}, {"PT_br", "pt"}, {"", ""}, {"zh-Hans", "zh"}, {"_en", "en"}, {"--", "--"}, {"AUTO-XX", "auto"},
    };
    for (auto [code, normalized] : cases)
        EXPECT_EQ(D::normalizedCode(QString::fromLatin1(code)), QString::fromLatin1(normalized)) << code;
    EXPECT_EQ(D::equivalentCodes(QStringLiteral("no")),
              (QSet<QString>{"no", "nb", "nn", "sv", "da"}));
    EXPECT_EQ(D::equivalentCodes(QStringLiteral("de")), (QSet<QString>{"de"}));
}

TEST(LanguageMismatchDetector, NoFixedLanguageSwitchesTheCheckOff) {
    FixedRecognizer english{{{"en", 0.99}}};
    const QString text = textOf(200);
    for (std::optional<QString> expected :
         {std::optional<QString>(), std::optional<QString>(""), std::optional<QString>("  "),
          std::optional<QString>("auto"), std::optional<QString>("AUTO"), std::optional<QString>("auto-XX")}) {
        EXPECT_EQ(D::mismatchedLanguage(text, expected, english.recognizer()), std::nullopt);
        EXPECT_EQ(D::checkDictation(text, {}, expected, english.recognizer()), std::nullopt);
        MeetingSummary summary;
        summary.summary = QStringLiteral("notes");
        EXPECT_EQ(D::checkSession(summary, text, expected, english.recognizer()), summary);
    }
    EXPECT_EQ(*english.runs, 0);
}

TEST(LanguageMismatchDetector, TextRuleThresholds) {
    struct Case {
        const char* name;
        const char* expected;
        int length;
        LanguageHypotheses hypotheses;
        std::optional<QString> mismatch;
    };
    const Case cases[] = {
        {"twice the expected share", "de", 200, {{"en", 0.62}, {"de", 0.30}}, "en"},
        {"less than twice", "de", 200, {{"en", 0.58}, {"de", 0.30}}, std::nullopt},
        {"below the minimum confidence", "de", 200, {{"en", 0.50}}, std::nullopt},
        {"at the minimum confidence", "de", 200, {{"en", 0.55}}, "en"},
        {"79 characters", "de", 79, {{"en", 0.99}}, std::nullopt},
        {"80 characters", "de", 80, {{"en", 0.99}}, "en"},
        {"Swedish counts as Norwegian", "no", 200, {{"sv", 0.9}}, std::nullopt},
        {"only \"no\" has equivalents, not \"nb\"", "nb-NO", 200, {{"da", 0.9}}, "da"},
        {"equivalents add up", "no", 200, {{"en", 0.6}, {"nb", 0.2}, {"da", 0.15}}, std::nullopt},
        {"the region part is dropped", "en-GB", 200, {{"en-US", 0.9}}, std::nullopt},
        {"a detected region part is dropped", "de", 200, {{"pt-BR", 0.9}}, "pt"},
        {"no hypothesis", "de", 200, {}, std::nullopt},
        {"strict: 119 characters", "et", 119, {{"en", 0.995}}, std::nullopt},
        {"strict: 120 characters", "et", 120, {{"en", 0.995}}, "en"},
        {"strict: below 0.99", "lv", 200, {{"en", 0.98}}, std::nullopt},
        {"strict: Finnish is not reported", "et", 200, {{"fi", 0.995}}, std::nullopt},
        {"strict: the expected language", "sl", 200, {{"sl", 0.999}}, std::nullopt},
    };
    for (const Case& c : cases) {
        FixedRecognizer r{c.hypotheses};
        EXPECT_EQ(D::mismatchedLanguage(textOf(c.length), QString::fromLatin1(c.expected), r.recognizer()), c.mismatch)
            << c.name;
        EXPECT_LE(*r.runs, 1) << c.name;
    }
}

TEST(LanguageMismatchDetector, TopHypothesisTakesTheFirstOfATie) {
    EXPECT_EQ(D::topHypothesis({}), std::nullopt);
    const auto best = D::topHypothesis({{"fr", 0.4}, {"de", 0.5}, {"en", 0.5}});
    ASSERT_TRUE(best);
    EXPECT_EQ(best->language, QStringLiteral("de"));
}

TranscribedSegment segment(const char* language) {
    return {0, 1, QStringLiteral("x"), language ? std::optional(QString::fromLatin1(language)) : std::nullopt,
            std::nullopt};
}

TEST(LanguageMismatchDetector, DictationFallsBackToTheSegmentLanguages) {
    FixedRecognizer silent{{}};
    const QString text = textOf(100);
    const std::vector<TranscribedSegment> frenchMostly{segment("fr"), segment("fr-FR"), segment("es"), segment(nullptr),
                                                       segment("de")};
    EXPECT_EQ(D::checkDictation(text, frenchMostly, QStringLiteral("de"), silent.recognizer()),
              (D::DictationMismatch{"fr", "de"}));
    EXPECT_EQ(D::checkDictation(text, {segment("fr"), segment("fr")}, QStringLiteral("de"), silent.recognizer()),
              std::nullopt);
    // Norwegian equivalents count as the expected language, not as foreign segments.
    EXPECT_EQ(D::checkDictation(text, {segment("sv"), segment("da"), segment("nb")}, QStringLiteral("no"),
                                silent.recognizer()),
              std::nullopt);
    // The length rule comes first: a short text is never checked, segments or not.
    EXPECT_EQ(D::checkDictation(textOf(79), frenchMostly, QStringLiteral("de"), silent.recognizer()), std::nullopt);
    // The text rule wins over the segments and runs the recogniser once.
    FixedRecognizer english{{{"en", 0.9}}};
    EXPECT_EQ(D::checkDictation(text, frenchMostly, QStringLiteral("de-AT"), english.recognizer()),
              (D::DictationMismatch{"en", "de"}));
    EXPECT_EQ(*english.runs, 1);
}

TEST(LanguageMismatchDetector, DominantSegmentLanguageTieGoesToTheFirstHeard) {
    using L = std::vector<std::optional<QString>>;
    EXPECT_EQ(D::dominantSegmentLanguage(L{"es", "fr", "fr", "es"}, "de"), QStringLiteral("es"));
    EXPECT_EQ(D::dominantSegmentLanguage(L{"de", "de", "de", "fr"}, "de"), std::nullopt);
    EXPECT_EQ(D::dominantSegmentLanguage(L{"it", std::nullopt, "it", "it"}, "de"), QStringLiteral("it"));
}

TEST(LanguageMismatchDetector, SessionNotesGetTheWarningOnce) {
    FixedRecognizer english{{{"en", 0.95}}};
    const QString transcript = textOf(300);
    const QString warning = D::warningText("en", "de");

    const MeetingSummary fresh = D::checkSession({}, transcript, QStringLiteral("de"), english.recognizer());
    EXPECT_EQ(fresh.detectedLanguage, QStringLiteral("en"));
    EXPECT_EQ(fresh.expectedLanguage, QStringLiteral("de"));
    EXPECT_EQ(fresh.failureReason, warning);

    MeetingSummary degraded;
    degraded.failureReason = QStringLiteral("  The model gave nothing.\n");
    EXPECT_EQ(D::checkSession(degraded, transcript, QStringLiteral("de"), english.recognizer()).failureReason,
              QStringLiteral("The model gave nothing. ") + warning);

    MeetingSummary warned;
    warned.failureReason = QStringLiteral("Earlier. ") + warning + QStringLiteral("  ");
    EXPECT_EQ(D::checkSession(warned, transcript, QStringLiteral("de"), english.recognizer()).failureReason,
              QStringLiteral("Earlier. ") + warning);

    MeetingSummary blank;
    blank.failureReason = QStringLiteral(" \n ");
    EXPECT_EQ(D::checkSession(blank, transcript, QStringLiteral("de"), english.recognizer()).failureReason, warning);
}

TEST(LanguageMismatchDetector, NamesAndWarningInTheUsersLocale) {
    EXPECT_EQ(D::displayName(QStringLiteral("pt_BR"), QStringLiteral("en_US")), QStringLiteral("Portuguese"));
    EXPECT_EQ(D::displayName(QStringLiteral("xx"), QStringLiteral("en_US")), QStringLiteral("XX"));
    EXPECT_EQ(D::warningText(QStringLiteral("en"), QStringLiteral("de-AT"), QStringLiteral("en_US")),
              QString::fromUtf8("Detected language: English — Speech is set to German. The transcript and everything "
                                "built from it may be wrong."));
    EXPECT_EQ(D::warningText(QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("de_DE")),
              QString::fromUtf8("Detected language: Englisch — Speech is set to Deutsch. The transcript and "
                                "everything built from it may be wrong."));
}

// The desktop's real recogniser over dictations in several languages.
TEST(LanguageMismatchDetector, RealTextsInSeveralLanguages) {
    struct Case {
        const char* text;
        const char* expected;
        std::optional<QString> mismatch;
    };
    const Case cases[] = {
        {"I think we should move the meeting to Thursday afternoon, because half of the team is travelling on "
         "Wednesday and would miss the whole discussion.",
         "de", "en"},
        {"Ich glaube, wir sollten das Treffen auf Donnerstagnachmittag verschieben, weil die Hälfte des Teams am "
         "Mittwoch unterwegs ist.",
         "de", std::nullopt},
        {"Je pense que nous devrions déplacer la réunion à jeudi après-midi, parce que la moitié de l'équipe "
         "voyage mercredi.",
         "es", "fr"},
        {"Jeg synes vi burde flytte møtet til torsdag ettermiddag, fordi halvparten av teamet er på reise på "
         "onsdag og ville gått glipp av hele diskusjonen.",
         "no", std::nullopt},
        {"Jag tycker att vi borde flytta mötet till torsdag eftermiddag, eftersom halva teamet reser på onsdag och "
         "skulle missa hela diskussionen.",
         "no", std::nullopt},
        {"I think we should move the meeting to Thursday afternoon, because half of the team is travelling on "
         "Wednesday and would miss the whole discussion about the budget.",
         "et", "en"},
        {"Ok, ok.", "de", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(D::mismatchedLanguage(QString::fromUtf8(c.text), QString::fromLatin1(c.expected)), c.mismatch)
            << c.text;

    const auto detected = D::detectTextLanguage(QString::fromUtf8(cases[0].text));
    ASSERT_TRUE(detected);
    EXPECT_EQ(detected->first, QStringLiteral("en"));
    EXPECT_EQ(D::detectTextLanguage(QStringLiteral("too short to judge")), std::nullopt);
}

}  // namespace
}  // namespace mb
