/*
 * Runs the session notes through the controller with fake language models and checks the summary
 * that comes back: its parsed parts, its language, who served it and what happens without a model.
 * Each test scripts an engine first and then calls run, which passes two texts on. The first text
 * is what the summariser reads; the second is the one whose language is detected and which is
 * returned as it is when no notes can be made.
 */
#include "RecordingControllerFixture.h"

#include "core/CloudAccelerator.h"
#include "llm/LLMError.h"

using namespace mb;
using namespace mb::test;

namespace {

using Step = FakeLLMEngine::Step;

// The parser turns the three headings into three fields: the first becomes the summary, the second
// the list of notes, and "- None" under the last must give an empty list and not an item called
// None.
const QString kNotes =
    QStringLiteral("## PROTOCOL\nThey met.\n\n## NOTES\n- A point was made.\n\n## ACTION ITEMS\n- None");

// The notes run as the session window starts it, over the real summariser and the
// fixture's router.
class SessionSummaryHandOff : public RecordingControllerFixture {
protected:
    // The defaults leave the language unpinned and the prompt empty. The two texts differ, so a
    // test can tell which of them ended up in a request or in the result.
    MeetingSummary run(std::optional<QString> pinned = std::nullopt, QString prompt = {},
                       QString second = QStringLiteral("Transkript")) {
        OutputFormat format;
        format.prompt = prompt;
        return runTask(controller->runSessionSummary(QStringLiteral("erster Text"), second, format, pinned,
                                                     std::nullopt));
    }
};

}  // namespace

TEST_F(SessionSummaryHandOff, TheOnDeviceNotesAreParsedAndServedByThisComputer) {
    // One scripted answer has to do for both requests, the one for the part and the one for the
    // merge.
    onDevice->script({Step::answer(kNotes)});
    const QString prompt = QStringLiteral("Bullet points only\n## PROTOCOL\n## NOTES\n## ACTION ITEMS");
    const MeetingSummary s = run(QStringLiteral("fr"), prompt);
    EXPECT_FALSE(s.degradedToRaw);
    EXPECT_EQ(s.summary, QStringLiteral("They met."));
    EXPECT_EQ(s.notes, QStringList{QStringLiteral("A point was made.")});
    EXPECT_TRUE(s.actionItems.isEmpty());
    EXPECT_EQ(s.servedBy, ServedBy::thisMac());
    EXPECT_FALSE(s.cloudProcessingLabel.has_value());
    EXPECT_FALSE(s.cloudTextAttemptedProvider.has_value());
    EXPECT_EQ(s.notesLanguage, QStringLiteral("fr")) << "the pinned language";
    // The summariser read the first text, wrote in the pinned language under the format's prompt.
    ASSERT_EQ(onDevice->requests().size(), 2u) << "one part and the merge";
    EXPECT_EQ(onDevice->requests()[0].text, QStringLiteral("erster Text"));
    // The pinned language has to be asked for in both steps. The merge also starts with the
    // format's own prompt, and the language instruction comes in addition to it.
    EXPECT_TRUE(onDevice->requests()[0].prompt.contains(QStringLiteral("Write the bullets in French.")));
    EXPECT_TRUE(onDevice->requests()[1].prompt.startsWith(prompt));
    EXPECT_TRUE(onDevice->requests()[1].prompt.contains(QStringLiteral("Write the entire output in French.")));
}

TEST_F(SessionSummaryHandOff, CloudLabelNamesTheProviderThatServedTheNotes) {
    struct Case {
        std::optional<QString> accelerator;  // none: the on-device engine alone
        QString answer;
        std::optional<QString> label;
    };
    // Two provider names are shown under the title of their accelerator, the third under its own
    // name. Local notes get no label, and neither does an empty answer, since then no engine has
    // served the result.
    const Case cases[] = {
        {QStringLiteral("Anthropic"), kNotes,
         textCleanupViaLabel(true, cloudAcceleratorProviderTitle(CloudAccelerator::claudeCode))},
        {QStringLiteral("OpenAI"), kNotes, textCleanupViaLabel(true, cloudAcceleratorProviderTitle(CloudAccelerator::codex))},
        {QStringLiteral("Mistral"), kNotes, textCleanupViaLabel(true, QStringLiteral("Mistral"))},
        {std::nullopt, kNotes, std::nullopt},
        {std::nullopt, QString(), std::nullopt},  // no notes: the transcript, served by nobody
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.accelerator.value_or(QStringLiteral("this computer")).toStdString());
        // A null accelerator leaves the on-device engine to answer, so the script on the next line
        // has to go to whichever engine is in use.
        accelerator = c.accelerator ? FakeLLMEngine::commandLine(*c.accelerator) : nullptr;
        (accelerator ? accelerator : onDevice)->script({Step::answer(c.answer)});
        EXPECT_EQ(run().cloudProcessingLabel, c.label);
    }
}

TEST_F(SessionSummaryHandOff, NotesLanguageIsPinnedDetectedOrExpected) {
    const QString english = QStringLiteral(
        "We agreed to move the release to next Thursday because the translation work is not finished yet, "
        "and Maria will write to the customers about the new date this afternoon.");
    struct Case { const char* name; QString answer; std::optional<QString> pinned; QString text; QString expected; };
    // A pin counts only for notes that were really written. In the raw fallback the result is the
    // transcript itself, so its detected language wins over the pinned "fr". The four letters of
    // "kurz" are too little to detect, which leaves the expected "de".
    const Case cases[] = {
        {"spoken in another language", kNotes, std::nullopt, english, QStringLiteral("en")},
        {"pinned wins", kNotes, QStringLiteral("fr"), english, QStringLiteral("fr")},
        {"raw fallback ignores the pin", QString(), QStringLiteral("fr"), english, QStringLiteral("en")},
        {"short text: the expected language", kNotes, std::nullopt, QStringLiteral("kurz"), QStringLiteral("de")},
    };
    for (const Case& c : cases) {
        onDevice->script({Step::answer(c.answer)});
        EXPECT_EQ(run(c.pinned, {}, c.text).notesLanguage, c.expected) << c.name;
    }
}

TEST_F(SessionSummaryHandOff, WithoutALoadedModelTheTranscriptComesBackWithTheReasonAndAToast) {
    // Has to come before the run, or the toast would be shown with nobody recording it.
    watchToasts();
    onDevice->script({Step::fail(LLMError::notLoaded())});
    const QString noModel = QString::fromUtf8("No local language model loaded — download a model in Settings.");
    const MeetingSummary s = run();
    EXPECT_TRUE(s.degradedToRaw);
    EXPECT_EQ(s.summary, QStringLiteral("Transkript"));
    // The same sentence is used for the failure reason and for the toast, and exactly one toast
    // may appear.
    EXPECT_EQ(s.failureReason, noModel);
    EXPECT_FALSE(s.servedBy.has_value());
    EXPECT_EQ(toasts(), QList<QString>{noModel});
}
