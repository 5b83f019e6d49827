#pragma once

#include "audio/MeetingAudioBuffer.h"
#include "audio/VADDetector.h"
#include "core/RecordingMode.h"
#include "dictation/CaptureStopTrigger.h"
#include "dictation/DictationDeadline.h"
#include "dictation/DictationRequest.h"
#include "dictation/DetachedTask.h"
#include "dictation/DictationRoute.h"
#include "dictation/EngineProvider.h"
#include "dictation/SessionCapture.h"
#include "dictation/SessionStopArtifacts.h"
#include "dictation/SpillHousekeeping.h"
#include "dictation/TalkCapture.h"
#include "dictation/TalkPassFacts.h"
#include "dictation/TalkStreamState.h"
#include "core/OutputFormat.h"
#include "notes/MeetingEmail.h"
#include "notes/SessionSummaryService.h"
#include "history/TranscriptionHistory.h"
#include "llm/MemoryInfo.h"
#include "models/ModelInfo.h"
#include "core/ServedBy.h"
#include "platform/async/AsyncClock.h"
#include "platform/async/CancellationToken.h"
#include "platform/audiodevices/AudioDeviceSystem.h"
#include "platform/clipboard/PasteboardWriting.h"
#include "platform/clock/ContinuousClock.h"
#include "preview/ResultPreviewController.h"
#include "sessions/DiarizationService.h"
#include "sessions/MeetingSessionPhaseTimeline.h"
#include "core/ProcessingActivity.h"
#include "core/ActionBanner.h"
#include "speech/LanguageMismatchDetector.h"
#include "speech/TranscribedSegment.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mb {

class AppSettings;
class AudioRecorderControlling;
class ChunkedTranscriptionScheduler;
class CustomDictionary;
class FormatLibrary;
class MeetingStore;
class ProcessingActivityHost;
class ResultPreviewController;
struct Meeting;
struct SessionResultApply;
class SpillRecoveryModel;
class StatusManager;

// Every capture passes through here: the Talk side (start, streaming, stop, final pass, text
// pass, delivery) and the session side. Each flow keeps its state in an object of its own
// (TalkCapture, SessionCapture, SpillHousekeeping); the text pass hands its facts back as a
// value. This object holds the shared services, the owner's wiring and the injectables.
// Main thread only; the recorder's level and silence callbacks come in on the audio thread
// and are relayed here.
class RecordingController : public QObject {
    Q_OBJECT
public:
    using Readiness = MeetingSummaryLLMReadiness;
    using DictationMismatch = LanguageMismatchDetector::DictationMismatch;

    static constexpr int sampleRate = 16000;
    static constexpr std::chrono::milliseconds streamingWakePeriod{500};
    static constexpr qint64 streamingMinimumNewSamples = 16000;
    static constexpr std::chrono::seconds streamingPassTimeout{30};
    static constexpr int streamingTentativeSegments = 2;
    static constexpr int streamingMinimumSegments = 3;
    static constexpr std::chrono::seconds streamingStopWait{2};
    static constexpr qint64 minimumEngineSamples = 4800;
    static constexpr std::chrono::seconds finalPassTimeout{15};
    static constexpr qint64 minimumTailSamples = 1600;
    static constexpr double holdTapSeconds = TalkCapture::holdTapSeconds;
    static constexpr double lateMicrophoneSeconds = 0.3;
    static constexpr double spillRetentionSeconds = SpillHousekeeping::retentionSeconds;

    // The result of the text pass (the dictation's processed text) and what it found out.
    struct ProcessedText {
        QString text;
        bool llmApplied = false;
        std::optional<OutputFormat> format;
        TalkPassFacts facts;
    };
    // The result of the final pass, with the text pass's facts and the language verdict.
    struct FinalPassResult {
        QString text;
        QString rawText;
        bool llmApplied = false;
        std::optional<OutputFormat> format;
        bool finalPassTimedOut = false;
        TalkPassFacts facts;
        std::optional<DictationMismatch> languageMismatch;
    };
    struct FinalPassSegments {
        std::vector<TranscribedSegment> segments;
        bool timedOut = false;
    };

    RecordingController(StatusManager& status, AppSettings& settings, TranscriptionHistory& history,
                        CustomDictionary& customDictionary, EngineProvider engineProvider, MeetingStore& meetingStore,
                        FormatLibrary& formatLibrary, std::unique_ptr<ResultPreviewController> resultPreview,
                        std::unique_ptr<AudioRecorderControlling> recorder, QString spillDirectory,
                        std::unique_ptr<SpillRecoveryModel> spillRecovery, QObject* parent = nullptr);
    ~RecordingController() override;

    StatusManager& status() const { return status_; }
    AppSettings& settings() const { return settings_; }
    TranscriptionHistory& history() const { return history_; }
    AudioRecorderControlling& recorder() const { return *recorder_; }
    ResultPreviewController& resultPreview() const { return *resultPreview_; }
    SpillRecoveryModel& spillRecovery() const { return spills_.recovery(); }
    const QString& spillDirectory() const { return spills_.directory(); }
    const EngineProvider& engineProvider() const { return engineProvider_; }

    // --- The flows' state, read-only from outside ------------------------------------------
    const TalkCapture& talkCapture() const { return talk_; }
    const SessionCapture& sessionCapture() const { return session_; }
    const TalkStreamState& talkStream() const { return talk_.stream(); }
    const std::optional<DetachedTask>& streamingTask() const { return talk_.streamingTask(); }
    bool isTalkDictationInFlight() const { return talk_.isTalkDictationInFlight(); }
    quint64 talkDictationGeneration() const { return talk_.talkDictationGeneration(); }
    // Open Talk result panels and session result windows.
    int openTalkPreviews() const { return openTalkPreviews_; }
    int openSessionResults() const { return openSessionResults_; }

    // --- Wiring, set by the owner -------------------------------------------------------
    std::function<void()> onResetToggleState;
    std::function<QCoro::Task<void>()> onDrainPendingReloads;
    std::function<void()> onRecordingComplete;
    std::function<void()> onTalkPreviewClosed;
    std::function<void()> onSessionResultClosed;
    std::function<std::optional<AudioDeviceID>()> selectedDeviceIDProvider;
    std::function<void(const QString&)> onHoldModeTap;
    // Called exactly when isTalkDictationInFlight goes from true to false.
    std::function<void()> onTalkDictationSettled;
    // Opens the e-mail draft for the recipients in the mail program; false when none took it.
    std::function<QCoro::Task<bool>(MeetingEmail::Draft draft, QStringList recipients)> openMailDraft =
        &MeetingEmail::openDraft;
    // The desktop's clipboard, where the e-mail text goes when no mail program opened.
    std::function<PasteboardWriting&()> generalPasteboard;

    // --- Injectable clocks and services ------------------------------------------------
    // The monotonic clock the streaming loop, the time-outs and the hold-tap check run on.
    AsyncClock clock = AsyncClock::continuous();
    std::function<ContinuousClock::time_point()> holdTapClock = [] { return ContinuousClock::now(); };
    std::function<QDateTime()> wallClock = [] { return QDateTime::currentDateTimeUtc(); };
    // The process's and the machine's memory, read by the session side.
    std::function<MemoryInfo()> memoryInfoProvider = &MemoryInfo::current;
    // The language models whose entry for the active one gives a notes run or a preview
    // conversion its single-call token budget.
    QList<ModelInfo> languageModelCatalogue = ModelInfo::llmModels() + ModelInfo::translationModels();
    // A new diarizer for every session stop.
    std::function<std::unique_ptr<DiarizationProviding>()> diarizerFactory = [] {
        return std::make_unique<DiarizationService>();
    };
    std::function<QCoro::Task<bool>(double seconds, CancellationToken)> quickRecordingCapSleep;
    // The default of the sleep closures: true when the time passed, false when the token cut
    // it short. A negative or non-finite span sleeps not at all, and a span beyond the
    // longest a setting may hold is cut to that, so the conversion to nanoseconds is safe.
    static QCoro::Task<bool> sleepSeconds(AsyncClock clock, double seconds, CancellationToken cancellation);
    std::chrono::nanoseconds micStartFailureBackoff{3'000'000'000};
    std::chrono::nanoseconds pipelineFailureBackoff{3'000'000'000};
    std::function<void(bool enabled)> playStartSound;
    std::function<void(bool enabled)> playStopSound;
    // The process of the application in front, for the paste target.
    std::function<std::optional<qint64>()> frontmostProcessID;
    // Types the text into the focused application.
    std::function<void(const QString& text, bool checkTarget)> injectText;
    // Leaves the text on the clipboard with the notice to paste by hand.
    std::function<void(const QString& text)> copyForManualPaste;

    // Deletes a filed spill's audio and side file; a test's stand-in may leave them.
    std::function<void(MeetingAudioBuffer&)> deleteRecoveredSpill = [](MeetingAudioBuffer& spill) { spill.deleteFile(); };
    // The limits and the sleep of the session caps.
    double sessionRecordingWarnSeconds = 5400.0;
    double sessionRecordingStopSeconds = 7200.0;
    std::function<QCoro::Task<bool>(double seconds, CancellationToken)> sessionRecordingCapSleep;

    // --- Talk start, discard and stop ----------------------------------------------------
    QCoro::Task<void> startRecording();
    // `keyDownAt`: when the Talk key went down, on the monotonic clock of `clock`.
    QCoro::Task<void> discardTalkCapture(ContinuousClock::time_point keyDownAt);
    // The stop dispatcher of every trigger: a running session stops only for the user, a
    // lost device or its own cap.
    QCoro::Task<void> stopCapture(CaptureStopTrigger trigger);
    QCoro::Task<void> stopRecording();

    // --- Session side entry points the application reaches -----------------------------
    // Notes for the session window: assembles the summary service from this controller's
    // engines and settings, runs it, and labels who cleaned the text and which language the
    // notes are in. The two callbacks and the run's token ride along explicitly (task-local
    // values don't survive a suspension here).
    QCoro::Task<MeetingSummary> runSessionSummary(QString firstText, QString secondText, OutputFormat format,
                                                  std::optional<QString> pinnedNotesLanguage,
                                                  std::optional<QString> language,
                                                  JobFallbackEngine::LinkSwitched onLinkSwitch = {},
                                                  std::function<QCoro::Task<void>(MeetingSummarizer::ExtractProgress)> onExtractProgress = {},
                                                  CancellationToken cancellation = {});

    QCoro::Task<void> startMeetingRecording();
    // Ends the running session (or routes to the Talk stop): the rest of the spill is
    // transcribed, speakers labelled, the session stored and its spill deleted, then the
    // result window is shown and its answer applied. Every failure leaves the audio stored
    // or kept on disk and offered for a retry. Returns once all of that is over.
    QCoro::Task<void> stopMeetingRecording();
    // Turns the running dictation into a session in one main-thread turn; false when refused,
    // with nothing changed.
    QCoro::Task<bool> promoteToMeeting();
    // Drops a session that this very key press started less than a second ago (monotonic).
    QCoro::Task<void> discardSessionStartedByCombination(ContinuousClock::time_point keyDownAt);
    // Drops the running session without transcribing it.
    QCoro::Task<void> discardSessionCapture();

    // --- Session stop ------------------------------------------------------------------------
    // Notes of the stopped session in a format; never fails.
    using SessionSummarize = std::function<QCoro::Task<MeetingSummary>(OutputFormat format)>;
    using SpeakerNames = std::function<void(const std::optional<QMap<QString, QString>>& mapping)>;
    // A replacement of the session result window, with the window's inputs.
    using SessionResultPresenter = std::function<QCoro::Task<SessionResultApply>(
        QString rawTranscript, SessionStopArtifacts artifacts, std::function<QCoro::Task<Readiness>()> readiness,
        SessionSummarize summarize, SpeakerNames onSpeakerNames)>;
    SessionResultPresenter sessionResultNamingPresenter;
    SessionResultPresenter sessionResultPreviewPresenter;
    // The session window's view over a stopped session, built by the application from the
    // views above this library; its runs link their activity to the window's host, and the
    // window's token ends a run it cancels.
    using HostedSessionSummarize = std::function<QCoro::Task<MeetingSummary>(
        OutputFormat format, QPointer<ProcessingActivityHost> host, CancellationToken cancellation)>;
    using SessionWindowContent = std::function<ResultPreviewController::SessionContentFactory(
        QString rawTranscript, SessionStopArtifacts artifacts, std::function<QCoro::Task<Readiness>()> readiness,
        HostedSessionSummarize summarize, SpeakerNames onSpeakerNames)>;
    SessionWindowContent sessionWindowContent;
    // The waits of the final drain's retry and of the error status after a failed stop.
    std::chrono::milliseconds stopRetryDelay{1000};
    std::chrono::milliseconds stopFailureErrorDelay{3000};
    // From 20 minutes of audio on, the speaker step is expected to take this long per minute.
    static constexpr double speakerSecondsPerAudioMinute = 0.65;
    static constexpr double speakerEstimateMinimumMinutes = 20;
    static constexpr std::chrono::seconds summaryReadinessTimeout{180};
    static std::optional<std::chrono::milliseconds> identifyingSpeakersEstimate(qint64 sampleCount);

    // The final drain, retried once after 1 s when the engine failed; a retry that left
    // audio untranscribed on a cancellation counts as a failure.
    QCoro::Task<QString> drainSessionSchedulerWithRetry(std::shared_ptr<ChunkedTranscriptionScheduler> scheduler,
                                                        std::shared_ptr<MeetingAudioBuffer> spill,
                                                        qint64 finalSampleCount);
    // Lists a kept spill for a retry from the menu, once, at the end.
    void offerSpillAfterStopFailure(MeetingAudioBuffer& spill);
    // The spill lost writes but a transcript came back: the partial session is stored as
    // raw notes flagged incomplete, or, when the store refuses, the spill is kept.
    QCoro::Task<void> handlePartialWriteLoss(QString transcript, SessionStopArtifacts artifacts,
                                             std::shared_ptr<MeetingAudioBuffer> spill);
    // Clears the stopping spill only while it still names this stop's spill.
    void releaseStoppingSpill(const std::optional<QString>& url);
    void logPhaseTimeline(const MeetingSessionPhaseTimeline& timeline);
    // After 3 s, gives the status back to ready while it still shows the stop's error.
    void clearStopFailureErrorLater();

    // --- Session notes and the window's answer ------------------------------------------------
    // One notes run of the session window; the host is the window's, when it has one. A
    // cancelled run ends in the raw transcript without a reason and stores nothing.
    static QCoro::Task<MeetingSummary> summarizeSession(QPointer<RecordingController> controller,
                                                        std::shared_ptr<MeetingSessionPhaseTimeline> timeline,
                                                        QString rawTranscript, SessionStopArtifacts artifacts,
                                                        QUuid sessionID, QString sourceText, OutputFormat format,
                                                        QPointer<ProcessingActivityHost> host = {},
                                                        CancellationToken cancellation = {});
    std::optional<QUuid> beginSummarizeBusy();
    void endSummarizeBusy(const std::optional<QUuid>& token);
    void restoreReadyAfterSessionWindow();
    struct NotesActivity {
        QUuid id;
        JobFallbackEngine::LinkSwitched linkSwitched;
        std::function<QCoro::Task<void>(MeetingSummarizer::ExtractProgress)> extractProgress;
    };
    NotesActivity beginNotesActivity(double audioSeconds, QPointer<ProcessingActivityHost> host = {});
    static void notesActivityLinkSwitched(StatusManager& status, const QUuid& activityID, bool largeModel,
                                          double audioMinutes, const std::optional<QString>& from,
                                          const std::optional<QString>& to, const QDateTime& now);
    static void notesActivityExtractProgress(StatusManager& status, const QUuid& activityID,
                                             const MeetingSummarizer::ExtractProgress& progress, const QDateTime& now);
    std::optional<Meeting> storedSessionDraft(const QUuid& id) const;
    void applySummaryToMeeting(const QUuid& id, const MeetingSummary& summary, const OutputFormat& format,
                               const std::optional<DiarizationOutcome>& outcome, bool cancelled = false);
    // Folds the window's answer into the stored session and ends the stop.
    QCoro::Task<void> applySessionResultAnswer(SessionResultApply answer, QUuid sessionID,
                                               SessionStopArtifacts artifacts);
    // The notes of the answer as an e-mail draft in the mail program, with the stored
    // record's speaker names; the text on the clipboard when no mail program takes it.
    QCoro::Task<void> openSessionEmailDraft(SessionResultApply answer, SessionStopArtifacts artifacts,
                                            std::optional<Meeting> stored);
    // The session language check of one notes run, with its log line and toast.
    MeetingSummary checkSessionLanguage(MeetingSummary summary, const QString& rawTranscript);

    // --- Session chunks ----------------------------------------------------------------------
    // The scheduler of a new session, over the engine and the language current now.
    std::shared_ptr<ChunkedTranscriptionScheduler> makeSessionScheduler();
    // One with a live session's limits over this engine and language.
    static std::shared_ptr<ChunkedTranscriptionScheduler> makeSessionScheduler(
        std::shared_ptr<TranscriptionEngineProtocol> engine, const QString& language);
    // The detector's session profile; its boundaries go to this scheduler.
    VADDetector::Profile sessionChunkingProfile(std::shared_ptr<ChunkedTranscriptionScheduler> scheduler);
    // The detector's boundary callback: callable on any thread, it hands the boundary to the
    // main thread and returns. Holds the controller weakly and the scheduler strongly.
    static void handleSessionBoundary(QPointer<RecordingController> controller, VADDetector::BoundaryReason reason,
                                      std::shared_ptr<ChunkedTranscriptionScheduler> scheduler);
    // The boundary on the main thread: its offset into the spill goes to the scheduler, and an
    // ingest is chained behind the newest one, while the session is still the same.
    static QCoro::Task<void> addSessionBoundary(QPointer<RecordingController> controller,
                                                VADDetector::BoundaryReason reason,
                                                std::shared_ptr<ChunkedTranscriptionScheduler> scheduler);
    // One ingest: waits for the one before it, then transcribes what the boundaries closed.
    static QCoro::Task<void> runSessionIngest(std::optional<DetachedTask> previous,
                                              std::shared_ptr<ChunkedTranscriptionScheduler> scheduler,
                                              std::shared_ptr<MeetingAudioBuffer> spill, CancellationToken token);

    // --- Unfinished session recordings ---------------------------------------------------
    // The window of the key-combination discard, measured from the start of the session.
    static constexpr std::chrono::milliseconds combinationDiscardWindow{1000};
    // Recovery cuts a spill every 25 s of audio.
    static constexpr double recoveryChunkSeconds = 25.0;
    // Transcribes one unfinished recording and files it as a session; true when filed.
    // Every failure keeps the spill and says why.
    QCoro::Task<bool> recoverSpill(MeetingAudioBuffer::OrphanedSpill spill);
    // The format a spill's stored id names now (retired ids followed), if any.
    static std::optional<OutputFormat> formatForRecoveredSpill(const std::optional<QString>& id,
                                                               const QList<OutputFormat>& formats);
    OutputFormat fallbackSessionFormat() const;
    // Cut offsets every chunkSeconds of audio, the end itself excluded.
    static std::vector<qint64> recoveryBoundaries(qint64 totalSamples, qint64 sampleRate, double chunkSeconds);
    static QString unsupportedLanguageMessage(const QString& code);
    bool failSpillRecovery(const QString& text);
    void endSpillRecovery();
    void scanOrphanedSpills();
    void discardSpill(const MeetingAudioBuffer::OrphanedSpill& spill);
    void discardRecoverableSpills();

    // --- Streaming, final pass and text pass ---------------------------------------------
    QCoro::Task<void> streamingLoop(CancellationToken cancellation);
    QCoro::Task<FinalPassResult> runTalkFinalPass(std::shared_ptr<TranscriptionEngineProtocol> engine,
                                                  std::vector<float> samples,
                                                  std::vector<TranscribedSegment> confirmed, QString language,
                                                  std::optional<bool> vadSpeechSeen, float lastConfirmedEnd,
                                                  QDateTime stopStart);
    // The dictation text pass: drops recogniser artefacts and runs the active format
    // through the language model under a deadline; every failure ends in the raw text with
    // a notice, so it never fails as a whole.
    QCoro::Task<ProcessedText> processTranscription(QString rawText, bool emitsPhraseHallucinations,
                                                    std::optional<bool> vadSpeechSeen);
    DictationRequest makeDictationRequest(const OutputFormat& format) const;
    QString fallbackNotice(bool translating, bool engineLoaded) const;
    static QString noAnswerNotice(const QString& provider);
    static ProcessingActivity::Phase dictationPhase(const OutputFormat& format,
                                                    const std::optional<QString>& outputLanguage);
    // The label of raw text in the Talk result panel, with the translation and who served it.
    QString previewContextLabel(const std::optional<ServedBy>& server) const;

    // What a link switch of one pass needs of that pass.
    struct DictationLinkSwitchContext {
        std::shared_ptr<DictationDeadline> deadline;
        DictationDeadline::duration onDeviceAllowance{};
        std::shared_ptr<DictationRouteLog> routeLog;
        QUuid activityID;
        int words = 0;
        bool translating = false;
    };
    // The chain gave up `from` for `to` (none: this computer): a fall to this computer
    // gives the local model its full time from now, the first failed provider is noted,
    // and the running activity moves to the new provider.
    static QCoro::Task<void> handleDictationLinkSwitch(QPointer<RecordingController> controller,
                                                       DictationLinkSwitchContext context, std::optional<QString> from,
                                                       std::optional<QString> to);

    // Time budgets of the pass. Generation speed of the selected on-device model in
    // tokens per second.
    static double onDeviceTokensPerSecond(const QString& model);
    // budget ÷ speed + 4 s, within 10 s and 60 s.
    static DictationDeadline::duration onDeviceAllowance(int tokenBudget, const QString& model);
    // 20 s + 0.08 s a word (0.096 s translating), within 20 s and 60 s.
    static DictationDeadline::duration commandLineAllowance(int words, bool translating);
    // The soft deadline: the on-device allowance, plus the command-line one when the chain
    // starts remote, never beyond the hard limit.
    static DictationDeadline::duration softDictationDeadline(int words, bool translating, const QString& model,
                                                             bool startsRemote);
    // Non-empty pieces of the text split at the space character.
    static int dictationWordCount(const QString& text);

    // --- Result routing ------------------------------------------------------------------
    // The facts are the text pass's, for the history entry.
    QCoro::Task<void> routeTalkResult(QString text, QString rawText, bool llmApplied,
                                      std::optional<DictationMismatch> mismatch, std::optional<OutputFormat> format,
                                      std::optional<QString> endNotice, TalkPassFacts facts = {});
    // The text to deliver, its format, and the facts with any degradation it added.
    struct QuickCopy {
        QString text;
        Format applied = Format::verbatim;
        TalkPassFacts facts;
    };
    QCoro::Task<QuickCopy> quickCopyResult(OutputFormat format, QString text, QString rawText, bool llmApplied,
                                           TalkPassFacts facts = {});
    struct ConvertedText {
        QString text;
        TalkPassFacts facts;
    };
    QCoro::Task<ConvertedText> convertPreviewText(QString text, OutputFormat format,
                                                  std::optional<QString> targetLanguage);
    // Shows the banner of a degraded result; returns its message, the degradation reason.
    std::optional<QString> recordDegradation(Format kind, std::exception_ptr error);
    static std::optional<ActionBanner> degradationNotice(Format kind, std::exception_ptr error, bool llmLoading);
    static std::optional<QString> stopNotice(std::optional<int> capMinutes, bool finalPassTimedOut);
    static std::optional<QString> combinedNotices(const std::optional<QString>& a, const std::optional<QString>& b);
    QString historyFormatID(Format applied) const;
    QCoro::Task<void> handlePipelineFailure(std::exception_ptr error, std::vector<TranscribedSegment> segments);
    void deliverRawFallback(const QString& text, const QString& toast, const std::optional<QString>& failureReason);

    // --- Shared operations ---------------------------------------------------------------
    OutputFormat resolveDictationFormat();
    static QString formatSubstitutionNotice(const OutputFormat& format);
    std::optional<QString> microphoneStartNotice() const;
    QString localModelNotReadyMessage(const std::optional<Readiness>& readiness) const;
    // The active language model's context size in the catalogue, capped; none when unknown.
    std::optional<qint64> singleCallTokenLimit() const;
    bool isSessionCaptureRecording() const;
    void selectMeetingFormatForPromotion();
    // The recorder's level and the detector's silence callbacks, called on the audio
    // thread and relayed to the main thread. The level relay holds only the status, the
    // silence relay the controller weakly: a silence after the controller is gone does
    // nothing.
    std::function<void(float)> audioLevelRelay() const;
    std::function<void()> vadSilenceRelay();
    void relayAudioLevel(float level);
    void relayVADSilence();
    std::optional<QString> takeHoldTapNotice();
    // Records whether the key-release stop now being handled was a tap in hold mode.
    void noteHoldTap();
    void armQuickRecordingCap();
    // The session caps: armed while a session records, warn at one time and stop at another.
    void observeSessionRecordingForCaps();
    void updateSessionCapState();
    void armSessionRecordingCaps();
    void sessionCapWarn(double warn, double stop);
    void sessionCapStop(double stop);
    // Reports a microphone that did not start and, after micStartFailureBackoff, gives the
    // status back when nothing replaced the error meanwhile. Returns at once.
    void handleMicrophoneStartFailure(std::exception_ptr error);
    static QString microphoneStartFailureMessage(std::exception_ptr error);

    static QString holdTapHint();
    static QString emptyTranscriptionNotice(bool finalPassTimedOut);
    static std::optional<QString> joinNotices(const std::optional<QString>& a, const std::optional<QString>& b);
    // The texts of the segments joined with single spaces and trimmed.
    static QString joinedText(const std::vector<TranscribedSegment>& segments);

private:
    // One live pass over the samples, racing its time-out.
    QCoro::Task<std::vector<TranscribedSegment>> runStreamingPass(std::shared_ptr<TranscriptionEngineProtocol> engine,
                                                                  std::vector<float> samples,
                                                                  std::optional<QString> language, float startTime,
                                                                  CancellationToken cancellation);
    // One final engine call, racing its time-out.
    QCoro::Task<FinalPassSegments> transcribeFinalPass(std::shared_ptr<TranscriptionEngineProtocol> engine,
                                                       std::vector<float> samples, QString language, float startTime,
                                                       QDateTime stopStart);
    QCoro::Task<void> awaitStreamingTaskEnd(QDateTime stopStart);
    std::vector<float> readTrimmedTalkSamples(QDateTime stopStart);
    QCoro::Task<void> finishTalkWithoutResult(QString notice);
    // Clears isTalkDictationInFlight and reports the settlement, when it was set.
    void settleTalkDictation();
    TranscriptionHistory::Entry makeEntry(const QString& text, const QString& rawText, Format applied,
                                          const QString& formatID, const TalkPassFacts& facts,
                                          const std::optional<QString>& note, const std::optional<QString>& endNotice,
                                          const std::optional<DictationMismatch>& mismatch) const;
    qint64 msSince(const QDateTime& start) const;
    QCoro::Task<void> drainPendingReloads();
    // The recording start of the status, also on the monotonic clock.
    void markRecordingStart();
    // The session stop's pieces; each ends the stop with the common tail.
    struct SessionStop;
    QCoro::Task<void> failSessionTranscription(std::shared_ptr<SessionStop> stop, QString errorText);
    QCoro::Task<void> endSessionWithoutResult(std::shared_ptr<SessionStop> stop, bool writeFailed);
    QCoro::Task<void> storeAndPresentSession(std::shared_ptr<SessionStop> stop, QString transcript);
    QCoro::Task<SessionResultApply> presentSessionResult(std::shared_ptr<SessionStop> stop, QString transcript,
                                                         QUuid sessionID);
    void finishSessionStop(const SessionStop& stop);
    QUuid beginStopActivity(ProcessingActivity::Phase phase, std::optional<std::chrono::milliseconds> expected);
    Meeting newSessionRecord(const QString& transcript, const SessionStopArtifacts& artifacts) const;
    // The spill stays with the reason in its side file and is offered; the user is told.
    void keepSpillForRetry(MeetingAudioBuffer& spill, const QString& reason, const QString& message);
    void readyWithoutResult();
    // The error's own description.
    static QString errorText(std::exception_ptr error);
    // The stored session with the id, without a word when there is none.
    std::optional<Meeting> storedSession(const QUuid& id) const;

    StatusManager& status_;
    AppSettings& settings_;
    TranscriptionHistory& history_;
    CustomDictionary& customDictionary_;
    EngineProvider engineProvider_;
    MeetingStore& meetingStore_;
    FormatLibrary& formatLibrary_;
    std::unique_ptr<ResultPreviewController> resultPreview_;
    std::unique_ptr<AudioRecorderControlling> recorder_;
    // The wait that gives a stop's error back to ready; cancelled when the controller goes.
    std::optional<DetachedTask> stopFailureErrorClear_;
    SpillHousekeeping spills_;
    TalkCapture talk_;
    SessionCapture session_;
    int openTalkPreviews_ = 0;
    int openSessionResults_ = 0;
    std::optional<ContinuousClock::time_point> recordingStartedAt_;
    // Spills filed in this run whose audio file outlived its deletion: never filed twice.
    QSet<QString> filedSpills_;
};

}  // namespace mb
