/*
 * Shows a session in two stages, first its transcript and then the notes made from it, and runs
 * the summaries that lead from one to the other. Showing the view queues loadSessionFormats, which
 * picks a format and may start the first run; startSummary hands a numbered run to the runSummary
 * coroutine, whose result comes back through finishSummary. Beside it pollReadiness asks for the
 * model's loading state and feeds the progress shown in the bars. Both coroutines carry a QPointer
 * and their own number, and drop their answer once the view is gone or the number has changed.
 * Methods change the members first and then call refresh, which brings the widgets in line with
 * them.
 */
#include "session_window/SessionResultPreviewView.h"

#include "platform/accessibility/AccessibilityAnnouncer.h"
#include "platform/accessibility/QtAccessibilityAnnouncer.h"
#include "preview/ProcessingActivityHost.h"
#include "preview/ProcessingActivityRow.h"
#include "session_window/MeetingResultView.h"
#include "settings/AppSettings.h"
#include "ui/ActivitySpinner.h"
#include "ui/ElidingComboBox.h"
#include "ui/FilledButton.h"
#include "ui/SymbolIcons.h"
#include "ui/ThemeDivider.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QShowEvent>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace mb {

namespace {

constexpr int pickerMaximumWidth = 210;
constexpr int progressBarWidth = 120;
// Caps the activity row, its slot and the caption alike, so a long text cannot push the buttons
// out of the bar.
constexpr int progressTextMaximumWidth = 220;

// The window's background behind a stage.
class StagePlate : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The colour is looked up at each paint instead of being kept, so a plain repaint is enough to
    // pick up a changed token.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), ThemeTokens::background().in(this)); }
};

// The caption's font: the system font at 11 points when its digits share one width, so the
// seconds do not make the caption jitter; the fixed-pitch font at that size otherwise.
QFont equalDigitFont() {
    QFont font = ThemeTokens::systemFont(11, QFont::Normal);
    const QFontMetricsF metrics(font);
    const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
    // Each digit from 1 to 9 is measured against the zero; the first one that differs settles it,
    // and the fixed-pitch font is returned at once.
    for (char digit = '1'; digit <= '9'; ++digit)
        if (!qFuzzyCompare(metrics.horizontalAdvance(QLatin1Char(digit)), zero)) {
            QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            fixed.setPointSizeF(11);
            return fixed;
        }
    return font;
}

}  // namespace

// "Apply" on a bordered button, or the small spinner while a run is in progress.
class SessionResultPreviewView::ApplyButton : public QPushButton {
public:
    ApplyButton(qreal fontSize, QWidget* parent) : QPushButton(parent) {
        setFont(ThemeTokens::systemFont(fontSize, QFont::Medium));
        setText(label());
        // The spinner is a child placed by hand, not by a layout, so placeSpinner has to run
        // whenever the button's size or state changes.
        spinner_ = new ActivitySpinner(ActivitySpinner::Size::small, tr("Creating session notes"), this);
        spinner_->hide();
    }
    static QString label() { return tr("Apply"); }
    void setBusy(bool busy) {
        // refresh calls this on every update, also while the state stays the same; the early
        // return keeps those calls from touching text and geometry.
        if (busy == busy_) return;
        busy_ = busy;
        // The spinner alone takes less room than "Apply": in the narrowest window the bar
        // needs it for the progress group.
        setText(busy ? QString() : label());
        spinner_->setVisible(busy);
        // The button may keep its size when the text goes, and then no resize event would come to
        // centre the spinner.
        placeSpinner();
        updateGeometry();
    }
    bool isBusy() const { return busy_; }

protected:
    void resizeEvent(QResizeEvent* e) override {
        QPushButton::resizeEvent(e);
        placeSpinner();
    }

private:
    // Centres the spinner at its own preferred size: in a button 60 wide, a spinner 16 wide starts
    // at (60 - 16) / 2 = 22.
    void placeSpinner() {
        const QSize s = spinner_->sizeHint();
        spinner_->setGeometry(QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s));
    }
    ActivitySpinner* spinner_ = nullptr;
    bool busy_ = false;
};

// The summarize bar's Cancel: its label draws its own plate; name and hint follow the state.
class SessionResultPreviewView::CancelButton : public FilledButton {
public:
    CancelButton(std::function<void()> action, QWidget* parent)
        : FilledButton(tr("Cancel"),
                       Style{ThemeTokens::surfaceStrong(), ThemeTokens::textPrimary(),
                             ThemeTokens::systemFont(12, QFont::Medium), 16, 8, 6},
                       std::move(action), parent) {}
    // The flag is stored as well as the text, because accessibleFacts works out name and
    // description from it each time it is asked.
    void setSummarizing(bool summarizing) {
        summarizing_ = summarizing;
        setText(summarizing ? tr("Cancel summary") : tr("Cancel"));
        updateGeometry();
    }
    AccessibleFacts accessibleFacts() const override {
        AccessibleFacts f = AccessibleFacts::named(QAccessible::Button,
                                                   summarizing_ ? tr("Cancel summary") : tr("Cancel"));
        f.description = summarizing_ ? tr("Stops summary generation and keeps the transcript open.")
                                     : tr("Dismiss without creating a summary");
        return f;
    }

private:
    bool summarizing_ = false;
};

// What a bar shows while a run is in progress: the model's loading progress or a spinner,
// then the run's activity or the caption (loading detail, else the time the run has taken).
class SessionResultPreviewView::ProgressGroup : public QWidget {
public:
    // Builds two pairs of alternatives in one row: spinner or loading bar, then activity slot or
    // caption. Which of each pair is seen is decided in refresh, not here.
    ProgressGroup(SessionResultPreviewView* view, QWidget* parent) : QWidget(parent), view_(view) {
        setObjectName(QStringLiteral("progressGroup"));
        setAccessibleName(tr("Creating session notes"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        spinner_ = new ActivitySpinner(ActivitySpinner::Size::small, tr("Creating session notes"), this);
        row->addWidget(spinner_, 0, Qt::AlignVCenter);
        bar_ = new QProgressBar(this);
        bar_->setObjectName(QStringLiteral("readinessBar"));
        // Progress comes as a fraction from 0 to 1, and the bar takes whole numbers; a range of
        // 1000 gives it steps of a tenth of a percent.
        bar_->setRange(0, 1000);
        bar_->setTextVisible(false);
        bar_->setFixedSize(progressBarWidth, 6);
        bar_->setAccessibleName(tr("Creating session notes"));
        bar_->setAccessibleDescription(tr("In progress"));
        row->addWidget(bar_, 0, Qt::AlignVCenter);
        activitySlot_ = new QWidget(this);
        activitySlot_->setMaximumWidth(progressTextMaximumWidth);
        auto* slotLayout = new QHBoxLayout(activitySlot_);
        slotLayout->setContentsMargins(0, 0, 0, 0);
        row->addWidget(activitySlot_, 0, Qt::AlignVCenter | Qt::AlignLeft);
        caption_ = new ThemeLabel(QString(), ThemeTokens::textMuted(), equalDigitFont(), this);
        caption_->setObjectName(QStringLiteral("progressCaption"));
        caption_->setMaximumWidth(progressTextMaximumWidth);
        // The caption can be a loading detail from outside this class; as plain text, any markup
        // in it is shown literally.
        caption_->setTextFormat(Qt::PlainText);
        row->addWidget(caption_, 0, Qt::AlignVCenter | Qt::AlignLeft);
        tick_ = new QTimer(this);
        tick_->setInterval(1000);
        // A tick renews only the caption's text from the view's clock; the rest of the group waits
        // for the next refresh.
        connect(tick_, &QTimer::timeout, this, [this] { setCaption(view_->progressCaptionText()); });
    }

    // Reads everything from the view, so it can be called at any time and repeatedly. A known
    // loading progress swaps the spinner for the bar, and a loading detail takes precedence over
    // the run's activity.
    void refresh() {
        const auto& progress = view_->summaryReadinessProgress();
        spinner_->setVisible(!progress);
        bar_->setVisible(progress.has_value());
        // Values outside 0 to 1 are clamped before scaling: 0.4567 becomes 457, and 1.2 becomes
        // 1000.
        if (progress) bar_->setValue(int(std::lround(std::clamp(*progress, 0.0, 1.0) * 1000)));
        const std::optional<ProcessingActivity> activity =
            view_->summaryReadinessDetail() ? std::nullopt : view_->activityHost().activity();
        // The row is rebuilt only when the activity differs from the one on show, so the repeated
        // refreshes during a run leave it standing.
        if (activity != shownActivity_) {
            shownActivity_ = activity;
            // Deleting the widget also takes it out of the slot's layout; the pointer is cleared
            // because no new row follows when there is no activity.
            delete activityRow_;
            activityRow_ = nullptr;
            if (activity) {
                activityRow_ = new ProcessingActivityRow(*activity, {}, true, activitySlot_);
                activityRow_->setMaximumWidth(progressTextMaximumWidth);
                activitySlot_->layout()->addWidget(activityRow_);
            }
        }
        activitySlot_->setVisible(activity.has_value());
        caption_->setVisible(!activity);
        setCaption(view_->progressCaptionText());
        // The caption counts seconds only while it is on screen.
        if (isVisibleTo(window()) && caption_->isVisibleTo(this)) {
            // Starting a running timer would begin its second anew, and refreshes coming faster
            // than that would keep it from ever firing.
            if (!tick_->isActive()) tick_->start();
        } else {
            tick_->stop();
        }
    }

    // The caption takes the room its text needs, up to its limit.
    void setCaption(const QString& text) {
        caption_->setText(text);
        // Two pixels are added to the measured width. Text measuring 90 asks for 92, while text
        // measuring 400 is held to the limit of 220.
        const int needed = caption_->fontMetrics().horizontalAdvance(text) + 2;
        caption_->setMinimumWidth(std::min(needed, progressTextMaximumWidth));
    }

protected:
    void hideEvent(QHideEvent* e) override {
        QWidget::hideEvent(e);
        tick_->stop();
    }
    // Catches up on what changed while the group was hidden, and starts the tick again if the
    // caption is the part on show.
    void showEvent(QShowEvent* e) override {
        QWidget::showEvent(e);
        refresh();
    }

private:
    // Not owned: the group sits inside this view's widget tree and reads the view's state instead
    // of keeping a copy.
    SessionResultPreviewView* view_;
    ActivitySpinner* spinner_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QWidget* activitySlot_ = nullptr;
    ProcessingActivityRow* activityRow_ = nullptr;
    // The activity that activityRow_ was built from, kept for the comparison in refresh; empty
    // when there is no row.
    std::optional<ProcessingActivity> shownActivity_;
    ThemeLabel* caption_ = nullptr;
    QTimer* tick_ = nullptr;
};

// The activity host and both stages are built before the closing refresh, which reaches into
// widgets of both stages. No run starts here; that waits for the first show event.
SessionResultPreviewView::SessionResultPreviewView(Inputs inputs, Services services, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)), services_(std::move(services)) {
    setObjectName(QStringLiteral("sessionResultPreview"));
    // A provisional choice: loadSessionFormats checks it against the formats that exist. Without
    // settings it is "meeting".
    selectedFormatID_ = services_.settings ? services_.settings->activeFormatID() : QStringLiteral("meeting");
    activityHost_ = new ProcessingActivityHost(this);
    // A cancel from the run's activity, wherever it was offered, reaches the window here.
    connect(activityHost_, &ProcessingActivityHost::cancelRequestsChanged, this, [this] {
        // The host exposes a count of requests, not a flag. Comparing it with the last count seen
        // makes a repeated signal for the same request do nothing.
        if (activityHost_->cancelRequests() == seenCancelRequests_) return;
        seenCancelRequests_ = activityHost_->cancelRequests();
        cancelSummary(true);
    });
    connect(activityHost_, &ProcessingActivityHost::activityChanged, this, [this] { refresh(); });

    setMinimumSize(640, 420);
    setMaximumHeight(600);
    stages_ = new QStackedLayout(this);
    stages_->setContentsMargins(0, 0, 0, 0);
    transcriptStage_ = buildTranscriptStage();
    notesStage_ = buildNotesStage();
    stages_->addWidget(transcriptStage_);
    stages_->addWidget(notesStage_);
    refresh();
}

// The run number is cleared before the tokens are cancelled. In this body the QPointer held by the
// coroutine is still set, since the QWidget base has not been destroyed yet, so if cancelling
// resumes the coroutine at once, the cleared number is what turns its result away.
SessionResultPreviewView::~SessionResultPreviewView() {
    // Whatever is still running can no longer reach this view, and is stopped.
    summaryTask_.reset();
    if (summaryToken_) summaryToken_->cancel();
    if (readinessPollToken_) readinessPollToken_->cancel();
}

ResultPreviewController::SessionContentFactory SessionResultPreviewView::contentFactory(
    SessionResultContent::WindowSession session, Summarize summarize, Readiness readiness, SpeakerNames onSpeakerNames,
    Services services) {
    return [session = std::move(session), summarize = std::move(summarize), readiness = std::move(readiness),
            onSpeakerNames = std::move(onSpeakerNames),
            services = std::move(services)](std::shared_ptr<SessionWindowInput> windowInput,
                                            ResultPreviewController::SessionAction onAction) -> QWidget* {
        // The captures are const inside this lambda and have to serve further calls, so the
        // services are copied before the default announcer is filled in. The session and the
        // callbacks are copied for the same reason; only the arguments of this one call are moved.
        Services s = services;
        if (!s.announcer) s.announcer = QtAccessibilityAnnouncer::forApplication();
        return new SessionResultPreviewView(
            Inputs{session, summarize, readiness, onSpeakerNames, std::move(windowInput), std::move(onAction)},
            std::move(s));
    };
}

// --- Pure rules ---------------------------------------------------------------------------

QString SessionResultPreviewView::resolveFormatID(const QString& wanted, const QList<OutputFormat>& formats) {
    const auto has = [&formats](const QString& id) {
        return std::any_of(formats.begin(), formats.end(), [&id](const OutputFormat& f) { return f.id == id; });
    };
    const QString meeting = QStringLiteral("meeting");
    // Without any formats the answer is still "meeting", an ID that matches no entry. Otherwise
    // the order is wanted, "meeting", first in the list: wanting "weekly" from "standup" and
    // "meeting" gives "meeting", and from "standup" alone gives "standup".
    if (formats.isEmpty()) return meeting;
    if (has(wanted)) return wanted;
    if (has(meeting)) return meeting;
    return formats.first().id;
}

QString SessionResultPreviewView::elapsedText(double seconds) {
    // Rounds down and treats negative time as zero. 75.9 seconds become 75 and read 1:15; minutes
    // are not carried into hours, so 3725 seconds read 62:05.
    const qint64 whole = seconds > 0 ? qint64(std::floor(seconds)) : 0;
    const QString clock = QString::asprintf("%lld:%02lld", whole / 60, whole % 60);
    return tr("Summarizing… %1").arg(clock);
}

// A loading detail wins over the clock. With no run started the time is zero, so the caption reads
// 0:00 instead of failing.
QString SessionResultPreviewView::progressCaptionText() const {
    if (summaryReadinessDetail_) return *summaryReadinessDetail_;
    double seconds = 0;
    if (summaryStartedAt_) seconds = std::chrono::duration<double>(services_.clock.now() - *summaryStartedAt_).count();
    return elapsedText(seconds);
}

// --- Runs ---------------------------------------------------------------------------------

QList<OutputFormat> SessionResultPreviewView::librarySessionFormats() const {
    // Keeps only the formats whose engine is the meeting one, in the library's order. Without a
    // formats source the list is empty, which startSummary and refresh treat as nothing to run.
    QList<OutputFormat> formats;
    if (!services_.formats) return formats;
    for (const OutputFormat& f : services_.formats())
        if (f.engine == Format::meeting) formats << f;
    return formats;
}

// Runs after each show that the program itself causes, so the active format in the settings
// replaces a choice made before the view was hidden. The pickers are filled before refresh, which
// looks for the selected ID among their items.
void SessionResultPreviewView::loadSessionFormats() {
    sessionFormats_ = librarySessionFormats();
    selectedFormatID_ = resolveFormatID(services_.settings ? services_.settings->activeFormatID() : QString(),
                                        sessionFormats_);
    fillPickers();
    refresh();
    autoStartSummary();
}

void SessionResultPreviewView::autoStartSummary() {
    // The automatic run happens once: its flag survives a cancel, so showing the view again does
    // not restart a run the user stopped. With no formats the flag stays unset, and a later show
    // can still start it.
    if (appliedSummary_ || isSummarizing_ || hasAutoStartedSummary_ || sessionFormats_.isEmpty()) return;
    startSummary(true);
}

// Reads the library again instead of relying on the list from the last show, so a format added or
// removed since then is taken into account.
void SessionResultPreviewView::startSummary(bool automatic) {
    sessionFormats_ = librarySessionFormats();
    fillPickers();
    if (sessionFormats_.isEmpty()) {
        refresh();
        return;
    }
    // The first format is the fallback when the selected ID is no longer in the library. The
    // selection itself is left alone.
    OutputFormat format = sessionFormats_.first();
    for (const OutputFormat& f : sessionFormats_)
        if (f.id == selectedFormatID_) {
            format = f;
            break;
        }
    // A run still in progress is stopped, and dropped when it returns.
    if (summaryToken_) summaryToken_->cancel();
    summaryTask_.reset();
    if (automatic) hasAutoStartedSummary_ = true;
    // Has to be set before startReadinessPolling, because the polling loop checks it on entry and
    // would end at once.
    isSummarizing_ = true;
    keptVersionNotice_.reset();
    // Set before refresh, whose progress caption counts from this moment.
    summaryStartedAt_ = services_.clock.now();
    announce(tr("Creating session notes…"));
    startReadinessPolling();
    // Run numbers only grow. If run 3 answers late, after run 4 has started, it finds 4 in
    // summaryTask_ and its result is dropped.
    const quint64 run = ++lastRun_;
    summaryTask_ = run;
    summaryToken_ = CancellationToken();
    refresh();
    // QCoro tasks start eagerly, so this call runs up to the first real suspension and may even
    // reach finishSummary before it returns. That is why number, token and widgets are all set up
    // above and nothing follows.
    runSummary(QPointer<SessionResultPreviewView>(this), run, std::move(format), inputs_.summarize,
               QPointer<ProcessingActivityHost>(activityHost_), *summaryToken_);
}

// Takes the view as a QPointer and the rest by value, so all it needs lives in the coroutine's own
// frame and survives the view being destroyed during the wait.
QCoro::Task<void> SessionResultPreviewView::runSummary(QPointer<SessionResultPreviewView> self, quint64 run,
                                                       OutputFormat format, Summarize summarize,
                                                       QPointer<ProcessingActivityHost> host,
                                                       CancellationToken cancellation) {
    MeetingSummary result;
    // Without a summarize function nothing is awaited, and an empty summary goes straight to
    // finishSummary.
    if (summarize) result = co_await summarize(format, host, cancellation);
    // Cancelled, replaced, or the window has gone: the result reaches nothing.
    if (!self || self->summaryTask_ != run) co_return;
    self->finishSummary(result, format);
}

// Clears the run's state first, so that each refresh below already sees an idle view. A degraded
// result is shown if there are no notes yet or the present ones are degraded too; over real notes
// only its reason is kept.
void SessionResultPreviewView::finishSummary(const MeetingSummary& result, const OutputFormat& format) {
    isSummarizing_ = false;
    summaryTask_.reset();
    summaryToken_.reset();
    stopReadinessPolling();
    summaryStartedAt_.reset();
    // A fallback never replaces real notes: they stay, with the reason below the bar.
    if (result.degradedToRaw && appliedSummary_ && !appliedSummary_->degradedToRaw) {
        // The reason may be missing; then no notice appears and nothing is announced.
        // appliedFormat_ is left alone as well, so it still matches the notes on screen.
        keptVersionNotice_ = result.failureReason;
        refresh();
        if (result.failureReason) announce(*result.failureReason);
        return;
    }
    appliedFormat_ = format.engine;
    notesLanguageNotice_ = SessionNotesLanguageNotice::pinned(
        format, result, services_.settings ? services_.settings->inputLanguage() : QString());
    appliedSummary_ = result;
    // Comes before refresh because it creates the notes view on the first result; refresh then
    // gives that view its retry action and switches to its stage.
    refreshNotes();
    refresh();
    announce(tr("Session notes ready."));
}

void SessionResultPreviewView::cancelSummary(bool announceIt) {
    // Hiding the view ends here too, often with nothing running; an idle view must neither refresh
    // nor announce a cancel.
    if (!summaryTask_ && !isSummarizing_) return;
    if (summaryToken_) summaryToken_->cancel();
    summaryToken_.reset();
    summaryTask_.reset();
    // Only the run's state is cleared. Notes from an earlier run stay applied, so cancelling a
    // re-summarize leaves them on screen.
    isSummarizing_ = false;
    summaryStartedAt_.reset();
    stopReadinessPolling();
    refresh();
    if (announceIt) announce(tr("Summary canceled. Transcript is still available."));
}

void SessionResultPreviewView::cancelOrDismiss() {
    // Button and Escape share this: the first press during a run only stops it, and a second one
    // then dismisses the window with an empty summary.
    if (isSummarizing_) {
        cancelSummary(true);
        return;
    }
    if (inputs_.onAction) inputs_.onAction(MeetingResultAction::cancel, QString(), MeetingSummary{}, Format::meeting);
}

void SessionResultPreviewView::requestResummarize() {
    // A count and not a flag, so that each press hands the notes view a new value, even when the
    // previous request was for the same format.
    ++reapplyRequests_;
    // The notes view commits the names being edited, then asks for the run.
    if (notesView_) notesView_->setReapplyRequests(reapplyRequests_);
}

void SessionResultPreviewView::setSelectedFormatID(const QString& id) {
    // Both pickers follow through refresh. A choice takes effect at the next startSummary and is
    // not written to the settings here.
    selectedFormatID_ = id;
    refresh();
}

void SessionResultPreviewView::startReadinessPolling() {
    if (readinessPollToken_) readinessPollToken_->cancel();
    // Polling has its own number and token, separate from the run's, so a poll left over from an
    // earlier run cannot write its answer into the new one.
    const quint64 poll = ++lastPoll_;
    readinessPollTask_ = poll;
    readinessPollToken_ = CancellationToken();
    pollReadiness(QPointer<SessionResultPreviewView>(this), poll, inputs_.meetingSummaryReadiness, services_.clock,
                  *readinessPollToken_);
}

void SessionResultPreviewView::stopReadinessPolling() {
    if (readinessPollToken_) readinessPollToken_->cancel();
    readinessPollToken_.reset();
    readinessPollTask_.reset();
    // The last answer goes as well; otherwise the next run would open with the old loading bar and
    // detail until its first poll came back.
    summaryReadinessProgress_.reset();
    summaryReadinessDetail_.reset();
}

QCoro::Task<void> SessionResultPreviewView::pollReadiness(QPointer<SessionResultPreviewView> self, quint64 poll,
                                                          Readiness readiness, AsyncClock clock,
                                                          CancellationToken token) {
    // Tested again after every wait, since the view may have been destroyed or the run ended
    // meanwhile. The QPointer comes first because the other tests read through it.
    const auto current = [&] { return self && self->isSummarizing_ && self->readinessPollTask_ == poll; };
    while (current() && !token.isCancelled()) {
        // Without a readiness source the polling ends, and the bar shows the spinner with the
        // activity or elapsed time for the whole run.
        if (!readiness) co_return;
        const MeetingSummaryLLMReadiness answer = co_await readiness();
        if (!current() || token.isCancelled()) co_return;
        if (answer.is(MeetingSummaryLLMReadiness::Case::loading)) {
            self->summaryReadinessProgress_ = answer.progress();
            self->summaryReadinessDetail_ = answer.detail();
        } else {
            // Any answer other than loading clears both values, which turns the loading bar back
            // into the spinner once the model is ready.
            self->summaryReadinessProgress_.reset();
            self->summaryReadinessDetail_.reset();
        }
        self->refresh();
        // The pause is counted from the end of the last answer, so a slow source is not asked
        // again while a question is still open.
        co_await clock.sleepUntil(clock.now() + readinessPollInterval, token);
    }
}

void SessionResultPreviewView::announce(const QString& text) {
    if (services_.announcer) services_.announcer->announce(text, announcementPriority);
}

void SessionResultPreviewView::forwardAction(MeetingResultAction action, const QString& attendeesText) {
    // Sends the summary on screen with the engine that made it, not the format now chosen in a
    // picker, which may differ.
    if (inputs_.onAction) inputs_.onAction(action, attendeesText, appliedSummary_.value_or(MeetingSummary{}), appliedFormat_);
}

// --- Views --------------------------------------------------------------------------------

QComboBox* SessionResultPreviewView::makePicker(QWidget* parent) {
    auto* picker = new ElidingComboBox(parent);
    picker->setMaximumWidth(pickerMaximumWidth);
    picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // activated fires only when the user picks an item. Index changes made by fillPickers and
    // refresh do not come back as a choice.
    connect(picker, &QComboBox::activated, this, [this, picker](int index) {
        if (index >= 0) setSelectedFormatID(picker->itemData(index).toString());
    });
    return picker;
}

void SessionResultPreviewView::fillPickers() {
    for (QComboBox* box : {summarizePicker_, resummarizePicker_}) {
        auto* picker = qobject_cast<ElidingComboBox*>(box);
        // Clearing and filling change the current index, and those signals must not get out.
        // Afterwards the first item is current, so callers follow with refresh to put the
        // selection back.
        QSignalBlocker block(picker);
        picker->clear();
        for (const OutputFormat& f : sessionFormats_)
            picker->addSymbolItem(SymbolIcons::drawableSymbol(f.symbolName), f.name, f.id);
    }
}

// Builds a scrolling transcript that takes the spare height, and below it a bar of fixed height
// that stays in place.
QWidget* SessionResultPreviewView::buildTranscriptStage() {
    auto* stage = new StagePlate(this);
    stage->setObjectName(QStringLiteral("transcriptStage"));
    stage->setAccessibleName(tr("Session notes preview"));
    auto* column = new QVBoxLayout(stage);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* scroll = new QScrollArea(stage);
    scroll->setObjectName(QStringLiteral("transcriptScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // A scroll bar that is there from the start keeps the text width from changing when the
    // transcript outgrows the pane, which would wrap its lines anew.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Created without a parent because setWidget below hands it to the scroll area, which then
    // owns it.
    auto* pane = new QWidget;
    scroll->viewport()->setAutoFillBackground(false);
    auto* paneColumn = new QVBoxLayout(pane);
    paneColumn->setContentsMargins(16, 16, 16, 16);
    paneColumn->setSpacing(16);
    auto* heading = new ThemeLabel(tr("Transcript"), ThemeTokens::textPrimary(), ThemeTokens::fontHeadline(), pane);
    heading->setAccessibleDescription(tr("Heading"));
    paneColumn->addWidget(heading);
    const bool empty = inputs_.session.rawTranscript.isEmpty();
    transcriptText_ = new ThemeLabel(empty ? tr("No transcript available.") : inputs_.session.rawTranscript,
                                     empty ? ThemeTokens::textMuted() : ThemeTokens::textPrimary(),
                                     ThemeTokens::fontBodyLarge(), pane);
    transcriptText_->setObjectName(QStringLiteral("transcriptText"));
    // Without this QLabel would guess the format, and a transcript containing something like <b>
    // could be rendered as rich text.
    transcriptText_->setTextFormat(Qt::PlainText);
    transcriptText_->setWordWrap(true);
    transcriptText_->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    transcriptText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    paneColumn->addWidget(transcriptText_);
    paneColumn->addStretch(1);
    scroll->setWidget(pane);
    // setWidget fills the pane; the stage's plate is the one background.
    pane->setAutoFillBackground(false);
    column->addWidget(scroll, 1);
    column->addWidget(new ThemeDivider(stage));

    auto* bar = new QWidget(stage);
    bar->setObjectName(QStringLiteral("summarizeBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(8);
    row->addWidget(new ThemeLabel(tr("Summarize as"), ThemeTokens::textSecondary(),
                                  ThemeTokens::systemFont(12, QFont::Medium), bar),
                   0, Qt::AlignVCenter);
    summarizePicker_ = makePicker(bar);
    summarizePicker_->setObjectName(QStringLiteral("summarizePicker"));
    summarizePicker_->setAccessibleName(tr("Session format"));
    row->addWidget(summarizePicker_, 0, Qt::AlignVCenter);
    summarizeProgress_ = new ProgressGroup(this, bar);
    row->addWidget(summarizeProgress_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    summarizeButton_ = new ApplyButton(12, bar);
    summarizeButton_->setObjectName(QStringLiteral("summarizeButton"));
    summarizeButton_->setAccessibleName(tr("Summarize"));
    summarizeButton_->setAccessibleDescription(tr("Run the selected summarizer and show the structured result"));
    // Passing false leaves the flag for the automatic start untouched: a run asked for by hand
    // does not use it up.
    connect(summarizeButton_, &QPushButton::clicked, this, [this] { startSummary(false); });
    row->addWidget(summarizeButton_, 0, Qt::AlignVCenter);
    cancelButton_ = new CancelButton([this] { cancelOrDismiss(); }, bar);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    // Only while the transcript stage is on screen: the notes view has its own Escape.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), cancelButton_, nullptr, nullptr, Qt::WindowShortcut);
    // The shortcut belongs to the Cancel button, so it goes out of action together with the stage
    // and takes the same path as a click.
    connect(escape, &QShortcut::activated, this, [this] { cancelOrDismiss(); });
    row->addWidget(cancelButton_, 0, Qt::AlignVCenter);
    bar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    column->addWidget(bar);
    return stage;
}

// Leaves a gap on purpose: the column holds the notice slot at index 0 and the re-summarize area
// at 1, until refreshNotes inserts the notes view between them.
QWidget* SessionResultPreviewView::buildNotesStage() {
    auto* stage = new StagePlate(this);
    stage->setObjectName(QStringLiteral("notesStage"));
    notesColumn_ = new QVBoxLayout(stage);
    notesColumn_->setContentsMargins(0, 0, 0, 0);
    notesColumn_->setSpacing(0);
    noticeSlot_ = new QWidget(stage);
    auto* noticeLayout = new QVBoxLayout(noticeSlot_);
    noticeLayout->setContentsMargins(0, 0, 0, 0);
    noticeSlot_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    notesColumn_->addWidget(noticeSlot_);
    // The notes view goes here, between the notice and the re-summarize area.

    auto* area = new QWidget(stage);
    area->setObjectName(QStringLiteral("resummarizeArea"));
    auto* areaColumn = new QVBoxLayout(area);
    areaColumn->setContentsMargins(0, 0, 0, 0);
    areaColumn->setSpacing(0);
    areaColumn->addWidget(new ThemeDivider(area));
    auto* bar = new QWidget(area);
    bar->setObjectName(QStringLiteral("resummarizeBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(8);
    row->addWidget(new ThemeLabel(tr("Re-summarize as"), ThemeTokens::textMuted(),
                                  ThemeTokens::systemFont(11, QFont::Medium), bar),
                   0, Qt::AlignVCenter);
    resummarizePicker_ = makePicker(bar);
    resummarizePicker_->setObjectName(QStringLiteral("resummarizePicker"));
    resummarizePicker_->setAccessibleName(tr("Re-summarize format"));
    resummarizePicker_->setAccessibleDescription(tr("Select a different format and tap Apply to re-summarize"));
    row->addWidget(resummarizePicker_, 0, Qt::AlignVCenter);
    resummarizeButton_ = new ApplyButton(11, bar);
    resummarizeButton_->setObjectName(QStringLiteral("resummarizeButton"));
    resummarizeButton_->setAccessibleName(tr("Re-summarize"));
    resummarizeButton_->setAccessibleDescription(tr("Re-run the selected summarizer without re-recording"));
    // Goes through the notes view instead of calling startSummary directly, so that names still
    // being edited are not lost.
    connect(resummarizeButton_, &QPushButton::clicked, this, [this] { requestResummarize(); });
    row->addWidget(resummarizeButton_, 0, Qt::AlignVCenter);
    resummarizeProgress_ = new ProgressGroup(this, bar);
    row->addWidget(resummarizeProgress_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    areaColumn->addWidget(bar);
    keptVersionLabel_ = new ThemeLabel(QString(), ThemeTokens::textSecondary(), ThemeTokens::fontCaption(), area);
    keptVersionLabel_->setObjectName(QStringLiteral("keptVersionNotice"));
    keptVersionLabel_->setWordWrap(true);
    keptVersionLabel_->setContentsMargins(16, 0, 16, 8);
    areaColumn->addWidget(keptVersionLabel_);
    area->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    notesColumn_->addWidget(area);
    return stage;
}

SessionResultContent SessionResultPreviewView::notesContent() const {
    return SessionResultContent::fromSessionWindow(appliedSummary_.value_or(MeetingSummary{}), inputs_.session);
}

// The notes view is built with the first summary and kept; later summaries only replace its
// content. The language notice is rebuilt each time, because it depends on the result.
void SessionResultPreviewView::refreshNotes() {
    if (!appliedSummary_) return;
    if (!notesView_) {
        MeetingResultView::Inputs notes;
        notes.content = notesContent();
        notes.onAction = [this](MeetingResultAction action, const QString& attendees) { forwardAction(action, attendees); };
        notes.onSpeakerNames = inputs_.onSpeakerNames;
        notes.windowInput = inputs_.windowInput;
        notes.pasteboard = services_.pasteboard;
        notes.showToast = services_.showToast;
        notesView_ = new MeetingResultView(std::move(notes), notesStage_);
        notesView_->setObjectName(QStringLiteral("notesView"));
        // This window sets the bounds; the notes fill what the bars leave.
        notesView_->setMinimumSize(0, 0);
        notesView_->setMaximumHeight(QWIDGETSIZE_MAX);
        // Index 1 lies between the notice slot and the re-summarize area, and the stretch of 1
        // gives the notes all the height those two leave.
        notesColumn_->insertWidget(1, notesView_, 1);
    } else {
        notesView_->setContent(notesContent());
    }
    delete noticeBar_;
    noticeBar_ = nullptr;
    if (notesLanguageNotice_) {
        noticeBar_ = new SessionNotesLanguageNoticeBar(*notesLanguageNotice_, services_.settingsAccess, noticeSlot_);
        noticeSlot_->layout()->addWidget(noticeBar_);
    }
    // An empty slot is hidden so that it takes no room above the notes.
    noticeSlot_->setVisible(noticeBar_ != nullptr);
}

// The one place where state reaches the widgets of both stages. It starts no run and can be
// repeated at will, so callers need not work out what changed.
void SessionResultPreviewView::refresh() {
    // Guards against a call before the layout exists.
    if (!stages_) return;
    stages_->setCurrentWidget(appliedSummary_ ? notesStage_ : transcriptStage_);
    notesStage_->setAccessibleName(QString());
    // Apply needs an idle view and at least one format, while the pickers below need only the idle
    // view.
    const bool canRun = !isSummarizing_ && !sessionFormats_.isEmpty();
    for (QComboBox* picker : {summarizePicker_, resummarizePicker_}) {
        picker->setEnabled(!isSummarizing_);
        // Stays -1 when the selected ID is not in the picker, which then shows no choice instead
        // of a wrong one.
        int index = -1;
        for (int i = 0; i < picker->count(); ++i)
            if (picker->itemData(i).toString() == selectedFormatID_) index = i;
        QSignalBlocker block(picker);
        picker->setCurrentIndex(index);
    }
    for (ApplyButton* button : {summarizeButton_, resummarizeButton_}) {
        button->setEnabled(canRun);
        button->setBusy(isSummarizing_);
    }
    cancelButton_->setSummarizing(isSummarizing_);
    for (ProgressGroup* group : {summarizeProgress_, resummarizeProgress_}) {
        // Hiding the group also stops its tick through hideEvent, so no timer runs between
        // summaries.
        group->setVisible(isSummarizing_);
        if (isSummarizing_) group->refresh();
    }
    keptVersionLabel_->setVisible(keptVersionNotice_.has_value());
    keptVersionLabel_->setText(keptVersionNotice_.value_or(QString()));
    if (notesView_) {
        // Left empty during a run, which takes the retry action away from the notes view until the
        // run has ended.
        std::function<void()> retry;
        if (!isSummarizing_) retry = [this] { startSummary(false); };
        notesView_->setOnRetry(std::move(retry));
    }
}

QAbstractButton* SessionResultPreviewView::summarizeButton() const { return summarizeButton_; }
QAbstractButton* SessionResultPreviewView::resummarizeButton() const { return resummarizeButton_; }
QAbstractButton* SessionResultPreviewView::cancelButton() const { return cancelButton_; }

bool SessionResultPreviewView::showsSpinner(const QAbstractButton* applyButton) {
    // ApplyButton has no Q_OBJECT macro, so qobject_cast is not an option. A null pointer or
    // another kind of button gives false.
    const auto* button = dynamic_cast<const ApplyButton*>(applyButton);
    return button && button->isBusy();
}

QWidget* SessionResultPreviewView::progressGroup() const {
    // Both groups exist from the start; this returns the one on the stage being shown, and null
    // when no run is in progress.
    if (!isSummarizing_) return nullptr;
    return appliedSummary_ ? static_cast<QWidget*>(resummarizeProgress_) : static_cast<QWidget*>(summarizeProgress_);
}

void SessionResultPreviewView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Spontaneous events come from the window system, for example when a minimized window is
    // restored; reloading then would throw away the format the user has chosen.
    if (e->spontaneous()) return;
    // Once the window is up, so that a run answering at once still finds it.
    QTimer::singleShot(0, this, [this] { loadSessionFormats(); });
}

void SessionResultPreviewView::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    // Closing the view stops the run without an announcement, as nobody is left looking at it; a
    // hide by the window system, such as minimizing, lets it go on.
    if (!e->spontaneous()) cancelSummary(false);
}

}  // namespace mb
