/*
 * Shows one stored recording in a window-modal dialog and lets the user copy, export, mail or
 * convert it. The dialog works on its own copy, recording_, and rebuild() throws the whole content
 * away and makes it anew, with a session or a dictation layout depending on the applied format.
 * The conversion panel reaches the dialog through a Host of callbacks; a finished conversion comes
 * back through converted(), which replaces the copy and schedules a rebuild. Speaker names are
 * edited in speakerNames_ and reach the store only through commitSpeakerNames(), which the copy,
 * save and mail actions for session notes call before they build their text.
 */
#include "history_views/RecordingDetailView.h"

#include "formats/FormatLibrary.h"
#include "history/RecordingLibrary.h"
#include "history/ReprocessService.h"
#include "history_views/RecordingFormatConversionPanel.h"
#include "history_views/RecordingRow.h"
#include "llm/ServedProviderTrace.h"
#include "menubar/MenuHelpers.h"
#include "notes/MeetingEmail.h"
#include "notes/MeetingStore.h"
#include "notes/SessionNotesMarkdown.h"
#include "dictation/DetachedTask.h"
#include "platform/clipboard/GeneralPasteboard.h"
#include "platform/mail/XdgMailLinkOpener.h"
#include "session_window/SessionResultBody.h"
#include "session_window/SessionResultExport.h"
#include "session_window/content/SessionResultContent.h"
#include "sessions/SpeakerLabels.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"
#include "speech/LanguageMismatchDetector.h"
#include "ui/SymbolIcons.h"
#include "ui/SymbolToolButton.h"
#include "ui/SymbolView.h"
#include "ui/ThemeDivider.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimeZone>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace mb {

namespace {

// A capsule of a symbol and a short text, as the rows draw them.
class Badge : public QWidget {
public:
    Badge(QString symbol, QString text, ThemeColor fg, ThemeColor bg, QWidget* parent)
        : QWidget(parent), symbol_(std::move(symbol)), text_(std::move(text)), fg_(fg), bg_(bg) {
        // Fixed in both directions, so a layout gives the badge exactly its sizeHint and never
        // stretches the capsule.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        const QFontMetrics fm(ThemeTokens::systemFont(9, QFont::Medium));
        // Width is 5 margin, 10 symbol, 2 gap, the text and 5 margin: a text 40 wide gives 62. The
        // font must stay the one paintEvent draws with, or the text is cut off or leaves a gap.
        return {5 + 10 + 2 + fm.horizontalAdvance(text_) + 5, std::max(fm.height(), 10) + 2};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 4, 4);
        // Colours are resolved against this widget at each paint, not stored when the badge is
        // made.
        p.fillPath(path, bg_.in(this));
        const int cy = height() / 2;
        p.drawPixmap(QRect(5, cy - 5, 10, 10), SymbolIcons::tinted(symbol_, 10, fg_.in(this), devicePixelRatioF()));
        p.setPen(fg_.in(this));
        p.setFont(ThemeTokens::systemFont(9, QFont::Medium));
        // The text starts at 17, the sum of left margin, symbol and gap in sizeHint; change the
        // two together.
        p.drawText(rect().adjusted(17, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text_);
    }

private:
    QString symbol_, text_;
    ThemeColor fg_, bg_;
};

// Builds one line of notice with an info symbol. The label is the wording for assistive technology
// and may differ from the visible text, so it is set on both the row and the text. The symbol is
// aligned to the top to stay beside the first line when the text wraps.
QWidget* noticeRow(const QString& text, const QString& label, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("notice"));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(4);
    h->addWidget(new SymbolView(QStringLiteral("info.circle"), 10, ThemeTokens::textMuted(), row), 0, Qt::AlignTop);
    auto* t = new ThemeLabel(text, ThemeTokens::textSecondary(), ThemeTokens::fontCaption(), row);
    t->setWordWrap(true);
    t->setAccessibleName(label);
    h->addWidget(t, 1);
    row->setAccessibleName(label);
    return row;
}

QLabel* selectableText(const QString& text, QWidget* parent) {
    auto* l = new ThemeLabel(text, ThemeTokens::textPrimary(), ThemeTokens::fontBody(), parent);
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // QLabel guesses the format by default and would render a transcript containing something like
    // <b> as markup; plain text shows it as it was stored.
    l->setTextFormat(Qt::PlainText);
    return l;
}

// Returns the button unconnected: the caller sets the object name and decides what is copied. The
// text is translated in the dialog's context because a free function has none of its own.
QToolButton* copyButton(QWidget* parent) {
    auto* b = new SymbolToolButton(QStringLiteral("doc.on.doc"), 11, ThemeTokens::textSecondary(), parent);
    b->setText(RecordingDetailView::tr("Copy"));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setFont(ThemeTokens::fontCaption());
    return b;
}

QWidget* sectionLabel(const QString& symbol, const QString& text, QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(4);
    h->addWidget(new SymbolView(symbol, 11, ThemeTokens::textMuted(), w));
    h->addWidget(new ThemeLabel(text, ThemeTokens::textMuted(), ThemeTokens::fontSmall(), w));
    return w;
}

// A pill of the session actions: prominent in the accent colour, plain on the strong surface.
QPushButton* pill(const QString& text, bool prominent, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setFont(ThemeTokens::systemFont(12, QFont::Medium));
    b->setCursor(Qt::PointingHandCursor);
    // The colours go into the style sheet as fixed #rrggbb values, so a pill keeps those that
    // applied when it was made, until a rebuild makes a new one.
    const QColor bg = prominent ? ThemeTokens::accent().in(parent) : ThemeTokens::surfaceStrong().in(parent);
    const QColor fg = prominent ? QColor(Qt::white) : ThemeTokens::textPrimary().in(parent);
    b->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 6px; padding: 8px 16px; "
                                    "background: %1; color: %2; }")
                         .arg(bg.name(), fg.name()));
    return b;
}

}  // namespace

RecordingDetailView::RecordingDetailView(Recording recording, const ReprocessService* reprocessService,
                                         RecordingLibrary& library, QWidget* parent)
    : QDialog(parent), recording_(std::move(recording)), reprocessService_(reprocessService), library_(library) {
    setObjectName(QStringLiteral("recordingDetail"));
    setWindowModality(Qt::WindowModal);
    setWindowTitle(tr("Recording"));
    // The working copy the name fields edit. recording_.speakerNameMapping stays at the last
    // committed state, and commitSpeakerNames compares the two.
    speakerNames_ = recording_.speakerNameMapping.value_or(QMap<QString, QString>());
    degradation_ = recording_.degradationSignal(library_.degradation(recording_.id));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    // The header takes the format's name and symbol from the library, so a change there has to
    // redraw the dialog.
    connect(&FormatLibrary::shared(), &FormatLibrary::formatsChanged, this, &RecordingDetailView::rebuild);
    rebuild();
}

RecordingDetailView::~RecordingDetailView() = default;

// Hands out a reference to one static pointer shared by all dialogs, so a caller can put its own
// opener in place. While it is empty, createEmail makes an XdgMailLinkOpener for each mail.
std::shared_ptr<MailLinkOpening>& RecordingDetailView::mailOpener() {
    static std::shared_ptr<MailLinkOpening> opener;
    return opener;
}

// Decided by the applied format, not by where the recording came from: a session recording
// converted to another format gets the dictation layout, while the header still shows the session
// symbol.
bool RecordingDetailView::isSessionLayout() const { return recording_.appliedFormat == Format::meeting; }

std::pair<QString, QString> RecordingDetailView::headerFormat(const Recording& r) {
    // Looks the stored ID up in the current library, so a renamed format appears under its new
    // name. An ID that is no longer there falls through to the name and symbol of the engine.
    if (r.formatID)
        for (const OutputFormat& f : FormatLibrary::shared().formats())
            if (f.id == *r.formatID) return {f.name, SymbolIcons::drawableSymbol(f.symbolName)};
    return {formatDisplayName(r.appliedFormat), RecordingRow::formatSymbol(r.appliedFormat)};
}

// Collects the notices shown above the formatted text as pairs of visible text and accessibility
// label, in display order: language mismatch, incomplete transcript, partial clean-up, then the
// degradation signals.
QList<std::pair<QString, QString>> RecordingDetailView::formattedNotices(const Recording& r,
                                                                          const std::optional<DegradationSignal>& d) {
    QList<std::pair<QString, QString>> out;
    const auto add = [&](const SessionResultWarning& w) { out.append({w.text, w.accessibilityLabel}); };
    // Needs both languages; one alone says nothing about a mismatch.
    if (r.detectedLanguage && r.expectedLanguage)
        add(SessionResultContent::languageMismatchWarning(*r.detectedLanguage, *r.expectedLanguage));
    if (r.transcriptIncomplete) add(SessionResultContent::transcriptIncompleteWarning());
    const QString reason = r.failureReason.value_or(QString()).trimmed();
    // Shown only with a reason that is more than white space. A result that fell back to raw text
    // is left out here, because the degradation block below has its own notice for that case.
    if (r.partialCleanup && !r.degradedToRaw && !reason.isEmpty()) add(SessionResultContent::warning(reason));
    // The signals are independent and each adds its own notice: two dropped chunks together with a
    // degraded reduce give two lines, in the order of the checks below.
    if (d && (d->droppedChunks > 0 || d->degradedReduce || d->audioSegmentsDropped > 0 || d->degradedToRaw)) {
        if (d->audioSegmentsDropped >= 1)
            out.append({tr("Some audio could not be read from disk — transcript may be incomplete."),
                        tr("Warning: Some audio could not be read from disk. The transcript may be incomplete.")});
        if (d->degradedToRaw) {
            // Session recordings use the shared raw-transcript warning. For other recordings the
            // text is put together here, with the failure reason added after a space when there is
            // one.
            if (r.captureProfile == CaptureProfile::session) {
                add(SessionResultContent::rawTranscriptWarning(d->failureReason));
            } else {
                QString text = tr("The format could not be applied — the text below is the unprocessed transcript.");
                const QString why = d->failureReason.value_or(QString()).trimmed();
                if (!why.isEmpty()) text += QLatin1Char(' ') + why;
                add(SessionResultContent::warning(text));
            }
        }
        if (d->droppedChunks >= 1) add(SessionResultContent::droppedSectionsWarning(d->droppedChunks));
        if (d->degradedReduce)
            add(SessionResultContent::degradedSummaryWarning(d->reduceGapCause, d->failureReason, r.detectedLanguage,
                                                             r.expectedLanguage));
    }
    return out;
}

void RecordingDetailView::rebuild() {
    // Taken out of the layout at once but deleted later, because a rebuild can be set off while a
    // widget inside the old content is still handling an event.
    if (content_) {
        column_->removeWidget(content_);
        content_->deleteLater();
    }
    // These three point into the content just discarded. The layout built next sets only the ones
    // it has: a dictation layout leaves body_ and mailNotice_ null, so their users must check.
    panel_ = nullptr;
    body_ = nullptr;
    mailNotice_ = nullptr;
    content_ = new QWidget(this);
    auto* v = new QVBoxLayout(content_);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    v->addWidget(makeHeader());
    v->addWidget(new ThemeDivider(content_));
    v->addWidget(isSessionLayout() ? makeSessionBody() : makeDictationBody(), 1);
    column_->addWidget(content_);
    // The session layout has a fixed width of 640, the dictation layout ranges from 380 to 400;
    // both may be 420 to 600 high. The limits are set on each rebuild because a conversion can
    // switch the layout.
    if (isSessionLayout()) {
        setMinimumSize(640, 420);
        setMaximumSize(640, 600);
    } else {
        setMinimumSize(380, 420);
        setMaximumSize(400, 600);
    }
    // Goes back to the starting size, so a height the user dragged does not outlast a rebuild.
    resize(isSessionLayout() ? 640 : 400, 560);
}

QWidget* RecordingDetailView::makeHeader() {
    auto* header = new QWidget(content_);
    header->setObjectName(QStringLiteral("detailHeader"));
    auto* h = new QHBoxLayout(header);
    h->setContentsMargins(16, 16, 16, 16);
    h->setSpacing(8);
    // Taken from the recording's source, which a conversion to another format does not have to
    // change, unlike the format badge next to it.
    const bool session = recording_.source == Recording::Source::meeting;
    auto* source = new SymbolView(session ? QStringLiteral("doc.text") : QStringLiteral("mic"), 11,
                                  ThemeTokens::textMuted(), header);
    source->setAccessibleName(session ? tr("Session recording") : tr("Dictation recording"));
    h->addWidget(source);
    const auto [formatName, formatSymbol] = headerFormat(recording_);
    auto* format = new Badge(formatSymbol, formatName, ThemeTokens::textMuted(), ThemeTokens::surfaceStrong(), header);
    format->setObjectName(QStringLiteral("formatBadge"));
    format->setAccessibleName(tr("Format: %1").arg(formatName));
    h->addWidget(format);
    if (recording_.degradedToRaw) {
        auto* raw = new Badge(QStringLiteral("exclamationmark.triangle"), tr("Raw fallback"), ThemeTokens::caution(),
                              ThemeTokens::warningBackground(), header);
        raw->setObjectName(QStringLiteral("rawFallbackBadge"));
        // The stored reason explains the badge; without one the tooltip falls back to a general
        // sentence, while the accessible name stays at the bare title.
        raw->setToolTip(recording_.failureReason.value_or(tr("The requested format could not be applied")));
        raw->setAccessibleName(recording_.failureReason ? tr("Raw fallback: %1").arg(*recording_.failureReason)
                                                        : tr("Raw fallback"));
        h->addWidget(raw);
    }
    // The badge shows only the detected language; the full sentence naming the mismatch is in the
    // tooltip and the accessible name.
    if (recording_.detectedLanguage && recording_.expectedLanguage) {
        const QString warning =
            LanguageMismatchDetector::warningText(*recording_.detectedLanguage, *recording_.expectedLanguage);
        auto* lang = new Badge(QStringLiteral("globe.badge.chevron.backward"),
                               LanguageMismatchDetector::displayName(*recording_.detectedLanguage),
                               ThemeTokens::caution(), ThemeTokens::warningBackground(), header);
        lang->setObjectName(QStringLiteral("languageBadge"));
        lang->setToolTip(warning);
        lang->setAccessibleName(tr("Warning: %1").arg(warning));
        h->addWidget(lang);
    }
    // The start of the session, when stored, wins over the recording's own timestamp.
    const QDateTime recorded = (recording_.sessionMetadata && recording_.sessionMetadata->startedAt)
                                   ? *recording_.sessionMetadata->startedAt
                                   : recording_.timestamp;
    auto* dates = new QVBoxLayout;
    dates->setSpacing(1);
    const QDateTime local = recorded.toLocalTime();
    auto* day = new ThemeLabel(QLocale().toString(local.date(), QLocale::LongFormat), ThemeTokens::textPrimary(),
                               ThemeTokens::fontHeadline(), header);
    day->setWordWrap(true);  // a long date in the narrow sheet takes a second line
    dates->addWidget(day);
    dates->addWidget(new ThemeLabel(QLocale().toString(local.time(), QLocale::ShortFormat), ThemeTokens::textMuted(),
                                    ThemeTokens::fontSmall(), header));
    h->addLayout(dates);
    h->addStretch(1);
    // Without a stored duration there is no label at all, rather than a zero.
    if (recording_.durationSeconds) {
        const QString d = RecordingRow::durationText(*recording_.durationSeconds);
        auto* duration = new ThemeLabel(d, ThemeTokens::textMuted(), ThemeTokens::fontSmall(), header);
        duration->setObjectName(QStringLiteral("durationText"));
        duration->setAccessibleName(tr("Duration: %1").arg(d));
        h->addWidget(duration);
    }
    auto* flag = new ThemeLabel(AppSettings::languageFlag(recording_.language), ThemeTokens::textPrimary(),
                                ThemeTokens::fontBodyLarge(), header);
    flag->setAccessibleName(tr("Language: %1").arg(recording_.language));
    h->addWidget(flag);
    auto* close = new SymbolToolButton(QStringLiteral("xmark.circle.fill"), QFontMetrics(ThemeTokens::fontHeadline()).height(),
                                       ThemeTokens::textMuted(), header);
    close->setObjectName(QStringLiteral("closeDetail"));
    close->setAccessibleName(tr("Close"));
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    h->addWidget(close);
    return header;
}

// The one way this dialog puts text on the clipboard, so each copy, including the fallback for a
// failed mail, is also announced.
void RecordingDetailView::copyText(const QString& text) {
    GeneralPasteboard::shared().replaceWithString(text);
    announceCopiedToClipboard();
}

// Stacks three blocks in one scroll area: the formatted text with its notices, the raw transcript,
// and the conversion panel.
QWidget* RecordingDetailView::makeDictationBody() {
    auto* scroll = new QScrollArea(content_);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // Always visible, so the wrapped text keeps the same width whether or not the content is
    // taller than the dialog.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* inner = new QWidget(scroll);
    auto* v = new QVBoxLayout(inner);
    v->setContentsMargins(16, 16, 16, 16);
    v->setSpacing(16);

    auto* formatted = new QVBoxLayout;
    formatted->setSpacing(8);
    // Names the engine that produced the text, whereas the header badge may show the name of a
    // custom format built on it.
    QWidget* engineLabel =
        sectionLabel(RecordingRow::formatSymbol(recording_.appliedFormat), formatDisplayName(recording_.appliedFormat), inner);
    engineLabel->setAccessibleName(tr("Format: %1").arg(formatDisplayName(recording_.appliedFormat)));
    formatted->addWidget(engineLabel);
    for (const auto& [text, label] : formattedNotices(recording_, degradation_))
        formatted->addWidget(noticeRow(text, label, inner));
    // The label function can return nothing even with a provider stored; then no row is added.
    if (recording_.cloudTextProvider)
        if (auto via = textCleanupViaLabel(true, recording_.cloudTextProvider))
            formatted->addWidget(noticeRow(*via, *via, inner));
    // Independent of the row above: a recording can name one provider that served the text and
    // another whose result was not used.
    if (recording_.cloudTextAttemptedProvider) {
        const QString note = ServedProviderTrace::resultNotUsedNote(*recording_.cloudTextAttemptedProvider);
        formatted->addWidget(noticeRow(note, note, inner));
    }
    // When verbatim output equals the raw transcript, printing it would show the same text twice,
    // so one line points to the block below. Verbatim output that differs is printed in full, with
    // its own Copy button.
    if (recording_.appliedFormat == Format::verbatim && recording_.formattedOutput == recording_.rawTranscript) {
        auto* none = new ThemeLabel(tr("No post-processing applied — raw transcript shown below."),
                                    ThemeTokens::textMuted(), ThemeTokens::fontBody(), inner);
        QFont italic = none->font();
        italic.setItalic(true);
        none->setFont(italic);
        none->setWordWrap(true);
        formatted->addWidget(none);
    } else {
        QLabel* output = selectableText(recording_.formattedOutput, inner);
        output->setObjectName(QStringLiteral("formattedOutput"));
        formatted->addWidget(output);
        if (recording_.appliedFormat == Format::verbatim) {
            QToolButton* copy = copyButton(inner);
            copy->setObjectName(QStringLiteral("copyFormatted"));
            // Reads recording_ when clicked, not when the button is built, so the copy follows the
            // dialog's current state.
            connect(copy, &QToolButton::clicked, this, [this] { copyText(recording_.formattedOutput); });
            formatted->addWidget(copy, 0, Qt::AlignLeft);
        }
    }
    v->addLayout(formatted);
    v->addWidget(new ThemeDivider(inner));

    auto* raw = new QVBoxLayout;
    raw->setSpacing(8);
    auto* rawHeader = new QHBoxLayout;
    rawHeader->addWidget(sectionLabel(QStringLiteral("waveform"), tr("Raw Transcript"), inner));
    rawHeader->addStretch(1);
    QToolButton* copyRaw = copyButton(inner);
    copyRaw->setObjectName(QStringLiteral("copyRaw"));
    copyRaw->setAccessibleName(tr("Copy raw transcript"));
    copyRaw->setAccessibleDescription(tr("Copies the unprocessed transcript to clipboard"));
    connect(copyRaw, &QToolButton::clicked, this, [this] { copyText(recording_.rawTranscript); });
    rawHeader->addWidget(copyRaw);
    raw->addLayout(rawHeader);
    // The placeholder is only for display; the Copy button above it takes the transcript itself,
    // which is then empty.
    QLabel* rawText = selectableText(recording_.rawTranscript.isEmpty() ? tr("(empty)") : recording_.rawTranscript, inner);
    rawText->setObjectName(QStringLiteral("rawTranscript"));
    raw->addWidget(rawText);
    v->addLayout(raw);
    v->addWidget(new ThemeDivider(inner));

    // The panel gets callbacks instead of a copy of the recording: it asks for the current one
    // when it needs it, can have pending speaker names committed, and hands the updated recording
    // to converted().
    RecordingFormatConversionPanel::Host host;
    host.recording = [this] { return recording_; };
    host.commitSpeakerNames = [this] { commitSpeakerNames(); };
    host.converted = [this](const Recording& r) { converted(r); };
    panel_ = new RecordingFormatConversionPanel(std::move(host), reprocessService_, inner);
    v->addWidget(panel_);
    v->addStretch(1);
    scroll->setWidget(inner);
    return scroll;
}

// Builds the row of export actions above the session notes and the line that reports a failed
// mail. Only the session layout calls it, so mailNotice_ is null in the other one.
QWidget* RecordingDetailView::makeSessionActions() {
    auto* block = new QWidget(content_);
    auto* v = new QVBoxLayout(block);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    auto* markdown = new QToolButton(block);
    markdown->setObjectName(QStringLiteral("markdownMenu"));
    markdown->setText(tr("Markdown"));
    markdown->setFont(ThemeTokens::systemFont(12, QFont::Medium));
    // A click opens the menu straight away; the button has no action of its own.
    markdown->setPopupMode(QToolButton::InstantPopup);
    markdown->setAutoRaise(true);
    markdown->setAccessibleName(tr("Markdown export"));
    markdown->setAccessibleDescription(tr("Copy the session notes as Markdown or save them as a .md file"));
    auto* menu = new QMenu(markdown);
    menu->addAction(tr("Copy as Markdown"), this, &RecordingDetailView::copyAsMarkdown);
    menu->addAction(tr("Save Markdown…"), this, &RecordingDetailView::saveMarkdown);
    markdown->setMenu(menu);
    row->addWidget(markdown);
    QPushButton* copy = pill(tr("Copy"), false, block);
    copy->setObjectName(QStringLiteral("copyNotes"));
    copy->setAccessibleDescription(tr("Copy the full session notes to the clipboard"));
    connect(copy, &QPushButton::clicked, this, &RecordingDetailView::copyNotes);
    row->addWidget(copy);
    QPushButton* email = pill(tr("Create Email"), true, block);
    email->setObjectName(QStringLiteral("createEmail"));
    email->setAccessibleDescription(tr("Open an email draft with the session notes and attendees"));
    connect(email, &QPushButton::clicked, this, &RecordingDetailView::createEmail);
    row->addWidget(email);
    v->addLayout(row);
    mailNotice_ = new ThemeLabel(tr("No mail app opened — the e-mail text is on the clipboard."),
                                 ThemeTokens::textSecondary(), ThemeTokens::fontCaption(), block);
    mailNotice_->setObjectName(QStringLiteral("mailNotice"));
    mailNotice_->setAlignment(Qt::AlignRight);
    // The state lives in the dialog, not in the label, so the notice is still there after a
    // rebuild has replaced the label.
    mailNotice_->setVisible(mailFallbackShown_);
    v->addWidget(mailNotice_);
    return block;
}

// Puts the actions and the conversion panel in a block at the top and gives the notes below it the
// rest of the height.
QWidget* RecordingDetailView::makeSessionBody() {
    auto* wrap = new QWidget(content_);
    auto* v = new QVBoxLayout(wrap);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto* top = new QWidget(wrap);
    auto* tv = new QVBoxLayout(top);
    tv->setContentsMargins(16, 16, 16, 16);
    tv->setSpacing(12);
    tv->addWidget(makeSessionActions());
    RecordingFormatConversionPanel::Host host;
    host.recording = [this] { return recording_; };
    host.commitSpeakerNames = [this] { commitSpeakerNames(); };
    host.converted = [this](const Recording& r) { converted(r); };
    panel_ = new RecordingFormatConversionPanel(std::move(host), reprocessService_, top);
    tv->addWidget(panel_);
    // Keeps the upper block at its natural height, so extra space goes to the notes, which are
    // added with stretch.
    top->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    v->addWidget(top);
    v->addWidget(new ThemeDivider(wrap));
    // Connects the name fields to speakerNames_: edits change only that working copy, and nothing
    // reaches the store until onSave commits it.
    SpeakerNaming naming;
    naming.names.get = [this] { return speakerNames_; };
    naming.names.set = [this](const QMap<QString, QString>& names) { speakerNames_ = names; };
    naming.onSave = [this] { commitSpeakerNames(); };
    // Gets the content without names applied, plus the accessors above to work with them. The
    // export actions have no such accessors and apply the names to the content first.
    body_ = new SessionResultBody(SessionResultContent(recording_, degradation_), {},
                                  SessionResultBody::ReadOnly{recording_.attendees.value_or(QStringList())},
                                  std::move(naming), {}, wrap);
    v->addWidget(body_, 1);
    return wrap;
}

void RecordingDetailView::converted(const Recording& updated) {
    Recording next = updated;
    // The dialog's mapping wins over the one in the result, so names committed here while the
    // conversion was running are not replaced by those it started with.
    next.speakerNameMapping = recording_.speakerNameMapping;
    recording_ = next;
    // Read again because the signal held so far describes the result that was just replaced.
    degradation_ = recording_.degradationSignal(library_.degradation(recording_.id));
    // The layout follows the new format; rebuilt once the panel's own handler is done.
    QTimer::singleShot(0, this, &RecordingDetailView::rebuild);
}

// Writes edited names to the store if they differ from the last committed ones. Repeated calls
// cost no write, which is why each export action can start with one.
void RecordingDetailView::commitSpeakerNames() {
    QMap<QString, QString> mapping = SpeakerLabels::sanitizedNameMapping(speakerNames_);
    const QString unattributed = QStringLiteral("S?");
    // A stored entry for "S?" is carried over with its stored value, overriding whatever the
    // edited names hold for that key, so committing other names cannot drop or change it.
    if (recording_.speakerNameMapping && recording_.speakerNameMapping->contains(unattributed))
        mapping.insert(unattributed, recording_.speakerNameMapping->value(unattributed));
    // An empty mapping becomes an absent one. Clearing all names therefore removes the mapping,
    // and a recording that never had names compares as unchanged.
    const std::optional<QMap<QString, QString>> result =
        mapping.isEmpty() ? std::nullopt : std::optional<QMap<QString, QString>>(mapping);
    if (result == recording_.speakerNameMapping) return;
    library_.meetingStore().updateSpeakerNames(recording_.id, result);
    // The local copy follows the store, so the next commit compares with what was just written.
    // speakerNames_ is left as the user typed it.
    recording_.speakerNameMapping = result;
}

void RecordingDetailView::copyAsMarkdown() {
    commitSpeakerNames();
    // Built afresh from recording_ for each action, with the names as they stand in the fields, so
    // the text matches what the user sees at that moment.
    const SessionResultContent content = SessionResultContent(recording_, degradation_).applyingSpeakerNames(speakerNames_);
    copyText(SessionNotesMarkdown::make(content, QTimeZone::systemTimeZone()));
}

void RecordingDetailView::saveMarkdown() {
    // Commits before the export starts, so the names are stored whatever becomes of the file.
    commitSpeakerNames();
    const SessionResultContent content = SessionResultContent(recording_, degradation_).applyingSpeakerNames(speakerNames_);
    SessionResultExport::saveMarkdown(SessionNotesMarkdown::make(content, QTimeZone::systemTimeZone()),
                                      content.recordedAt, this, {});
}

void RecordingDetailView::copyNotes() {
    commitSpeakerNames();
    const SessionResultContent c = SessionResultContent(recording_, degradation_).applyingSpeakerNames(speakerNames_);
    // Unlike the Markdown actions, this takes the summary, notes, action items and key terms as
    // separate parts and passes on whether the result fell back to raw text.
    copyText(SessionResultExport::plainText(c.summary, c.notes, c.actionItems, c.keyTerms, c.degradedToRaw));
}

// Prepares a draft from the current notes and tries to open it in a mail program; if none opens,
// the draft goes to the clipboard and a notice appears. The result arrives later, after this
// method has returned.
void RecordingDetailView::createEmail() {
    commitSpeakerNames();
    const SessionResultContent content = SessionResultContent(recording_, degradation_).applyingSpeakerNames(speakerNames_);
    MeetingEmail::Context context;
    context.recordedAt = content.recordedAt;
    // A missing duration is passed as 0.
    context.durationSeconds = content.durationSeconds.value_or(0);
    // Prefers the language chosen for the notes, which can differ from the one spoken; without it
    // the recording's language stands in.
    context.notesLanguage = (recording_.sessionMetadata && recording_.sessionMetadata->notesLanguage)
                                ? *recording_.sessionMetadata->notesLanguage
                                : recording_.language;
    context.timeZone = QTimeZone::systemTimeZone();
    context.uiLanguage = MeetingEmail::preferredUILanguage();
    const MeetingEmail::Draft draft = MeetingEmail::makeDraft(content.meetingSummary(), context);
    // Can be absent; it is passed to MeetingEmail::open as it is, and an answer of false from
    // there leads to the clipboard.
    const std::optional<QString> link =
        MeetingEmail::mailtoURL(draft.subject, draft.body, recording_.attendees.value_or(QStringList()));
    // Chosen before the task starts and held by it, so replacing mailOpener() later does not
    // affect a mail already on its way.
    std::shared_ptr<MailLinkOpening> opener = mailOpener() ? mailOpener() : std::make_shared<XdgMailLinkOpener>();
    // The dialog can be closed and destroyed while the task waits, so the task holds a guarded
    // pointer and must test it after the co_await before touching any member.
    QPointer<RecordingDetailView> self(this);
    startDetachedTask([self, link, opener, draft](CancellationToken) -> QCoro::Task<void> {
        const bool opened = co_await MeetingEmail::open(link, opener);
        if (!self) co_return;
        // Success also withdraws the notice of an earlier failed attempt. On failure the clipboard
        // gets the subject, a blank line and the body, which is what the notice tells the user.
        if (opened) {
            self->mailFallbackShown_ = false;
        } else {
            self->copyText(draft.subject + QStringLiteral("\n\n") + draft.body);
            self->mailFallbackShown_ = true;
        }
        // Null when a conversion has switched the dialog to the dictation layout in the meantime;
        // the flag is kept all the same and applies when a session layout is built again.
        if (self->mailNotice_) self->mailNotice_->setVisible(self->mailFallbackShown_);
        // Runs after either outcome, once clipboard and notice are up to date, but not when the
        // dialog is already gone.
        if (self->onEmailFinished) self->onEmailFinished();
    });
}

}  // namespace mb
