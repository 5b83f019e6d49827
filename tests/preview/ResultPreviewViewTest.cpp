// The preview view's formats, target language, conversion and buttons, over a real format
// library in a temporary folder and a recording clipboard.
#include "preview/ResultPreviewView.h"
#include "support/RenderChecks.h"
#include "support/TestSupport.h"

#include "PreviewTestSupport.h"
#include "../ui/UiTestSupport.h"
#include "ui/ThemeTokens.h"

#include <QDir>
#include <QImage>

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "platform/async/AsyncEvent.h"

#include <QCoroSignal>
#include <QCoroTimer>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

// Drives the preview view with conversions that stop until the test lets them answer, so the state
// before, during and after one can be checked. Each request is kept as a Call: target is empty for
// a format such as Clean that doesn't translate, and edited is empty while the text is the
// untouched dictation or the last result. ViewHarness holds the answers back behind gates, and
// finishConversion() opens them and waits for the view. The drafts and actions the view reports
// are collected beside the calls.
struct Call {
    OutputFormat format;
    std::optional<QString> target;
    std::optional<QString> edited;
};

// A view whose conversion answers when the test says and records what it was asked.
struct ViewHarness {
    explicit ViewHarness(PreviewWorld& w, QString rawText = QStringLiteral("hello there"),
                         std::optional<LanguageMismatchDetector::DictationMismatch> mismatch = std::nullopt,
                         QString context = QStringLiteral("Whisper"))
        : view(rawText, context, rawText,
               [this](OutputFormat f, std::optional<QString> target, std::optional<QString> edited) -> QCoro::Task<QString> {
                   calls.push_back({f, target, edited});
                   // One gate for each call, shared by the coroutine and the harness, so it stays
                   // alive for the coroutine after the harness has dropped its list.
                   const auto gate = std::make_shared<AsyncEvent>();
                   held.push_back(gate);
                   co_await *gate;
                   // Looked at after the gate, so a test may set or clear the failure at any time
                   // before it lets the conversion answer. Being optional, it can also stand for a
                   // failure with no message.
                   if (failWith) throw std::runtime_error(failWith->toStdString());
                   co_return QStringLiteral("converted ") + f.id;
               },
               mismatch, [this](const QString& t, Format f) { drafts.push_back({t, f}); },
               [this](ResultAction a, const QString& t, Format f) { actions.push_back({a, t, f}); }, w.services()) {
        release.setSingleShot(true);
        // A gate of our own: awaiting the timer's signal itself binds its private tag, which
        // the signal passes as null, to a reference.
        QObject::connect(&release, &QTimer::timeout, [this] {
            // The list is moved out first. Opening a gate can resume a conversion, and code that
            // runs from there could ask for another and add to held while the loop is still
            // walking it. The gates set here are those held when the timer fired.
            const auto gates = std::move(held);
            held.clear();
            for (const auto& g : gates) g->set();
        });
        view.resize(360, 320);
        view.show();
    }
    // Lets the pending conversion answer and waits until the view has taken it.
    void finishConversion() {
        // A zero timer fires from the event loop, so the conversion answers inside qWait and not
        // within this call. The loop ends as soon as the view is done and gives up after 50 × 5
        // ms, about a quarter of a second; a view still converting then shows up in the test's own
        // checks.
        release.start(0);
        for (int i = 0; i < 50 && view.isConverting(); ++i) QTest::qWait(5);
    }

    QTimer release;
    std::vector<std::shared_ptr<AsyncEvent>> held;
    std::optional<QString> failWith;
    std::vector<Call> calls;
    std::vector<std::pair<QString, Format>> drafts;
    std::vector<ResultPreviewController::Outcome> actions;
    // Last, so the lists its callbacks write to are built before it and destroyed after it.
    ResultPreviewView view;
};

}  // namespace

TEST(ResultPreviewView, StartsOnTheStoredFormatOrClean) {
    struct Case {
        const char* stored;
        const char* format;
    };
    // A stored format is taken up if the preview offers it. The session format "meeting", an id
    // that doesn't exist and "chat" all fall back to Clean, so an old setting can't leave the
    // picker without a choice.
    const Case cases[] = {{"", "clean"}, {"translate", "translate"}, {"chat", "clean"},
                          {"meeting", "clean"}, {"no-such-format", "clean"}};
    for (const Case& c : cases) {
        PreviewWorld w;
        // Only a case that names a format writes the setting; otherwise the view meets settings
        // where none was stored.
        if (*c.stored) w.settings.setLastConvertFormatID(QString::fromLatin1(c.stored));
        ViewHarness h(w);
        EXPECT_EQ(h.view.selectedFormatID(), c.format) << c.stored;
        EXPECT_EQ(h.view.selectedLanguageCode(), "en") << c.stored;
    }
}

TEST(ResultPreviewView, PickersOfferNoSessionFormatsAndFollowTheLibrary) {
    PreviewWorld w;
    ViewHarness h(w);
    QStringList ids;
    // The id is kept as the item's data. The visible names can be changed by the user, so they
    // wouldn't do to tell formats apart.
    for (int i = 0; i < h.view.formatPicker()->count(); ++i) ids << h.view.formatPicker()->itemData(i).toString();
    EXPECT_FALSE(ids.contains("meeting"));
    EXPECT_TRUE(ids.contains("clean"));
    const int before = ids.size();
    OutputFormat mine;
    mine.id = QStringLiteral("SHOUTY");
    mine.name = QStringLiteral("Shouty");
    mine.symbolName = QStringLiteral("star");
    mine.prompt = QStringLiteral("Make it loud");
    mine.engine = Format::clean;
    // Added while the view is open: the picker has to grow by one without being built again.
    w.library->addUserFormat(mine);
    EXPECT_EQ(h.view.formatPicker()->count(), before + 1);
    EXPECT_EQ(h.view.languagePicker()->count(), 38);
    // The languages are filled in from the start, but the view begins on Clean, which has no use
    // for them.
    EXPECT_TRUE(h.view.languagePicker()->isHidden());
}

TEST(ResultPreviewView, TranslateFormatShowsAndRemembersItsLanguage) {
    PreviewWorld w;
    // The input language, the library's choice and the usual "en" are all different here, so "fr"
    // below can come from the library alone.
    w.settings.setInputLanguage(QStringLiteral("de"));
    w.library->updateFormat(QStringLiteral("translate"), std::nullopt, std::nullopt, std::nullopt,
                            FormatLibrary::LanguageOverride(std::optional<QString>(QStringLiteral("fr"))));
    ViewHarness h(w);
    h.view.selectFormat(QStringLiteral("translate"));
    EXPECT_EQ(h.view.selectedLanguageCode(), "fr");
    EXPECT_FALSE(h.view.languagePicker()->isHidden());
    h.view.selectLanguage(QStringLiteral("ja"));
    // Stored in the library at once, before any conversion.
    for (const OutputFormat& f : w.library->formats())
        if (f.id == QLatin1String("translate")) EXPECT_EQ(f.outputLanguageOverride, QStringLiteral("ja"));
    h.view.applyConversion();
    ASSERT_EQ(h.calls.size(), 1u);
    EXPECT_EQ(h.calls[0].target, QStringLiteral("ja"));
    // Lets the held conversion answer, so the view isn't destroyed with one still running.
    h.finishConversion();
}

TEST(ResultPreviewView, ConversionReplacesTextStoresFormatAndReportsEngine) {
    PreviewWorld w;
    ViewHarness h(w);
    ASSERT_NE(h.view.convertSection(), nullptr);
    h.view.applyConversion();
    ASSERT_EQ(h.calls.size(), 1u);
    // No target language goes with Clean, even though the language picker has a selection behind
    // the scenes.
    EXPECT_EQ(h.calls[0].target, std::nullopt);
    EXPECT_EQ(h.calls[0].edited, std::nullopt);  // untouched: the captured dictation is converted
    EXPECT_TRUE(h.view.isConverting());
    // Apply is off while a conversion runs, so a second one can't be started whose answer might
    // arrive out of order.
    EXPECT_FALSE(h.view.applyButton()->isEnabled());
    // Paste during the conversion reports the text shown now.
    QTest::mouseClick(h.view.pasteButton(), Qt::LeftButton);
    ASSERT_EQ(h.actions.size(), 1u);
    EXPECT_EQ(h.actions[0].text, "hello there");
    // The format reported is the one the shown text is in, not the one picked: until a conversion
    // has succeeded that is verbatim.
    EXPECT_EQ(h.actions[0].format, Format::verbatim);
    h.finishConversion();
    EXPECT_EQ(h.view.text(), "converted clean");
    EXPECT_EQ(h.view.appliedFormat(), Format::clean);
    EXPECT_EQ(w.settings.lastConvertFormatID(), "clean");
    ASSERT_FALSE(h.drafts.empty());
    // The new text and its format are reported as a draft as well, so the view's owner still has
    // them if the panel is ended from outside.
    EXPECT_EQ(h.drafts.back(), std::make_pair(QStringLiteral("converted clean"), Format::clean));
}

TEST(ResultPreviewView, EditedTextIsWhatApplyConverts) {
    PreviewWorld w;
    ViewHarness h(w);
    // The click gives the editor the focus, but where it puts the cursor depends on the layout. So
    // the checks compare with the view's own text and not with a fixed sentence.
    QTest::mouseClick(h.view.editor()->viewport(), Qt::LeftButton);
    QTest::keyClicks(h.view.editor(), " friend");
    EXPECT_EQ(h.drafts.back().first, h.view.text());
    h.view.applyConversion();
    ASSERT_EQ(h.calls.size(), 1u);
    EXPECT_EQ(h.calls[0].edited, h.view.text());
    h.finishConversion();
    h.view.applyConversion();  // the text the conversion set counts as not edited
    EXPECT_EQ(h.calls.back().edited, std::nullopt);
    h.finishConversion();
}

TEST(ResultPreviewView, FailedConversionKeepsTextAndShowsTheError) {
    // The error's own message is shown if it has one. Without one the view falls back to general
    // wording, so the line is never blank.
    const std::pair<const char*, const char*> cases[] = {{"The model is busy", "The model is busy"},
                                                         {"", "Conversion failed. Please try again."}};
    for (const auto& [message, shown] : cases) {
        PreviewWorld w;
        // Stored as something other than the format tried below, so a failed conversion that saved
        // its format would show.
        w.settings.setLastConvertFormatID(QStringLiteral("raw"));
        ViewHarness h(w);
        h.view.selectFormat(QStringLiteral("clean"));
        h.failWith = QString::fromUtf8(message);
        h.view.applyConversion();
        h.finishConversion();
        EXPECT_EQ(h.view.text(), "hello there");
        EXPECT_EQ(h.view.convertError(), QString::fromUtf8(shown));
        EXPECT_FALSE(h.view.errorLine()->isHidden());
        EXPECT_EQ(w.settings.lastConvertFormatID(), "raw");  // only a success remembers the format
        h.failWith.reset();
        // failWith has been cleared but the gate is still shut. So the check that follows sees the
        // error go at the start of the conversion and not because of its success.
        h.view.applyConversion();
        EXPECT_EQ(h.view.convertError(), std::nullopt);  // cleared as the next one starts
        h.finishConversion();
    }
}

TEST(ResultPreviewView, KeysAndButtonsReportTheirAction) {
    // One world for all the cases, with a new view for each. The clipboard and the announcements
    // add up across them, so the single announcement at the end also shows that the other actions
    // announce nothing.
    PreviewWorld w;
    struct Case {
        const char* name;
        std::function<void(ResultPreviewView&)> press;
        ResultAction action;
    };
    const Case cases[] = {
        {"Return", [](ResultPreviewView& v) { QTest::keyClick(&v, Qt::Key_Return); }, ResultAction::paste},
        {"Escape", [](ResultPreviewView& v) { QTest::keyClick(&v, Qt::Key_Escape); }, ResultAction::cancel},
        {"Ctrl+W", [](ResultPreviewView& v) { QTest::keyClick(&v, Qt::Key_W, Qt::ControlModifier); }, ResultAction::cancel},
        {"Cancel", [](ResultPreviewView& v) { QTest::mouseClick(v.cancelButton(), Qt::LeftButton); }, ResultAction::cancel},
        {"Copy", [](ResultPreviewView& v) { QTest::mouseClick(v.copyButton(), Qt::LeftButton); }, ResultAction::copy},
    };
    for (const Case& c : cases) {
        ViewHarness h(w);
        h.view.activateWindow();
        // The keys are shortcuts of the view, and Qt lets those fire in the active window.
        QApplication::setActiveWindow(&h.view);
        c.press(h.view);
        ASSERT_EQ(h.actions.size(), 1u) << c.name;
        EXPECT_EQ(h.actions[0].action, c.action) << c.name;
        EXPECT_EQ(h.actions[0].text, "hello there") << c.name;
    }
    EXPECT_EQ(w.pasteboard.string(), QStringLiteral("hello there"));
    ASSERT_EQ(w.announcer.announcements.size(), 1);
    EXPECT_EQ(w.announcer.announcements[0].text, "Copied to clipboard");
}

TEST(ResultPreviewView, ReturnInTheEditorIsALineBreak) {
    PreviewWorld w;
    ViewHarness h(w);
    QApplication::setActiveWindow(&h.view);
    // The focus is what makes the difference. In the test above Return goes to the view and
    // pastes; here the editor takes it first, or nobody could type a second paragraph.
    h.view.editor()->setFocus();
    QTest::keyClick(h.view.editor(), Qt::Key_Return);
    EXPECT_TRUE(h.actions.empty());
    EXPECT_TRUE(h.view.text().contains('\n'));
}

TEST(ResultPreviewView, OptionalRows) {
    PreviewWorld w;
    ViewHarness plain(w, QStringLiteral("hi"), std::nullopt, QString());
    // Parts with nothing to say aren't built at all, so their accessors give null, which callers
    // have to check.
    EXPECT_EQ(plain.view.contextCaption(), nullptr);
    EXPECT_EQ(plain.view.mismatchBanner(), nullptr);
    ViewHarness full(w, QStringLiteral("hi"), LanguageMismatchDetector::DictationMismatch{"de", "en"});
    ASSERT_NE(full.view.contextCaption(), nullptr);
    EXPECT_EQ(full.view.contextCaption()->accessibleName(), "Context: Whisper");
    ASSERT_NE(full.view.mismatchBanner(), nullptr);
    // Only checks that something is spoken: the banner's wording may change, but it must not be
    // silent to a screen reader.
    EXPECT_FALSE(full.view.mismatchBanner()->accessibleName().isEmpty());
    ViewHarness empty(w, QString());
    EXPECT_EQ(empty.view.convertSection(), nullptr);  // nothing to convert
}

TEST(ResultPreviewView, RendersBannerConvertingAndErrorInBothSchemes) {
    const QString dir = mb::test::buildPath(u"/preview-renders");
    QDir().mkpath(dir);
    const std::pair<const char*, QPalette> schemes[] = {{"light", lightPalette()}, {"dark", darkPalette()}};
    for (const auto& [scheme, palette] : schemes) {
        ScopedAppPalette applied(palette);
        // One picture for each extra part the view can show. The mismatch state is a matter of
        // construction, while the other two come from starting a conversion.
        for (const char* state : {"mismatch", "converting", "error"}) {
            PreviewWorld w;
            const bool mismatch = QLatin1String(state) == QLatin1String("mismatch");
            ViewHarness h(w, QStringLiteral("Let's meet on Thursday at ten and go through the budget."),
                          mismatch ? std::optional(LanguageMismatchDetector::DictationMismatch{"de", "en"}) : std::nullopt);
            if (!mismatch) {
                // A failure with no message of its own, so the picture shows the general wording
                // that is checked below.
                if (QLatin1String(state) == QLatin1String("error")) h.failWith = QString();
                h.view.applyConversion();
                // The error state needs its conversion finished. In the converting state the gate
                // stays shut, so the picture is taken halfway through.
                if (h.failWith) h.finishConversion();
            }
            // Sized once the state is reached, so that the height allows for a banner or an error
            // line.
            h.view.resize(360, h.view.sizeHint().height());
            QCoreApplication::processEvents();
            SCOPED_TRACE(state);
            const QImage img = renderAtTwice(&h.view);
            const QString file = dir + QStringLiteral("/preview-%1-%2.png").arg(QLatin1String(state), QLatin1String(scheme));
            const QStringList faults = saveAndCheck(&h.view, img, file);
            EXPECT_TRUE(faults.isEmpty()) << file.toStdString() << ":\n" << faults.join(u'\n').toStdString();
            // The banner on its tint with the globe in the warning colour; Apply waiting while
            // it converts; the failure in the error colour.
            QWidget* banner = h.view.mismatchBanner();
            // The banner must exist in the mismatch state and be absent in the others. Stopping
            // here keeps the colour checks below from hiding a wrong answer behind their null
            // test.
            ASSERT_EQ(banner != nullptr, mismatch);
            const QColor warning = ThemeTokens::warning().in(&h.view);
            if (banner) {
                // The tint is the warning colour at a tenth of its strength, so what ends up on
                // screen is that colour mixed with the background, and the mixture is what the
                // painted fill is compared with.
                const QColor tint = composite(ThemeTokens::warning().withOpacity(0.1).in(&h.view), ThemeTokens::background().in(&h.view));
                EXPECT_TRUE(sameColor(paintedFill(&h.view, img, banner), tint, 3)) << paintedFill(&h.view, img, banner).name().toStdString();
                EXPECT_TRUE(drawsColor(&h.view, img, banner, warning));
            }
            EXPECT_EQ(h.view.applyButton()->text(), QLatin1String(state) == QLatin1String("converting") ? "…" : "Apply");
            EXPECT_EQ(h.view.errorLine()->isVisibleTo(&h.view), QLatin1String(state) == QLatin1String("error"));
            if (h.view.errorLine()->isVisibleTo(&h.view)) {
                EXPECT_EQ(h.view.errorLine()->text(), "Conversion failed. Please try again.");
                EXPECT_TRUE(drawsColor(&h.view, img, h.view.errorLine(), ThemeTokens::errorText().in(&h.view)));
            }
            // Opens the gate left shut for the converting picture, so the coroutine ends before
            // the harness it refers to is destroyed.
            if (h.view.isConverting()) h.finishConversion();
        }
    }
}
