#include "RecordingControllerFixture.h"

#include "llm/LLMError.h"

using namespace std::chrono_literals;

namespace mb::test {
namespace {

using Step = FakeLLMEngine::Step;
using Processed = RecordingController::ProcessedText;

const QString kMissingModel = QString::fromUtf8("No local language model loaded — download a model in Settings.");
const QString kStillLoading = QString::fromUtf8("Language model is still loading — raw text was used");

// A step that fails once the test releases it, ignoring its token.
template <class E> Step failWhenReleased(std::shared_ptr<AsyncEvent> release, E error) {
    Step step = Step::waitForRelease(std::move(release), {});
    step.error = std::make_exception_ptr(std::move(error));
    return step;
}

class DictationTextPass : public RecordingControllerFixture {
protected:
    DictationTextPass() { watchToasts(); }

    QCoro::Task<Processed> pass(const QString& raw, bool emitsPhrases = true, std::optional<bool> speech = true) {
        return controller->processTranscription(raw, emitsPhrases, speech);
    }

    Processed run(const QString& raw, bool emitsPhrases = true, std::optional<bool> speech = true) {
        return runTask(pass(raw, emitsPhrases, speech));
    }

    // Puts a command-line engine of that provider in front of the on-device engine.
    std::shared_ptr<FakeLLMEngine> acceleratorOf(const QString& provider) {
        accelerator = FakeLLMEngine::commandLine(provider);
        return accelerator;
    }

    static QString words(int n) {
        QStringList w;
        for (int i = 0; i < n; ++i) w << QStringLiteral("w%1").arg(i);
        return w.join(u' ');
    }
};

TEST_F(DictationTextPass, ArtefactsEndThePassEmptyWithoutTheModel) {
    struct Case {
        const char* raw;
        bool emitsPhrases;
        std::optional<bool> speechSeen;
        bool artefact;
        bool heavy;
    };
    const Case cases[] = {
        {"Thank you.", true, true, true, true},            // Whisper: the phrase filter
        {"Thank you.", false, true, false, false},         // Parakeet with speech: only tags count
        {"Thank you.", false, false, true, true},          // Parakeet, nothing heard
        {"Thank you.", false, std::nullopt, false, false}, // too little audio to judge
        {"[Music]", false, true, true, false},
        {"Please send the report today.", true, true, false, true},
    };
    for (const Case& c : cases) {
        const size_t before = onDevice->requests().size();
        LogCapture log;
        const Processed out = run(QString::fromUtf8(c.raw), c.emitsPhrases, c.speechSeen);
        EXPECT_EQ(onDevice->requests().size() == before, c.artefact) << c.raw;
        if (!c.artefact) continue;
        EXPECT_EQ(out.text, QString()) << c.raw;
        EXPECT_TRUE(out.llmApplied) << c.raw;
        EXPECT_FALSE(out.format) << c.raw;
        const QString line = QStringLiteral("Filtered transcript artifact (phrase filter: %1)")
                                 .arg(c.heavy ? QStringLiteral("true") : QStringLiteral("false"));
        EXPECT_TRUE(log.contains(line)) << c.raw;
    }
}

TEST_F(DictationTextPass, RawModeAsksNoModelAndReportsNoServingFacts) {
    // A pass with an answer first: its facts are its own and do not carry over.
    onDevice->script({Step::answer(QStringLiteral("Tidy."))});
    ASSERT_EQ(run(QStringLiteral("tidy")).facts.server, ServedBy::thisMac());
    settings->setLlmMode(LLMMode::raw);
    const Processed out = run(QStringLiteral("as spoken"));
    EXPECT_EQ(out.text, QStringLiteral("as spoken"));
    EXPECT_TRUE(out.llmApplied);
    ASSERT_TRUE(out.format);
    EXPECT_EQ(out.format->id, QStringLiteral("clean"));
    EXPECT_EQ(onDevice->requests().size(), 1u);
    EXPECT_FALSE(status->processingActivity());
    EXPECT_EQ(out.facts, TalkPassFacts{});
}

TEST_F(DictationTextPass, WithoutALoadedModelTheRawTextGoesOutAtOnce) {
    struct Case {
        const char* name;
        bool loading;
        bool unavailable;
        std::optional<QString> toast;
        bool banner;
    };
    const Case cases[] = {
        {"still loading", true, false, kStillLoading, false},
        {"unavailable", false, true, std::nullopt, true},
        {"not downloaded", false, false, kMissingModel, false},
    };
    onDevice->loaded = false;
    for (const Case& c : cases) {
        shownToasts.clear();
        status->setActionBanner(std::nullopt);
        status->setLlmLoading(c.loading);
        status->setLlmUnavailable(c.unavailable);
        const Processed out = run(QStringLiteral("as spoken"));
        EXPECT_EQ(out.text, QStringLiteral("as spoken")) << c.name;
        EXPECT_FALSE(out.llmApplied) << c.name;
        EXPECT_TRUE(onDevice->requests().empty()) << c.name;
        EXPECT_FALSE(status->processingActivity()) << c.name;
        EXPECT_EQ(toasts(), c.toast ? QList<QString>{*c.toast} : QList<QString>{}) << c.name;
        EXPECT_EQ(status->actionBanner().has_value(), c.banner) << c.name;
        if (c.banner) {
            EXPECT_TRUE(status->actionBanner()->kind.is(ActionBanner::Kind::Case::llmUnavailable));
            EXPECT_EQ(status->actionBanner()->message,
                      QString::fromUtf8("Language model not loaded — output stays unprocessed"));
        }
        EXPECT_EQ(out.facts.degradationReason,
                  c.banner ? QString::fromUtf8("Language model not loaded — output stays unprocessed") : *c.toast)
            << c.name;
    }
}

TEST_F(DictationTextPass, AnAnswerOnThisComputerIsDeliveredWithTheRequestOfTheFormat) {
    settings->setActiveFormatPrompt(QStringLiteral("Write it tidy."));
    dictionary->setEntries({{QStringLiteral("murmur bridge"), QStringLiteral("Murmurbridge")}});
    onDevice->script({Step::answer(QStringLiteral("Tidy text."))});
    const Processed out = run(QStringLiteral("tidy text"));
    EXPECT_EQ(out.text, QStringLiteral("Tidy text."));
    EXPECT_TRUE(out.llmApplied);
    ASSERT_EQ(onDevice->requests().size(), 1u);
    const auto& request = onDevice->requests().front();
    EXPECT_EQ(request.text, QStringLiteral("tidy text"));
    EXPECT_EQ(request.mode, LLMMode::cleanup);
    EXPECT_EQ(request.prompt, QStringLiteral("Write it tidy."));
    EXPECT_FALSE(request.outputLanguage);
    EXPECT_EQ(request.dictionaryTerms,
              (QList<DictionaryTerm>{{QStringLiteral("murmur bridge"), QStringLiteral("Murmurbridge")}}));
    EXPECT_EQ(out.facts.server, ServedBy::thisMac());
    EXPECT_FALSE(out.facts.attempt);
    EXPECT_FALSE(out.facts.routingNotice);
    EXPECT_FALSE(status->processingActivity());  // ended with the pass
    EXPECT_TRUE(toasts().isEmpty());
}

TEST_F(DictationTextPass, TheActivityShowsThePhaseOfTheFormat) {
    struct Case {
        const char* formatID;
        const char* language;
        ProcessingActivity::Phase phase;
        bool translating;
    };
    const Case cases[] = {
        {"clean", "de", ProcessingActivity::Phase::cleaningUp(), false},
        {"email", "de", ProcessingActivity::Phase::formatting(QStringLiteral("Email")), false},
        {"translate", "de", ProcessingActivity::Phase::translating(AppSettings::languageDisplayName("en")), true},
        // Translating into the spoken language is no translation.
        {"translate", "en", ProcessingActivity::Phase::cleaningUp(), false},
    };
    for (const Case& c : cases) {
        settings->setActiveFormatID(QString::fromLatin1(c.formatID));
        settings->setInputLanguage(QString::fromLatin1(c.language));
        std::optional<ProcessingActivity> shown;
        const auto connection = QObject::connect(status.get(), &StatusManager::processingActivityChanged, [&] {
            if (status->processingActivity()) shown = status->processingActivity();
        });
        run(words(100));
        QObject::disconnect(connection);
        ASSERT_TRUE(shown) << c.formatID;
        EXPECT_EQ(shown->phase, c.phase) << c.formatID << " " << c.language;
        EXPECT_EQ(shown->provider, ProcessingActivity::Provider::thisMac());
        EXPECT_FALSE(shown->canCancel);
        EXPECT_EQ(shown->expected, ProcessingActivity::expectedDictationDuration(100, c.translating,
                                                                                 ProcessingActivity::Provider::thisMac()));
        EXPECT_EQ(onDevice->requests().back().outputLanguage.has_value(), c.translating) << c.formatID;
    }
}

TEST_F(DictationTextPass, AFailedAcceleratorIsNoticedAndTheOnDeviceAnswerServes) {
    auto codex = acceleratorOf(QStringLiteral("OpenAI"));
    codex->script({Step::fail(FakeLinkFailure::noUsableAnswer())});
    onDevice->script({Step::answer(QStringLiteral("Local answer."))});
    LogCapture log;
    const Processed out = run(QStringLiteral("raw words"));
    EXPECT_EQ(out.text, QStringLiteral("Local answer."));
    EXPECT_TRUE(out.llmApplied);
    const QString notice = QString::fromUtf8("OpenAI returned no usable answer — used on-device instead");
    EXPECT_EQ(routerNotices, QStringList{notice});
    EXPECT_EQ(out.facts.routingNotice, notice);
    EXPECT_EQ(out.facts.server, ServedBy::thisMac());
    EXPECT_EQ(out.facts.attempt, QStringLiteral("OpenAI"));
    EXPECT_TRUE(log.contains(QString::fromUtf8("■ processTranscription: OpenAI failed — dictation continues on on-device")));

    // Served by the accelerator itself.
    codex->script({Step::answer(QStringLiteral("Remote answer."))});
    const Processed remote = run(QStringLiteral("raw words"));
    EXPECT_EQ(remote.text, QStringLiteral("Remote answer."));
    EXPECT_EQ(remote.facts.server, ServedBy::provider(QStringLiteral("OpenAI")));
    EXPECT_FALSE(remote.facts.routingNotice);
}

TEST_F(DictationTextPass, FidelityOutcomes) {
    onDevice->script({Step::fail(LLMError::fidelityPartial(QStringLiteral("Half tidy."), 2, 5))});
    const Processed partial = run(QStringLiteral("half tidy"));
    const QString partialNotice = QString::fromUtf8("Clean Up changed the wording — 2 of 5 sentences kept as spoken");
    EXPECT_EQ(partial.text, QStringLiteral("Half tidy."));
    EXPECT_TRUE(partial.llmApplied);
    EXPECT_EQ(partial.facts.partialNotice, partialNotice);
    EXPECT_EQ(partial.facts.server, ServedBy::thisMac());

    onDevice->script({Step::fail(LLMError::fidelityRejected(QStringLiteral("reworded")))});
    const Processed rejected = run(QStringLiteral("as spoken"));
    const QString rejectedNotice = QString::fromUtf8("Clean Up changed the wording — raw text kept");
    EXPECT_EQ(rejected.text, QStringLiteral("as spoken"));
    EXPECT_FALSE(rejected.llmApplied);
    EXPECT_EQ(rejected.facts.degradationReason, rejectedNotice);
    EXPECT_EQ(toasts(), (QList<QString>{partialNotice, rejectedNotice}));
}

TEST_F(DictationTextPass, TheDeadlineEndsAJobThatDoesNotAnswer) {
    onDevice->script({Step::hangUntilCancelled()});
    LogCapture log;
    auto running = pass(QStringLiteral("a few words"));  // 96 tokens ÷ 12 + 4 = 12 s
    advance(11900ms);
    EXPECT_FALSE(running.isReady());
    advance(200ms);
    ASSERT_TRUE(running.isReady());
    const Processed out = runTask(running);
    EXPECT_EQ(out.text, QStringLiteral("a few words"));
    EXPECT_FALSE(out.llmApplied);
    EXPECT_EQ(onDevice->cancelledCount(), 1);
    const QString notice = QString::fromUtf8("Text cleanup timed out — using raw text");
    EXPECT_EQ(toasts(), QList<QString>{notice});
    EXPECT_EQ(out.facts.degradationReason, notice);
    EXPECT_TRUE(log.contains(QStringLiteral("■ processTranscription: LLM timed out after 12.")));
    EXPECT_FALSE(status->processingActivity());
}

TEST_F(DictationTextPass, ALateAnswerIsAwaitedButNotUsed) {
    auto release = std::make_shared<AsyncEvent>();
    onDevice->script({Step::waitForRelease(release, QStringLiteral("Too late."))});
    auto running = pass(QStringLiteral("a few words"));
    advance(13s);
    // The job ignores its cancellation: the pass waits for it rather than leave it behind.
    EXPECT_FALSE(running.isReady());
    release->set();
    ASSERT_TRUE(running.isReady());
    const Processed out = runTask(running);
    EXPECT_EQ(out.text, QStringLiteral("a few words"));
    EXPECT_FALSE(out.llmApplied);
    EXPECT_EQ(onDevice->cancelledCount(), 1);
}

TEST_F(DictationTextPass, AFallToThisComputerExtendsTheDeadlineAndSwitchesTheActivity) {
    // Codex first, 100 words, the 9B model: a soft deadline of 54.8 s.
    auto codex = acceleratorOf(QStringLiteral("OpenAI"));
    auto codexFails = std::make_shared<AsyncEvent>();
    codex->script({failWhenReleased(codexFails, FakeLinkFailure::timedOut())});
    onDevice->script({Step::hangUntilCancelled()});
    std::vector<ProcessingActivity> shown;
    QObject::connect(status.get(), &StatusManager::processingActivityChanged, [&] {
        if (status->processingActivity()) shown.push_back(*status->processingActivity());
    });
    LogCapture log;
    auto running = pass(words(100));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].provider, ProcessingActivity::Provider::codex());

    advance(40s);
    codexFails->set();  // 40 s in: the deadline moves to 40 + 26.8 = 66.8 s
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].provider, ProcessingActivity::Provider::thisMac());
    EXPECT_EQ(shown[1].notice, QString::fromUtf8("Codex didn't answer — switched to this computer"));
    EXPECT_EQ(shown[1].phaseStartedAt, wallStart.addSecs(40));
    EXPECT_EQ(shown[1].expected,
              40s + *ProcessingActivity::expectedDictationDuration(100, false, ProcessingActivity::Provider::thisMac()));
    EXPECT_EQ(timingLines.size(), 1);
    EXPECT_TRUE(log.contains(QString::fromUtf8("■ processTranscription: OpenAI failed — dictation continues on on-device")));

    advance(26700ms);  // 66.7 s
    EXPECT_FALSE(running.isReady());
    advance(200ms);
    ASSERT_TRUE(running.isReady());
    const Processed out = runTask(running);
    EXPECT_FALSE(out.llmApplied);
    EXPECT_EQ(toasts(), QList<QString>{QString::fromUtf8(
                            "No usable answer from OpenAI, and this computer did not finish in time — raw text used")});
    EXPECT_EQ(out.facts.attempt, QStringLiteral("OpenAI"));
}

TEST_F(DictationTextPass, AnEarlyFallKeepsTheLaterSoftDeadline) {
    auto codex = acceleratorOf(QStringLiteral("OpenAI"));
    auto codexFails = std::make_shared<AsyncEvent>();
    codex->script({failWhenReleased(codexFails, FakeLinkFailure::timedOut())});
    onDevice->script({Step::hangUntilCancelled()});
    auto running = pass(words(100));
    advance(10s);
    codexFails->set();  // 10 + 26.8 = 36.8 s is earlier than 54.8 s
    advance(36900ms);
    EXPECT_FALSE(running.isReady());
    advance(8s);  // 54.9 s
    ASSERT_TRUE(running.isReady());
    EXPECT_FALSE(runTask(running).llmApplied);
}

TEST_F(DictationTextPass, AChainThatFailsEverywhereShowsItsOwnNoticeAndTheUntouchedRawText) {
    auto codex = acceleratorOf(QStringLiteral("OpenAI"));
    codex->script({Step::fail(FakeLinkFailure::timedOut())});
    onDevice->script({Step::fail(LLMError::emptyResult())});
    // Long and mostly repetition: the repeat filter would rebuild it.
    QStringList sentences;
    for (int i = 0; i < 8; ++i) sentences << QStringLiteral("This sentence was said again and again by the speaker");
    sentences << QStringLiteral("And this one only once");
    const QString raw = sentences.join(QStringLiteral(". ")) + u'.';
    const Processed out = run(raw);
    const QString notice = QString::fromUtf8("OpenAI unavailable — and the on-device fallback failed too");
    EXPECT_EQ(out.text, raw);
    EXPECT_FALSE(out.llmApplied);
    EXPECT_EQ(toasts(), QList<QString>{notice});
    EXPECT_EQ(out.facts.degradationReason, notice);
    EXPECT_NE(onDevice->requests().front().text, raw);  // the model was handed the filtered text
}

TEST_F(DictationTextPass, AnEngineErrorOnThisComputerGivesTheFallbackNotice) {
    struct Case {
        const char* formatID;
        QString notice;
    };
    const Case cases[] = {
        {"clean", QString::fromUtf8("Formatting failed — raw text was used")},
        {"translate", QString::fromUtf8("Translation failed — raw text used, not translated")},
    };
    for (const Case& c : cases) {
        shownToasts.clear();
        settings->setActiveFormatID(QString::fromLatin1(c.formatID));
        onDevice->script({Step::fail(LLMError::emptyResult())});
        LogCapture log;
        const Processed out = run(QStringLiteral("as spoken"));
        EXPECT_EQ(out.text, QStringLiteral("as spoken"));
        EXPECT_FALSE(out.llmApplied);
        EXPECT_EQ(toasts(), QList<QString>{c.notice}) << c.formatID;
        EXPECT_TRUE(log.contains(QStringLiteral("On-device LLM failed:"))) << c.formatID;
    }
    // The model went away during the job.
    shownToasts.clear();
    settings->setActiveFormatID(QStringLiteral("clean"));
    auto release = std::make_shared<AsyncEvent>();
    onDevice->script({failWhenReleased(release, std::runtime_error("gone"))});
    auto running = pass(QStringLiteral("as spoken"));
    onDevice->loaded = false;
    release->set();
    ASSERT_TRUE(running.isReady());
    runTask(running);
    EXPECT_EQ(toasts(), QList<QString>{kMissingModel});
}

TEST_F(DictationTextPass, ASubstitutedFormatBringsItsOwnPrompt) {
    settings->setActiveFormatPrompt(QStringLiteral("the active prompt"));
    OutputFormat email = formats->activeFormat();
    email.id = QStringLiteral("letter");
    email.prompt = QStringLiteral("Write a letter.");
    email.engine = Format::translate;
    email.outputLanguageOverride = QStringLiteral("fr");
    const DictationRequest substituted = controller->makeDictationRequest(email);
    EXPECT_EQ(substituted.prompt, QStringLiteral("Write a letter."));
    EXPECT_EQ(substituted.outputLanguage, QStringLiteral("fr"));

    const DictationRequest active = controller->makeDictationRequest(formats->activeFormat());
    EXPECT_EQ(active.prompt, QStringLiteral("the active prompt"));
    settings->setActiveFormatEngine(Format::meeting);
    EXPECT_EQ(controller->makeDictationRequest(formats->activeFormat()).prompt, QString());
}

TEST_F(DictationTextPass, StyleExamplesComeFromTheHistoryOfTheSameFormat) {
    TranscriptionHistory::Entry entry;
    entry.id = QUuid::createUuid();
    entry.rawText = QStringLiteral("so um the meeting is at nine");
    entry.text = QStringLiteral("The meeting is at nine.");
    entry.language = QStringLiteral("de");
    entry.mode = QStringLiteral("cleanup");
    entry.appliedFormat = Format::clean;
    entry.formatID = QStringLiteral("clean");
    history->add(entry);
    const DictationRequest request = controller->makeDictationRequest(formats->activeFormat());
    EXPECT_EQ(request.styleExamples, (QList<StyleExample>{{entry.rawText, entry.text}}));
}

TEST_F(DictationTextPass, ThePreviewLabelNamesTheTranslationAndWhoServedIt) {
    const QString base = QStringLiteral("📝 Raw · ") + AppSettings::languageDisplayName("de");
    EXPECT_EQ(controller->previewContextLabel(std::nullopt), base);
    settings->setActiveFormatID(QStringLiteral("translate"));
    const QString translated = base + QStringLiteral(" → ") + AppSettings::languageDisplayName("en");
    struct Case {
        std::optional<ServedBy> server;
        bool acceleratorInFront;
        QString label;
    };
    const Case cases[] = {
        {ServedBy::thisMac(), false, translated + QStringLiteral(" (on-device)")},
        {ServedBy::provider(QStringLiteral("OpenAI")), false, translated + QStringLiteral(" (Codex)")},
        {ServedBy::provider(QStringLiteral("Anthropic")), false, translated + QStringLiteral(" (Claude)")},
        {ServedBy::provider(QStringLiteral("Mistral")), false, translated + QStringLiteral(" (Mistral)")},
        {ServedBy::provider(QString()), false, translated},
        {std::nullopt, false, translated + QStringLiteral(" (on-device)")},
        {std::nullopt, true, translated},
    };
    for (const Case& c : cases) {
        accelerator = c.acceleratorInFront ? FakeLLMEngine::commandLine(QStringLiteral("OpenAI")) : nullptr;
        EXPECT_EQ(controller->previewContextLabel(c.server), c.label);
    }
}

TEST_F(DictationTextPass, WithoutARouterTheLanguageModelEngineServes) {
    EngineProvider provider;
    provider.getLLMEngine = [this] { return std::shared_ptr<LLMEngineProtocol>(onDevice); };
    auto recorderOwned = std::make_unique<FakeRecorder>();
    RecordingController plain(*status, *settings, *history, *dictionary, provider, *meetings, *formats,
                              std::make_unique<ResultPreviewController>(), std::move(recorderOwned),
                              testHome() + QStringLiteral("/plain-spills"), std::make_unique<SpillRecoveryModel>());
    plain.clock = manual.clock();
    onDevice->script({Step::answer(QStringLiteral("Direct."))});
    const Processed out = runTask(plain.processTranscription(QStringLiteral("direct"), true, true));
    EXPECT_EQ(out.text, QStringLiteral("Direct."));
    EXPECT_EQ(out.facts.server, ServedBy::thisMac());
}

}  // namespace
}  // namespace mb::test
