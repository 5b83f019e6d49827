// The Ready step over a real model manager whose downloads the test ends: the model it
// picks, what it writes, when it downloads and starts the program, its phases, buttons,
// errors and the try-out panel.
#include "OnboardingTestSupport.h"

#include "menubar/LaunchChecklist.h"
#include "onboarding/OnboardingControllerStart.h"
#include "onboarding/OnboardingReadyStep.h"
#include "onboarding/OnboardingWidgets.h"
#include "ui/CompactButton.h"
#include "ui/OnboardingErrorBanner.h"

#include <QPlainTextEdit>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

// The cast comes before the shift so that products stay 64-bit: 8 * GiB is 8,589,934,592, more
// than 32 bits hold.
constexpr quint64 GiB = quint64(1) << 30;
const QString kSmall = QStringLiteral("openai_whisper-small");
// What a ReadyWorld left at its defaults is given, with 16,000,000,000 bytes and "ja"; the cases
// below that place or finish a model without setting a language rely on it.
const QString kTurbo = QStringLiteral("openai_whisper-large-v3_turbo");
const QString kParakeet = QStringLiteral("parakeet-tdt-0.6b-v3");
using Phase = OnboardingPhase::Case;

// A Ready step with what it needs around it. The callbacks capture this, so an instance must stay
// where it was built. Members are destroyed in reverse order, so the step, declared last, goes
// before the start object and the world whose settings and models it was given.
struct ReadyWorld {
    OnboardingWorld world;
    int starts = 0;
    int completions = 0;
    std::shared_ptr<OnboardingControllerStart> start;
    quint64 memory = 16'000'000'000ull;  // 16 GB as the kernel reports it: under 15 GiB
    bool canPostKeys = true;
    std::unique_ptr<OnboardingReadyStep> step;

    ReadyWorld() {
        world.settings.setInputLanguage(QStringLiteral("ja"));
        // The start given here only counts and ends at once. It leaves the status alone, so the
        // tests play the program's part and set launching, ready or error themselves. The second
        // callback reads settings and models anew on each call, so a model that arrives or
        // vanishes later is seen.
        start = std::make_shared<OnboardingControllerStart>(
            [this]() -> QCoro::Task<void> {
                ++starts;
                co_return;
            },
            [this] { return OnboardingControllerStart::readLiveModelState(world.settings, *world.models); });
    }
    // Makes the step without showing it. The environment reads memory and canPostKeys at the time
    // of the call. A second build() would destroy the step before it and leave references to that
    // one dangling.
    OnboardingReadyStep& build() {
        OnboardingReadyStep::Environment env{[this] { return memory; }, [this] { return canPostKeys; }};
        step = std::make_unique<OnboardingReadyStep>(world.settings, *world.models, world.status, start,
                                                     [this] { ++completions; }, nullptr, env);
        step->resize(520, 552);
        return *step;
    }
    // Built and on screen, its reactions run.
    OnboardingReadyStep& appear() {
        build().show();
        spinEvents(20);
        return *step;
    }
};

}  // namespace

// Each row builds a new world, sets what was stored before, lets the step appear and compares what
// it picked and wrote. Without the manual flag the engine override ends empty, even if it held a
// value; with the flag it names the engine of the picked model.
TEST(OnboardingReadyStep, ThePickFollowsMemoryAndTheExactLanguageCode) {
    struct Row {
        quint64 memory;
        const char* language;
        bool manual;
        std::optional<STTEngineType> overrideBefore;
        QString model;
        std::optional<STTEngineType> overrideAfter;
        QString activeWhisperModelAfter;
        QString heading;
    };
    // The memory limit lies between 8.5 GiB, which still gives the small model, and 16,000,000,000
    // bytes, about 14.9 GiB, which gives the turbo one. With the larger memory "de" gives Parakeet
    // but "de-DE" does not, since the code is compared whole, without cutting off the region.
    const Row rows[] = {
        {8 * GiB, "ja", false, STTEngineType::parakeet, kSmall, std::nullopt, kSmall, "Loading Whisper..."},
        {8 * GiB + GiB / 2, "ja", false, std::nullopt, kSmall, std::nullopt, kSmall, "Loading Whisper..."},
        {16'000'000'000ull, "ja", false, std::nullopt, kTurbo, std::nullopt, kTurbo, "Loading Whisper..."},
        {16'000'000'000ull, "ja", true, std::nullopt, kTurbo, STTEngineType::whisper, kTurbo, "Loading Whisper..."},
        // A Parakeet suggestion leaves the Whisper model as it was.
        {16'000'000'000ull, "de", false, STTEngineType::whisper, kParakeet, std::nullopt, kSmall, "Loading Parakeet..."},
        {16'000'000'000ull, "de", true, std::nullopt, kParakeet, STTEngineType::parakeet, kSmall, "Loading Parakeet..."},
        {16'000'000'000ull, "de-DE", false, std::nullopt, kTurbo, std::nullopt, kTurbo, "Loading Whisper..."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.language << " " << (r.memory >> 30) << " GiB manual=" << r.manual);
        ReadyWorld w;
        w.memory = r.memory;
        // Starting from the small model makes a write visible: a turbo row must change it, a
        // Parakeet row must leave it.
        w.world.settings.setActiveWhisperModel(kSmall);
        w.world.settings.setInputLanguage(QString::fromLatin1(r.language));
        w.world.settings.setSttEngineOverride(r.overrideBefore);
        // Stored only when true, so the other rows also cover a store in which the key was never
        // set. It has to be there before the step appears, because the override is written then.
        if (r.manual) w.world.defaults.setBool(QStringLiteral("speechSetupManual"), true);
        OnboardingReadyStep& step = w.appear();
        EXPECT_EQ(step.suggestedModel().id, r.model);
        EXPECT_EQ(w.world.settings.sttEngineOverride(), r.overrideAfter);
        EXPECT_EQ(w.world.settings.activeWhisperModel(), r.activeWhisperModelAfter);
        EXPECT_EQ(step.loadingHeading(), r.heading);
        EXPECT_TRUE(w.world.models->downloadingModels().contains(r.model));
        EXPECT_EQ(step.phase().kind, Phase::downloading);
        EXPECT_EQ(w.starts, 0);
    }
}

// Runs a table of small stories. For each one a fresh world is prepared by before, the step
// appears, act drives it and check looks at the result; some stories go on acting inside check,
// where one state must be seen before the next.
TEST(OnboardingReadyStep, PhasesButtonsAndErrors) {
    struct Case {
        const char* name;
        std::function<void(ReadyWorld&)> before;  // before the step comes on screen
        std::function<void(ReadyWorld&, OnboardingReadyStep&)> act;
        std::function<void(ReadyWorld&, OnboardingReadyStep&)> check;
    };
    // The case with a download already begun asks for the suggestion with 14, the whole GiB in the
    // 16,000,000,000 bytes of ReadyWorld. It must come to the same model as the step's own pick,
    // or the step would begin a second download and the count would be 2.
    const std::vector<Case> cases = {
        {"the model already on disk: no download, one start, compiling, then ready",
         [](ReadyWorld& w) { w.world.placeWhisperModel(kTurbo); },
         [](ReadyWorld& w, OnboardingReadyStep&) {
             w.world.status.setStatus(AppStatus::launching());
             spinEvents(20);
         },
         [](ReadyWorld& w, OnboardingReadyStep& s) {
             EXPECT_EQ(w.world.downloader->calls.load(), 0);
             EXPECT_EQ(w.starts, 1);
             EXPECT_EQ(s.shownPhase().kind, Phase::compiling);
             EXPECT_NE(s.findChild<LaunchChecklist*>(), nullptr);
             EXPECT_EQ(s.tryOutField()->toPlainText(), QString()) << "inactive: nothing typed shows";
             EXPECT_FALSE(s.tryOutField()->isEnabled());
             w.world.status.setStatus(AppStatus::ready());
             spinEvents(20);
             EXPECT_EQ(s.shownPhase().kind, Phase::ready);
             EXPECT_TRUE(s.tryOutField()->isEnabled());
             EXPECT_TRUE(s.getStartedButton()->isEnabled());
             EXPECT_FALSE(s.waitingCaption()->isVisibleTo(&s));
             s.getStartedButton()->click();
             EXPECT_EQ(w.completions, 1);
         }},
        {"the model arrives: the start is asked for once, though both reactions look",
         {},
         [](ReadyWorld& w, OnboardingReadyStep& s) {
             // 1 lets the held download succeed; 2 is used further down to make it fail.
             ASSERT_TRUE(w.world.finishDownloads(1));
             spinEvents(20);
             // Asks a second time by hand, on top of the step's own reaction to the finished
             // download. The start object remembers the first request, so starts stays at 1.
             s.startControllerIfModelReady();
             spinEvents(20);
         },
         [](ReadyWorld& w, OnboardingReadyStep& s) {
             EXPECT_EQ(w.starts, 1);
             EXPECT_TRUE(w.start->startRequested());
             EXPECT_EQ(s.phase().kind, Phase::compiling);
         }},
        {"a download the start sequence began is not begun again",
         [](ReadyWorld& w) { w.world.models->startDownload(ModelManager::suggestedSpeechModel(14, false)); },
         [](ReadyWorld&, OnboardingReadyStep& s) { s.retryDownload(); },
         [](ReadyWorld& w, OnboardingReadyStep&) { EXPECT_EQ(w.world.downloader->calls.load(), 1); }},
        {"Cancel, then Resume: stopped, declined, then the whole set-up again",
         {},
         [](ReadyWorld& w, OnboardingReadyStep& s) {
             ASSERT_NE(s.button(QStringLiteral("Cancel Download")), nullptr);
             s.button(QStringLiteral("Cancel Download"))->click();
             spinEvents(20);
             EXPECT_EQ(s.shownPhase().kind, Phase::cancelled);
             EXPECT_TRUE(w.start->downloadDeclined());
             EXPECT_FALSE(w.world.models->downloadingModels().contains(kTurbo));
             // A marker: the set-up clears the override when speechSetupManual is unset, so
             // finding it empty afterwards proves that Resume went through the whole set-up and
             // not just the download.
             w.world.settings.setSttEngineOverride(STTEngineType::parakeet);
             s.button(QStringLiteral("Resume Download"))->click();
             spinEvents(20);
         },
         [](ReadyWorld& w, OnboardingReadyStep& s) {
             EXPECT_FALSE(w.start->downloadDeclined());
             EXPECT_EQ(w.world.settings.sttEngineOverride(), std::nullopt) << "the set-up ran again";
             EXPECT_EQ(s.shownPhase().kind, Phase::downloading);
             EXPECT_TRUE(w.world.models->downloadingModels().contains(kTurbo));
             EXPECT_EQ(w.world.downloader->calls.load(), 2);
         }},
        {"Skip: Get Started opens, the skip greys out, the phase stays cancelled",
         {},
         [](ReadyWorld&, OnboardingReadyStep& s) {
             EXPECT_FALSE(s.getStartedButton()->isEnabled());
             EXPECT_EQ(s.getStartedButton()->hint(), QStringLiteral("Available once your speech model is ready"));
             s.cancelDownload();
             s.button(QStringLiteral("Skip for now"))->click();
             spinEvents(20);
         },
         [](ReadyWorld& w, OnboardingReadyStep& s) {
             EXPECT_EQ(s.shownPhase().kind, Phase::cancelled);
             EXPECT_TRUE(s.getStartedButton()->isEnabled());
             EXPECT_EQ(s.getStartedButton()->hint(), QStringLiteral("Finish onboarding and start using Murmurbridge"));
             EXPECT_FALSE(s.waitingCaption()->isVisibleTo(&s));
             EXPECT_FALSE(s.button(QStringLiteral("Skip for now"))->isEnabled());
             s.getStartedButton()->click();
             EXPECT_EQ(w.completions, 1);
             EXPECT_EQ(w.starts, 0) << "the deferred start belongs to the hand-off";
             EXPECT_TRUE(w.start->downloadDeclined());
         }},
        {"offline: No Network Connection with Retry, which asks the manager again",
         [](ReadyWorld& w) { w.world.downloader->online = false; },
         [](ReadyWorld& w, OnboardingReadyStep& s) {
             ASSERT_NE(s.errorBanner(), nullptr);
             EXPECT_EQ(s.errorBanner()->error(), OnboardingError::networkUnavailable());
             ASSERT_NE(s.errorBanner()->retryButton(), nullptr);
             s.errorBanner()->retryButton()->click();
             spinEvents(20);
         },
         [](ReadyWorld& w, OnboardingReadyStep& s) {
             ASSERT_NE(s.errorBanner(), nullptr) << "still offline: the same failure again";
             EXPECT_EQ(s.errorBanner()->error(), OnboardingError::networkUnavailable());
             EXPECT_FALSE(s.progressBar()->isVisibleTo(&s));
             // A failed download is told by the banner alone; the phase stays at downloading, and
             // Phase::error is left to a failed start. The zero calls show that the manager gave
             // up before it reached the downloader.
             EXPECT_EQ(s.phase().kind, Phase::downloading);
             EXPECT_EQ(w.world.downloader->calls.load(), 0);
         }},
        {"no disk space: the banner has no Retry",
         [](ReadyWorld& w) { w.world.downloader->freeBytes = 0; },
         {},
         [](ReadyWorld&, OnboardingReadyStep& s) {
             ASSERT_NE(s.errorBanner(), nullptr);
             EXPECT_EQ(s.errorBanner()->error().kind(), OnboardingError::Case::insufficientDiskSpace);
             EXPECT_EQ(s.errorBanner()->error().modelName(), QStringLiteral("Whisper V3 Turbo"));
             EXPECT_EQ(s.errorBanner()->retryButton(), nullptr);
         }},
        {"a broken transfer: Download Failed with Retry; bar and text hidden, then back on retry",
         {},
         [](ReadyWorld& w, OnboardingReadyStep& s) {
             EXPECT_TRUE(s.progressBar()->isVisibleTo(&s));
             // 2 makes the held transfer fail. The failure reaches the step some time later, so
             // the test waits for the banner instead of looking at once.
             w.world.release->store(2);
             ASSERT_TRUE(waitUntil([&] { return s.errorBanner() != nullptr; }));
         },
         [](ReadyWorld& w, OnboardingReadyStep& s) {
             EXPECT_EQ(s.errorBanner()->error(),
                       OnboardingError::downloadFailed(QStringLiteral("Whisper V3 Turbo"),
                                                       QStringLiteral("Download failed. Please try again.")));
             EXPECT_FALSE(s.progressBar()->isVisibleTo(&s));
             EXPECT_FALSE(s.progressText()->isVisibleTo(&s));
             // Back to 0, which holds a transfer open. Left at 2, the retried download would fail
             // as well and the banner could be back before the checks.
             w.world.release->store(0);
             s.errorBanner()->retryButton()->click();
             spinEvents(20);
             EXPECT_EQ(s.errorBanner(), nullptr);
             EXPECT_TRUE(s.progressBar()->isVisibleTo(&s));
         }},
        {"a start that fails: the error phase with its text; Try Again with the model gone starts nothing",
         [](ReadyWorld& w) { w.world.placeWhisperModel(kTurbo); },
         [](ReadyWorld& w, OnboardingReadyStep& s) {
             w.world.status.setStatus(AppStatus::error(QStringLiteral("The speech model could not be loaded.")));
             spinEvents(20);
             EXPECT_EQ(s.shownPhase(), (OnboardingPhase{Phase::error, QStringLiteral("The speech model could not be loaded.")}));
             // The order matters: the files go first, then the manager looks at the disk again,
             // and only then is Try Again clicked. Without the refresh the manager could still
             // count the model as present, and the click would start the program.
             QDir(w.world.models->locations().modelsBase).removeRecursively();
             w.world.models->refreshDownloadedModels(false);
             s.button(QStringLiteral("Try Again"))->click();
             spinEvents(20);
             EXPECT_FALSE(s.controllerStarted());
             EXPECT_EQ(w.starts, 1);
             // No second click follows: the model's return is enough for the step to ask again,
             // which it can do because Try Again cleared the earlier request.
             w.world.placeWhisperModel(kTurbo);
             spinEvents(20);
         },
         [](ReadyWorld& w, OnboardingReadyStep& s) {
             EXPECT_EQ(w.starts, 2) << "the model came back: asked for again";
             EXPECT_TRUE(s.controllerStarted());
         }},
        {"a try-out dictation: compiling while it runs, its text in the field afterwards",
         [](ReadyWorld& w) { w.world.placeWhisperModel(kTurbo); },
         [](ReadyWorld& w, OnboardingReadyStep& s) {
             w.world.status.setStatus(AppStatus::ready());
             spinEvents(20);
             w.world.status.setStatus(AppStatus::recording());
             spinEvents(20);
             // Recording counts as not ready, so the phase falls back from ready to compiling and
             // Get Started closes until the dictation is over.
             EXPECT_EQ(s.shownPhase().kind, Phase::compiling);
             EXPECT_FALSE(s.getStartedButton()->isEnabled());
             w.world.status.setStatus(AppStatus::processing());
             // The text is set while the status is still processing and read only after ready, so
             // it must be kept across the change of phase.
             w.world.status.setLastTranscription(QStringLiteral("今日は"));
             w.world.status.setStatus(AppStatus::ready());
             spinEvents(20);
         },
         [](ReadyWorld& w, OnboardingReadyStep& s) {
             EXPECT_EQ(s.shownPhase().kind, Phase::ready);
             EXPECT_EQ(s.tryOutField()->toPlainText(), QStringLiteral("今日は"));
             w.world.status.setLastTranscription(QString());
             spinEvents(20);
             EXPECT_EQ(s.testResult(), QStringLiteral("今日は")) << "an empty transcription changes nothing";
             w.world.status.setLastTranscription(QStringLiteral("second"));
             spinEvents(20);
             EXPECT_EQ(s.tryOutField()->toPlainText(), QStringLiteral("second"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedReduceMotion motion(true);
        ReadyWorld w;
        if (c.before) c.before(w);
        OnboardingReadyStep& step = w.appear();
        if (c.act) c.act(w, step);
        // A failed ASSERT inside a case's function leaves only that function. Without this line
        // check would run on, for example with a banner that is null.
        if (testing::Test::HasFatalFailure()) return;
        c.check(w, step);
        // The step goes first so that it does not react to what follows: downloads still held,
        // such as the one Resume began, are made to fail so that they end before their world does.
        w.step.reset();
        w.world.release->store(2);
        w.world.finishDownloads(2);
    }
}

TEST(OnboardingReadyStep, TheProgressShowsTheFractionAndTheRemainingTime) {
    ScopedReduceMotion motion(true);
    ReadyWorld w;
    OnboardingReadyStep& s = w.appear();
    ASSERT_TRUE(waitUntil([&] { return bool(w.world.downloader->progress()); }));
    EXPECT_TRUE(s.progressBar()->isVisibleTo(&s));
    // Indeterminate exactly while the manager has no fraction for the model.
    EXPECT_EQ(dynamic_cast<AccessibleView*>(s.progressBar())->accessibleFacts().value.isEmpty(),
              !w.world.models->downloadProgressFraction().contains(kTurbo));
    EXPECT_FALSE(s.etaText()->isVisibleTo(&s));
    // Only the fraction is given, the other two values stay empty; 0.5 has to come out as 50%.
    w.world.downloader->progress()(std::nullopt, std::nullopt, 0.5);
    ASSERT_TRUE(waitUntil([&] { return w.world.models->downloadProgressFraction().contains(kTurbo); }));
    spinEvents(20);
    EXPECT_EQ(dynamic_cast<AccessibleView*>(s.progressBar())->accessibleFacts().value, QStringLiteral("50%"));
    EXPECT_EQ(s.progressText()->text(), w.world.models->downloadProgress().value(kTurbo));
}

TEST(OnboardingReadyStep, TryOutTexts) {
    EXPECT_EQ(OnboardingReadyStep::hotkeyHint(QStringLiteral("Right Alt"), true),
              QStringLiteral("Press Right Alt to start, press again to stop."));
    EXPECT_EQ(OnboardingReadyStep::hotkeyHint(QStringLiteral("Right Alt"), false), QStringLiteral("Hold Right Alt and speak."));
    EXPECT_EQ(OnboardingReadyStep::sampleLine(QStringLiteral("de")),
              QStringLiteral("Try saying: \"Franz jagt im komplett verwahrlosten Taxi quer durch Bayern.\""));
    // Codes without a sample sentence share one English line, and "en-US" is among them.
    for (const char* code : {"en-US", "xx", "ar"})
        EXPECT_EQ(OnboardingReadyStep::sampleLine(QString::fromLatin1(code)),
                  QStringLiteral("Try saying: \"Hold the hotkey and start speaking...\""))
            << code;

    ScopedReduceMotion motion(true);
    ReadyWorld w;
    w.world.placeWhisperModel(kTurbo);
    w.world.settings.setHotkeyName(QStringLiteral("Right Alt"));
    OnboardingReadyStep& s = w.appear();
    w.world.status.setStatus(AppStatus::ready());
    spinEvents(20);
    EXPECT_EQ(s.tryOutTexts(), (QStringList{QStringLiteral("Hold Right Alt and speak."),
                                            QStringLiteral("Your text is inserted where your cursor is."),
                                            QStringLiteral("Try saying: \"今日はとても天気が良いですね。散歩に行きましょう。\"")}));
    w.world.settings.setHotkeyToggleMode(true);
    w.world.settings.setHotkeyName(QStringLiteral("F8"));
    // A plain field that signals nothing when it changes, so it has to be set before the
    // transcription that makes the step redraw.
    w.canPostKeys = false;
    w.world.status.setLastTranscription(QStringLiteral("x"));  // any redraw asks again
    spinEvents(20);
    EXPECT_EQ(s.tryOutTexts().value(0), QStringLiteral("Press F8 to start, press again to stop."));
    EXPECT_EQ(s.tryOutTexts().value(1), QStringLiteral("Your text is copied — paste it with Ctrl+V."));

    // Sets the locale for the whole process, so the English language name and the number in the
    // line do not depend on the machine's settings.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    w.world.settings.setInputLanguage(QStringLiteral("fr"));
    EXPECT_EQ(s.downloadedModelLine(), QStringLiteral("Speech model for French · 681 MB — Downloaded ✓"));
}
