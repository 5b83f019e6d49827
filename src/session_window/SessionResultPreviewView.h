#pragma once

#include "core/Format.h"
#include "core/MeetingSummary.h"
#include "core/OutputFormat.h"
#include "llm/MeetingSummaryLLMReadiness.h"
#include "platform/async/AsyncClock.h"
#include "platform/async/CancellationToken.h"
#include "preview/ResultPreviewController.h"
#include "session_window/SessionNotesLanguageNotice.h"
#include "session_window/SessionNotesLanguageNoticeBar.h"
#include "session_window/content/SessionResultContent.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QComboBox;
class QLabel;
class QProgressBar;
class QStackedLayout;
class QTimer;
class QVBoxLayout;

namespace mb {

class AccessibilityAnnouncer;
class AppSettings;
class MeetingResultView;
class PasteboardWriting;
class ProcessingActivityHost;
class ThemeLabel;

// The session window's root: the transcript of a stopped session with the summarize bar
// until notes are applied, then the notes view with the re-summarize bar. It writes notes
// once by itself in a session format, lets the user cancel and re-summarise with another
// format, and hands the shown notes with the user's ending choice to its owner. A run that
// ends after it was cancelled or replaced, or after the view has gone, is dropped.
// Main thread only.
class SessionResultPreviewView : public QWidget {
    Q_OBJECT
public:
    // One notes run in a format; the host links the run's processing activity to this
    // window, and the token ends the run when the window cancels or replaces it. Never
    // fails: a run that cannot write notes, or was cancelled, returns the raw transcript.
    using Summarize = std::function<QCoro::Task<MeetingSummary>(
        OutputFormat format, QPointer<ProcessingActivityHost> host, CancellationToken cancellation)>;
    using Readiness = std::function<QCoro::Task<MeetingSummaryLLMReadiness>()>;
    using SpeakerNames = std::function<void(const std::optional<QMap<QString, QString>>& mapping)>;

    struct Inputs {
        SessionResultContent::WindowSession session;
        Summarize summarize;
        Readiness meetingSummaryReadiness;
        SpeakerNames onSpeakerNames;
        std::shared_ptr<SessionWindowInput> windowInput;
        ResultPreviewController::SessionAction onAction;
    };
    // What the window works with besides the session.
    struct Services {
        AppSettings* settings = nullptr;
        // Every format of the library, in its order.
        std::function<QList<OutputFormat>()> formats;
        AccessibilityAnnouncer* announcer = nullptr;
        PasteboardWriting* pasteboard = nullptr;
        std::function<void(const QString&)> showToast;
        SessionNotesLanguageNoticeBar::SettingsAccess settingsAccess;
        // Polls the readiness and times the runs; tests hand in a manual clock.
        AsyncClock clock = AsyncClock::continuous();
    };

    static constexpr std::chrono::milliseconds readinessPollInterval{500};
    static constexpr int announcementPriority = 50;

    SessionResultPreviewView(Inputs inputs, Services services, QWidget* parent = nullptr);
    ~SessionResultPreviewView() override;

    // The view for the host's window, over the stopped session.
    static ResultPreviewController::SessionContentFactory contentFactory(SessionResultContent::WindowSession session,
                                                                         Summarize summarize, Readiness readiness,
                                                                         SpeakerNames onSpeakerNames, Services services);

    // The wanted id when a format of the list has it, else "meeting" when one has that id,
    // else the first format's id; "meeting" for an empty list.
    static QString resolveFormatID(const QString& wanted, const QList<OutputFormat>& formats);
    // "Summarizing… 1:15"; whole seconds rounded down, 0 when negative, minutes unlimited.
    static QString elapsedText(double seconds);

    // The steps the bars and the owner's events run.
    void loadSessionFormats();
    void autoStartSummary();
    void startSummary(bool automatic);
    void cancelSummary(bool announce);
    void cancelOrDismiss();
    void requestResummarize();

    // What the window shows now.
    const QList<OutputFormat>& sessionFormats() const { return sessionFormats_; }
    const QString& selectedFormatID() const { return selectedFormatID_; }
    void setSelectedFormatID(const QString& id);
    const std::optional<MeetingSummary>& appliedSummary() const { return appliedSummary_; }
    const std::optional<QString>& keptVersionNotice() const { return keptVersionNotice_; }
    Format appliedFormat() const { return appliedFormat_; }
    const std::optional<SessionNotesLanguageNotice::Pinned>& notesLanguageNotice() const { return notesLanguageNotice_; }
    bool isSummarizing() const { return isSummarizing_; }
    int reapplyRequests() const { return reapplyRequests_; }
    bool hasAutoStartedSummary() const { return hasAutoStartedSummary_; }
    const std::optional<double>& summaryReadinessProgress() const { return summaryReadinessProgress_; }
    const std::optional<QString>& summaryReadinessDetail() const { return summaryReadinessDetail_; }
    ProcessingActivityHost& activityHost() const { return *activityHost_; }
    // The text the progress caption shows now.
    QString progressCaptionText() const;

    // The pieces, for the owner's tests.
    QWidget* transcriptStage() const { return transcriptStage_; }
    QWidget* notesStage() const { return notesStage_; }
    QComboBox* summarizePicker() const { return summarizePicker_; }
    QComboBox* resummarizePicker() const { return resummarizePicker_; }
    QAbstractButton* summarizeButton() const;
    QAbstractButton* resummarizeButton() const;
    QAbstractButton* cancelButton() const;
    // Whether the button shows the spinner in place of "Apply".
    static bool showsSpinner(const QAbstractButton* applyButton);
    MeetingResultView* notesView() const { return notesView_; }
    SessionNotesLanguageNoticeBar* noticeBar() const { return noticeBar_; }
    QLabel* keptVersionLabel() const { return keptVersionLabel_; }
    QLabel* transcriptText() const { return transcriptText_; }
    // The progress group of the bar on screen; none while no run is in progress.
    QWidget* progressGroup() const;

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    class ProgressGroup;
    class ApplyButton;
    class CancelButton;

    static QCoro::Task<void> runSummary(QPointer<SessionResultPreviewView> self, quint64 run, OutputFormat format,
                                        Summarize summarize, QPointer<ProcessingActivityHost> host,
                                        CancellationToken cancellation);
    static QCoro::Task<void> pollReadiness(QPointer<SessionResultPreviewView> self, quint64 poll, Readiness readiness,
                                           AsyncClock clock, CancellationToken token);
    void finishSummary(const MeetingSummary& result, const OutputFormat& format);
    void startReadinessPolling();
    void stopReadinessPolling();
    void announce(const QString& text);
    void forwardAction(MeetingResultAction action, const QString& attendeesText);
    QList<OutputFormat> librarySessionFormats() const;

    QWidget* buildTranscriptStage();
    QWidget* buildNotesStage();
    QComboBox* makePicker(QWidget* parent);
    void fillPickers();
    // Brings every widget in line with the state.
    void refresh();
    void refreshNotes();
    SessionResultContent notesContent() const;

    Inputs inputs_;
    Services services_;

    QList<OutputFormat> sessionFormats_;
    QString selectedFormatID_;
    std::optional<MeetingSummary> appliedSummary_;
    std::optional<QString> keptVersionNotice_;
    Format appliedFormat_ = Format::meeting;
    std::optional<SessionNotesLanguageNotice::Pinned> notesLanguageNotice_;
    bool isSummarizing_ = false;
    int reapplyRequests_ = 0;
    // The running run's number; a result of any other number is dropped.
    std::optional<quint64> summaryTask_;
    // Cancels the running run itself, so that its model call stops and nothing is stored.
    std::optional<CancellationToken> summaryToken_;
    quint64 lastRun_ = 0;
    bool hasAutoStartedSummary_ = false;
    std::optional<double> summaryReadinessProgress_;
    std::optional<QString> summaryReadinessDetail_;
    std::optional<quint64> readinessPollTask_;
    std::optional<CancellationToken> readinessPollToken_;
    quint64 lastPoll_ = 0;
    std::optional<AsyncClock::time_point> summaryStartedAt_;
    ProcessingActivityHost* activityHost_ = nullptr;
    int seenCancelRequests_ = 0;

    QStackedLayout* stages_ = nullptr;
    QWidget* transcriptStage_ = nullptr;
    QWidget* notesStage_ = nullptr;
    QLabel* transcriptText_ = nullptr;
    QComboBox* summarizePicker_ = nullptr;
    QComboBox* resummarizePicker_ = nullptr;
    ApplyButton* summarizeButton_ = nullptr;
    ApplyButton* resummarizeButton_ = nullptr;
    CancelButton* cancelButton_ = nullptr;
    ProgressGroup* summarizeProgress_ = nullptr;
    ProgressGroup* resummarizeProgress_ = nullptr;
    QVBoxLayout* notesColumn_ = nullptr;
    MeetingResultView* notesView_ = nullptr;
    SessionNotesLanguageNoticeBar* noticeBar_ = nullptr;
    QWidget* noticeSlot_ = nullptr;
    QLabel* keptVersionLabel_ = nullptr;
};

}  // namespace mb
