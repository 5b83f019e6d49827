// The transcription card: its content for every status, the error buttons and what they
// call, the translation line, the recording block, the copy button's mark, and the
// language-model progress row.
#include "MenuBarTestSupport.h"

#include "core/OutputFormat.h"
#include "core/TranslateLanguage.h"
#include "menubar/LaunchChecklist.h"
#include "menubar/TranscriptionCard.h"
#include "platform/clipboard/fakes/InMemoryPasteboard.h"
#include "ui/FilledButton.h"

#include <QLabel>
#include <QScrollArea>
#include <QTest>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

using C = TranscriptionCard::Content;

// Starts from the built-in format at index 2, which translates, and sets its target language. With
// nullopt the format's own target applies, English in the tests below. A new order of the built-in
// formats would break this, as it would the use of index 1 further down.
OutputFormat translateFormat(std::optional<QString> target) {
    OutputFormat f = OutputFormat::builtIns()[2];
    f.outputLanguageOverride = std::move(target);
    return f;
}

// The texts a user would see. isVisibleTo asks whether a label would show if w were shown, so a
// card can be checked without being put on the screen. Hidden and empty labels are left out.
QStringList labelTexts(const QWidget& w) {
    QStringList out;
    for (const QLabel* l : w.findChildren<QLabel*>())
        if (l->isVisibleTo(&w) && !l->text().isEmpty()) out << l->text();
    return out;
}

// Swaps the function that supplies the active format and puts the old one back at the end of the
// scope, also when an ASSERT leaves the test early. The function is shared by all cards, so
// without this the format would leak into later tests. The old one is saved by the member
// initializer, which runs before the constructor's body replaces it.
struct FormatScope {
    std::function<OutputFormat()> saved = TranscriptionCard::activeFormat();
    explicit FormatScope(OutputFormat f) { TranscriptionCard::activeFormat() = [f] { return f; }; }
    ~FormatScope() { TranscriptionCard::activeFormat() = saved; }
};

}  // namespace

TEST(TranscriptionCard, ContentAndErrorButtonsFollowTheStatus) {
    MenuWorld world;
    const QString modelFailure = QStringLiteral("Speech model failed to load");
    const QString hotkeyError = QStringLiteral("Hotkey needs Accessibility access");
    // Both messages stay set for the whole table. Which buttons an error gets depends on whether
    // the status text equals one of them, so "Something else" falls back to Retry alone.
    world.status.setModelLoadFailureMessage(modelFailure);
    world.status.setHotkeyErrorMessage(hotkeyError);
    // A status and last result with the content they must give. The flags stand for retry,
    // reloadModels and openSettings in that order. They are compared for the error rows alone.
    struct Row {
        AppStatus status;
        QString last;
        C content;
        TranscriptionCard::ErrorButtons buttons;
    };
    const Row rows[] = {
        {AppStatus::launching(QStringLiteral("whatever it says")), {}, C::checklist, {true, false, false}},
        {AppStatus::ready(), {}, C::empty, {true, false, false}},
        {AppStatus::ready(), QStringLiteral("hello"), C::result, {true, false, false}},
        {AppStatus::recording(), {}, C::recording, {true, false, false}},
        {AppStatus::processing(), {}, C::processing, {true, false, false}},
        {AppStatus::error(modelFailure), {}, C::error, {false, true, false}},
        {AppStatus::error(hotkeyError), {}, C::error, {true, false, true}},
        {AppStatus::error(QStringLiteral("Something else")), {}, C::error, {true, false, false}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.status.text().toStdString());
        world.status.setStatus(r.status);
        world.status.setLastTranscription(r.last);
        EXPECT_EQ(TranscriptionCard::contentFor(world.status), r.content);
        if (r.content == C::error) {
            EXPECT_EQ(TranscriptionCard::errorButtons(world.status), r.buttons);
        }
        // Built anew for each row, after status and last result are set. The static functions and
        // the finished widget are checked against the same row, so they cannot drift apart.
        TranscriptionCard card(world.status, world.settings, {});
        EXPECT_EQ(card.content(), r.content);
        EXPECT_EQ(!card.findChildren<LaunchChecklist*>().isEmpty(), r.content == C::checklist);
        if (r.content == C::empty) {
            EXPECT_TRUE(labelTexts(card).contains(QStringLiteral("No transcription yet")));
            EXPECT_TRUE(card.findChildren<CopyButton*>().isEmpty());
        }
        if (r.content == C::error) {
            EXPECT_TRUE(labelTexts(card).contains(r.status.text()));  // shown unchanged
            // Buttons are identified by object name, and the list is compared in order: Retry must
            // come before openSettings.
            QStringList titles;
            for (const FilledButton* b : card.findChildren<FilledButton*>()) titles << b->objectName();
            QStringList expected;
            if (r.buttons.retry) expected << QStringLiteral("retry");
            if (r.buttons.reloadModels) expected << QStringLiteral("reloadModels");
            if (r.buttons.openSettings) expected << QStringLiteral("openSettings");
            EXPECT_EQ(titles, expected);
        }
    }
}

TEST(TranscriptionCard, ErrorButtonsCallTheControllerAndNothingWithoutIt) {
    MenuWorld world;
    world.status.setModelLoadFailureMessage(QStringLiteral("load failed"));
    world.status.setHotkeyErrorMessage(QStringLiteral("hotkey failed"));
    int retries = 0, reloads = 0, opened = 0;
    // Given in the order retry, reload models, open settings. The counters are captured by
    // reference, so they must outlive the cards.
    TranscriptionCard::Actions actions{[&] { ++retries; }, [&] { ++reloads; }, [&] { ++opened; }};
    // Finds a button by object name and clicks it. A missing button fails here and ends just this
    // call, so the final count shows the missing press as well.
    const auto press = [](QWidget& card, const char* name) {
        auto* b = card.findChild<FilledButton*>(QLatin1String(name));
        ASSERT_NE(b, nullptr) << name;
        QTest::mouseClick(b, Qt::LeftButton);
    };
    // The text equals the load failure set above, which is what brings up the reloadModels button.
    // The hotkey text below does the same for openSettings.
    world.status.setStatus(AppStatus::error(QStringLiteral("load failed")));
    {
        TranscriptionCard card(world.status, world.settings, actions);
        press(card, "reloadModels");
    }
    world.status.setStatus(AppStatus::error(QStringLiteral("hotkey failed")));
    {
        TranscriptionCard card(world.status, world.settings, actions);
        press(card, "retry");
        press(card, "openSettings");
    }
    // Exactly one call each, so no button also sets off another one's action.
    EXPECT_EQ(std::tuple(retries, reloads, opened), std::tuple(1, 1, 1));
    // The status is still the hotkey error, so the Retry button exists; it just has no action
    // behind it.
    TranscriptionCard gone(world.status, world.settings, {});
    press(gone, "retry");  // a controller that is gone: nothing happens, nothing breaks
}

TEST(TranscriptionCard, TranslationLineOnlyWhenTheFormatTranslatesToAnotherLanguage) {
    // The format names no target of its own here, yet the line says English: the default target is
    // filled in.
    const auto line = TranscriptionCard::translationLine(translateFormat(std::nullopt), QStringLiteral("de"));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->label, QStringLiteral("Translated from ") + TranslateLanguage::name(QStringLiteral("de")) +
                               QStringLiteral(" to ") + TranslateLanguage::name(QStringLiteral("en")));
    EXPECT_EQ(line->sourceFlag, TranslateLanguage::flag(QStringLiteral("de")));
    EXPECT_EQ(line->targetFlag, TranslateLanguage::flag(QStringLiteral("en")));
    // Source and target are the same, so there is no line to show. The next check has none because
    // that format does not translate.
    EXPECT_FALSE(TranscriptionCard::translationLine(translateFormat(QStringLiteral("de")), QStringLiteral("de")));
    EXPECT_FALSE(TranscriptionCard::translationLine(OutputFormat::builtIns()[1], QStringLiteral("de")));
    // A code the table lacks is named by the code itself.
    EXPECT_TRUE(TranscriptionCard::translationLine(translateFormat(QStringLiteral("xx")), QStringLiteral("de"))
                    ->label.endsWith(QStringLiteral(" to xx")));

    MenuWorld world;
    world.settings.setInputLanguage(QStringLiteral("de"));
    world.status.setStatus(AppStatus::ready());
    world.status.setLastTranscription(QStringLiteral("Guten Tag"));
    // Must stand before the card is built, because the card takes its format from activeFormat().
    // The input language set above is the source of the translation.
    FormatScope scope(translateFormat(std::nullopt));
    TranscriptionCard card(world.status, world.settings, {});
    EXPECT_TRUE(labelTexts(card).contains(TranslateLanguage::flag(QStringLiteral("de"))));
}

TEST(TranscriptionCard, RecordingBlockShowsLiveTextAndStopHintOnlyOnceWordsArrive) {
    // The first argument is the toggle mode: false means the key is held and released, true means
    // it is pressed again.
    EXPECT_EQ(TranscriptionCard::stopHint(false, QStringLiteral("F5")), QStringLiteral("Release F5 to stop"));
    EXPECT_EQ(TranscriptionCard::stopHint(true, QStringLiteral("F5")), QStringLiteral("Press F5 to stop"));
    EXPECT_EQ(TranscriptionCard::recordingSpokenText({}), QStringLiteral("Recording in progress"));
    EXPECT_EQ(TranscriptionCard::recordingSpokenText(QStringLiteral("hi")),
              QStringLiteral("Recording in progress, transcription: hi"));

    MenuWorld world;
    world.settings.setHotkeyName(QStringLiteral("F5"));
    // Holding the key is chosen explicitly, since the hint expected below is "Release F5 to stop"
    // and not "Press".
    world.settings.setHotkeyToggleMode(false);
    world.status.setStatus(AppStatus::recording());
    TranscriptionCard card(world.status, world.settings, {});
    card.resize(276, 200);
    card.show();
    EXPECT_TRUE(labelTexts(card).contains(QStringLiteral("Listening...")));
    // Without any words yet there is no hint, though the recording already runs.
    EXPECT_FALSE(labelTexts(card).contains(QStringLiteral("Release F5 to stop")));
    world.status.setLiveTranscriptionText(QStringLiteral("first words"));
    // The card is not rebuilt; it takes up the new text once events have run.
    spin();
    EXPECT_TRUE(labelTexts(card).contains(QStringLiteral("Transcribing...")));
    EXPECT_TRUE(labelTexts(card).contains(QStringLiteral("Release F5 to stop")));
    EXPECT_TRUE(labelTexts(card).contains(QStringLiteral("first words")));
    // The live text scrolls inside at most 80 units of height, so a long dictation does not
    // stretch the menu.
    EXPECT_LE(card.findChild<QScrollArea*>()->height(), 80);
}

TEST(TranscriptionCard, ProcessingLineWithoutActivityIsSpokenWithoutDots) {
    MenuWorld world;
    world.status.setStatus(AppStatus::processing());
    EXPECT_EQ(TranscriptionCard::processingText(world.status), QStringLiteral("Processing audio..."));
    // Screen and speech use separate texts; the spoken one drops the three dots.
    EXPECT_EQ(TranscriptionCard::processingSpokenText(world.status), QStringLiteral("Processing audio"));
}

TEST(CopyButton, CopiesTheWholeTextAndTheMarkTurnsBackAfterTheFirstPress) {
    InMemoryPasteboard board;
    // Eight lines, so a copy cut down to a few visible lines would not match.
    const QString text = QStringLiteral("one\ntwo\nthree\nfour\nfive\nsix\nseven\neight");
    CopyButton button(text, &board);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(board.string(), text);
    EXPECT_TRUE(button.copied());
    // The second press comes after 1 s. If it started the time afresh, the mark could still be
    // there at the check below.
    spin(1000);
    QTest::mouseClick(&button, Qt::LeftButton);
    spin(700);  // 1.7 s after the first press, 0.7 s after the second
    EXPECT_FALSE(button.copied());
}

TEST(LLMLoadingIndicator, PercentageIsWholeAndOnlyForAFraction) {
    // The loading progress and the text it must give; nullopt as text means that no percentage is
    // shown.
    struct Row {
        std::optional<double> progress;
        std::optional<QString> text;
    };
    // The fraction is cut, not rounded: 0.999 gives 99%, so 100% does not appear before loading is
    // done. NaN, infinity, 1e300 and negative values must be turned away before the conversion to
    // a whole number, which is undefined in C++ for values that do not fit.
    const Row rows[] = {{std::nullopt, std::nullopt},
                        {0.42, QStringLiteral("42%")},
                        {0.999, QStringLiteral("99%")},
                        {1.0, QStringLiteral("100%")},
                        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
                        {std::numeric_limits<double>::infinity(), std::nullopt},
                        {1e300, std::nullopt},
                        {-0.5, std::nullopt}};
    for (const Row& r : rows) EXPECT_EQ(LLMLoadingIndicator::percentText(r.progress), r.text);
    MenuWorld world;
    LLMLoadingIndicator row(world.status);
    EXPECT_EQ(row.detailText(), QStringLiteral("Loading language model..."));
    // No progress was set, so there is a general text to read and no value for assistive
    // technology.
    EXPECT_EQ(row.accessibleFacts().value, QString());
}

TEST(TranscriptionCard, ChangesFromEveryContentToEveryOtherLeaveNothingBehind) {
    MenuWorld world;
    const QString failure = QStringLiteral("Speech model failed to load");
    world.status.setModelLoadFailureMessage(failure);
    // With a result stored, the ready status shows the result and not the empty card.
    world.status.setLastTranscription(QStringLiteral("hello"));
    // Two error states are listed because they need different buttons, so a change from one error
    // to the other is covered too. Six states give 36 ordered pairs, including each state followed
    // by itself.
    const AppStatus states[] = {AppStatus::error(failure), AppStatus::launching(), AppStatus::recording(),
                                AppStatus::processing(), AppStatus::ready(), AppStatus::error(QStringLiteral("other"))};
    // One card lives through all the pairs, so anything left over from an earlier content would
    // still be found among its children.
    TranscriptionCard card(world.status, world.settings, {});
    for (const AppStatus& from : states)
        for (const AppStatus& to : states) {
            world.status.setStatus(from);
            // Lets the first content be built before the second status replaces it; otherwise the
            // two changes could merge into one.
            spin();
            world.status.setStatus(to);
            spin();
            // Widgets given to deleteLater() may survive ordinary event processing. Sending their
            // deletion events here removes them, so findChildren does not count buttons that are
            // already on their way out.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            SCOPED_TRACE(statusLogText(from).toStdString() + " to " + statusLogText(to).toStdString());
            QStringList buttons;
            for (const FilledButton* b : card.findChildren<FilledButton*>()) buttons << b->label();
            // Just an error may leave a button: "Reload Models" when its text equals the load
            // failure, "Retry" for the other. Every other status must end with none.
            const QStringList wanted = to.is(AppStatus::Case::error)
                                           ? QStringList{to.text() == failure ? QStringLiteral("Reload Models")
                                                                              : QStringLiteral("Retry")}
                                           : QStringList{};
            EXPECT_EQ(buttons, wanted);
        }
}
