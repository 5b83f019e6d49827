/*
 * Shows the recordings of the library as a list that can be searched, filtered by source, exported
 * and cleared, and opens a detail dialog for a chosen one. Search text and source filter are kept
 * as members, and a change to either, or the library's recordingsChanged signal, runs refresh,
 * which fills the model anew. Each row carries its whole Recording, so clicks and menu actions
 * work on that copy and not on a position in the list. Deleting acts on the stores alone and
 * leaves the model to the next refresh. Dialogs and menus open without blocking, so their results
 * arrive in callbacks.
 */
#include "history_views/RecordingTimelineView.h"

#include "history/RecordingExport.h"
#include "history/RecordingLibrary.h"
#include "history/ReprocessService.h"
#include "history/TranscriptionHistory.h"
#include "history_views/RecordingDetailView.h"
#include "history_views/RecordingRow.h"
#include "menubar/HistoryOpenRequest.h"
#include "menubar/MenuHelpers.h"
#include "notes/MeetingStore.h"
#include "platform/clipboard/GeneralPasteboard.h"
#include "platform/log/Logger.h"
#include "session_window/SessionResultExport.h"
#include "session_window/content/SessionResultContent.h"
#include "sessions/SpeakerLabels.h"
#include "speech/LanguageMismatchDetector.h"
#include "ui/SegmentedPicker.h"
#include "ui/SymbolIcons.h"
#include "ui/SymbolToolButton.h"
#include "ui/SymbolView.h"
#include "ui/ThemeDivider.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"

#include <QFileDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace mb {

namespace {

// A flat text button of the toolbar in the 11-point medium font.
QPushButton* toolbarButton(const QString& text, const ThemeColor& color, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(ThemeTokens::systemFont(11, QFont::Medium));
    // The text colour goes in through the palette; the style sheet further down only removes the
    // border and sets the padding.
    QPalette pal = b->palette();
    pal.setColor(QPalette::ButtonText, color.in(parent));
    b->setPalette(pal);
    b->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 2px 4px; }"));
    return b;
}

// Paints the surface colour behind a block.
class SurfaceBlock : public QWidget {
public:
    explicit SurfaceBlock(QWidget* parent) : QWidget(parent) { setAutoFillBackground(true); }

protected:
    // The fill covers the whole block, and child widgets paint after their parent, so the toolbar
    // and picker appear on top of it.
    void paintEvent(QPaintEvent* e) override {
        QPainter(this).fillRect(rect(), ThemeTokens::surface().in(this));
        QWidget::paintEvent(e);
    }
};

}  // namespace

// Builds the widgets first, then connects them, and calls refresh last, because refresh uses the
// labels, buttons, model, delegate and empty page without testing them for null. The library is
// held by reference and must outlive the view.
RecordingTimelineView::RecordingTimelineView(RecordingLibrary& library, const ReprocessService* reprocessService,
                                             std::function<void()> discardRecoverableSpills, QWidget* parent)
    : QWidget(parent),
      library_(library),
      reprocessService_(reprocessService),
      discardRecoverableSpills_(std::move(discardRecoverableSpills)) {
    setObjectName(QStringLiteral("recordingTimeline"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The header block: toolbar, line, source picker.
    auto* header = new SurfaceBlock(this);
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(0, 0, 0, 0);
    headerColumn->setSpacing(0);
    auto* toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(12, 12, 12, 12);
    toolbar->setSpacing(8);
    toolbar->addWidget(new SymbolView(QStringLiteral("magnifyingglass"), 12, ThemeTokens::textMuted(), header));
    search_ = new QLineEdit(header);
    search_->setObjectName(QStringLiteral("recordingSearch"));
    search_->setPlaceholderText(tr("Search recordings…"));
    search_->setFrame(false);
    search_->setFont(ThemeTokens::systemFont(13, QFont::Normal));
    search_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    search_->setAccessibleName(tr("Search recordings…"));
    toolbar->addWidget(search_, 1);
    clearSearch_ = new SymbolToolButton(QStringLiteral("xmark.circle.fill"), QFontMetrics(ThemeTokens::fontBody()).height(),
                                        ThemeTokens::textMuted(), header);
    clearSearch_->setObjectName(QStringLiteral("clearSearch"));
    clearSearch_->setAccessibleName(tr("Clear search"));
    clearSearch_->setToolTip(tr("Clear search"));
    toolbar->addWidget(clearSearch_);
    count_ = new ThemeLabel(QString(), ThemeTokens::textMuted(), ThemeTokens::systemFont(11, QFont::Normal), header);
    count_->setObjectName(QStringLiteral("recordingCount"));
    toolbar->addWidget(count_);
    exportCSV_ = toolbarButton(tr("Export CSV"), ThemeTokens::textSecondary(), header);
    exportCSV_->setAccessibleName(tr("Export CSV"));
    exportCSV_->setAccessibleDescription(tr("Export recordings as CSV file"));
    exportJSON_ = toolbarButton(tr("Export JSON"), ThemeTokens::textSecondary(), header);
    exportJSON_->setAccessibleName(tr("Export JSON"));
    exportJSON_->setAccessibleDescription(tr("Export recordings as JSON file"));
    clearAll_ = toolbarButton(tr("Clear All"), ThemeTokens::errorText(), header);
    clearAll_->setAccessibleName(tr("Clear all recordings"));
    for (QPushButton* b : {exportCSV_, exportJSON_, clearAll_}) toolbar->addWidget(b);
    headerColumn->addLayout(toolbar);
    headerColumn->addWidget(new ThemeDivider(header));

    auto* pickerRow = new QHBoxLayout;
    pickerRow->setContentsMargins(12, 8, 12, 8);
    pickerRow->setSpacing(0);
    QStringList labels;
    int selected = 0;
    for (RecordingSourceFilter filter : allRecordingSourceFilters) {
        // The size before appending is the index of this filter: if the current one comes second,
        // labels holds one entry and selected becomes 1. Labels must keep the order of
        // allRecordingSourceFilters, as the picked handler uses the segment's index to look up the
        // filter there.
        if (filter == sourceFilter_) selected = int(labels.size());
        labels << recordingSourceFilterLabel(filter);
    }
    sourcePicker_ = new SegmentedPicker(labels, selected, header);
    auto* picker = sourcePicker_;
    picker->setObjectName(QStringLiteral("sourceFilter"));
    picker->setAccessibleName(tr("Filter recordings by source"));
    for (size_t i = 0; i < allRecordingSourceFilters.size(); ++i)
        picker->segment(int(i))->setObjectName(QStringLiteral("source-") +
                                               recordingSourceFilterRawValue(allRecordingSourceFilters[i]));
    pickerRow->addWidget(picker, 1);
    headerColumn->addLayout(pickerRow);
    column->addWidget(header);
    column->addWidget(new ThemeDivider(this));

    // Export failures reach the user here, with the reason.
    exportError_ = new ThemeLabel(QString(), ThemeTokens::errorText(), ThemeTokens::fontSmall(), this);
    exportError_->setObjectName(QStringLiteral("exportError"));
    exportError_->setWordWrap(true);
    exportError_->setContentsMargins(12, 6, 12, 6);
    exportError_->hide();
    column->addWidget(exportError_);

    stack_ = new QStackedWidget(this);
    list_ = new QListView(stack_);
    list_->setObjectName(QStringLiteral("recordingList"));
    list_->setFrameShape(QFrame::NoFrame);
    // Rows differ in height, since a preview takes one to three lines, so the view has to ask the
    // delegate for the size of each.
    list_->setUniformItemSizes(false);
    // Lets the view follow the pointer with no button pressed, which the delegate's hover fill
    // depends on.
    list_->setMouseTracking(true);
    // A click opens the detail dialog instead of marking a row; the clicked signal is still sent
    // in this mode.
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    model_ = new QStandardItemModel(this);
    list_->setModel(model_);
    // The view does not take ownership of a delegate set on it, so the list is made its parent.
    // The pointer is kept because refresh reads the delegate's clock.
    delegate_ = new RecordingRow(list_);
    list_->setItemDelegate(delegate_);
    stack_->addWidget(list_);

    empty_ = new QWidget(stack_);
    empty_->setObjectName(QStringLiteral("emptyState"));
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setSpacing(8);
    emptyColumn->addStretch(1);
    // This holder must stay the second item of the column, after the stretch, because refresh
    // finds it with itemAt(1) when it puts in a new symbol.
    auto* symbolHolder = new QHBoxLayout;
    emptyColumn->addLayout(symbolHolder);
    emptyText_ = new ThemeLabel(QString(), ThemeTokens::textMuted(), ThemeTokens::systemFont(13, QFont::Normal), empty_);
    emptyText_->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyText_);
    emptyColumn->addStretch(1);
    stack_->addWidget(empty_);
    column->addWidget(stack_, 1);

    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        searchText_ = text;
        refresh();
    });
    // Clearing the field sends textChanged, so the stored search text and the list are updated by
    // the handler above and need no second path.
    connect(clearSearch_, &QToolButton::clicked, this, [this] { search_->clear(); });
    connect(sourcePicker_, &SegmentedPicker::picked, this, [this](int index) {
        sourceFilter_ = allRecordingSourceFilters[size_t(index)];
        refresh();
    });
    connect(exportCSV_, &QPushButton::clicked, this, &RecordingTimelineView::exportCSV);
    connect(exportJSON_, &QPushButton::clicked, this, &RecordingTimelineView::exportJSON);
    connect(clearAll_, &QPushButton::clicked, this, [this] {
        // Opened without blocking and deleted when closed, so nothing here may rely on the box
        // after open returns. The answer comes through buttonClicked.
        auto* box = new QMessageBox(QMessageBox::Warning, tr("Clear All History"),
                                    tr("This will permanently delete all recordings."), QMessageBox::NoButton, this);
        box->setObjectName(QStringLiteral("clearAllConfirmation"));
        box->setText(tr("Clear All History"));
        box->setInformativeText(tr("This will permanently delete all recordings."));
        QPushButton* clear = box->addButton(tr("Clear All"), QMessageBox::DestructiveRole);
        clear->setObjectName(QStringLiteral("confirmClearAll"));
        box->addButton(tr("Cancel"), QMessageBox::RejectRole)->setObjectName(QStringLiteral("cancelClearAll"));
        box->setWindowModality(Qt::WindowModal);
        box->setAttribute(Qt::WA_DeleteOnClose);
        connect(box, &QMessageBox::buttonClicked, this, [this, clear](QAbstractButton* b) {
            // Only the destructive button clears anything; Cancel, or closing the box, leaves the
            // recordings alone. The captured pointer is compared and not dereferenced.
            if (b == clear) confirmClearAll();
        });
        box->open();
    });
    connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) {
        select(index.data(RecordingRow::recordingRole).value<Recording>());
    });
    connect(list_, &QListView::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = list_->indexAt(at);
        // A right click below the last row hits no item, and so no menu opens.
        if (!index.isValid()) return;
        QMenu* menu = makeContextMenu(index.data(RecordingRow::recordingRole).value<Recording>(), this);
        // popup returns at once, so the menu cannot be deleted here and has to delete itself on
        // closing.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(list_->viewport()->mapToGlobal(at));
    });
    connect(&library_, &RecordingLibrary::recordingsChanged, this, &RecordingTimelineView::refresh);
    connect(&HistoryOpenRequest::shared(), &HistoryOpenRequest::sessionIDChanged, this,
            &RecordingTimelineView::handleOpenRequest);

    // Relative times keep counting while the rows are shown.
    auto* minute = new QTimer(this);
    // 60'000 milliseconds are one minute. Repainting the viewport is enough, since paint works out
    // each relative time from the delegate's clock; the model is not rebuilt, so the scroll
    // position is left alone.
    minute->setInterval(60'000);
    connect(minute, &QTimer::timeout, list_->viewport(), qOverload<>(&QWidget::update));
    minute->start();
    refresh();
}

RecordingTimelineView::~RecordingTimelineView() = default;

RecordingDetailView* RecordingTimelineView::detailView() const { return detail_; }

// Filters anew at each call with the same inputs as refresh, so an export sees the library as it
// is at that moment and not as the model last held it.
QList<Recording> RecordingTimelineView::shownRecordings() const {
    return filteredRecordings(sourceFilter_, searchText_, library_.recordings());
}

// The search text alone decides the symbol; the source filter plays no part.
QString RecordingTimelineView::emptySymbol() const {
    return searchText_.isEmpty() ? QStringLiteral("clock") : QStringLiteral("magnifyingglass");
}

// Rebuilds everything from the library and the two filter members, so it can be called after any
// change and in any order with the other handlers. It replaces the items instead of comparing them
// with the old ones.
void RecordingTimelineView::refresh() {
    const QList<Recording> all = library_.recordings();
    const QList<Recording> shown = filteredRecordings(sourceFilter_, searchText_, all);
    // The count is that of the whole library, not of the matches: with 40 recordings and 3 found
    // it still reads 40.
    count_->setText(tr("%1 entries").arg(all.size()));
    const bool any = !all.isEmpty();
    // Visibility also follows the whole library, so a search without matches does not hide the
    // export and clear buttons.
    for (QPushButton* b : {exportCSV_, exportJSON_, clearAll_}) b->setVisible(any);
    clearSearch_->setVisible(!searchText_.isEmpty());

    model_->clear();
    // Read once before the loop, so the spoken times of the rows all refer to the same moment.
    const QDateTime now = delegate_->now();
    for (const Recording& r : shown) {
        auto* item = new QStandardItem;
        item->setEditable(false);
        item->setData(QVariant::fromValue(r), RecordingRow::recordingRole);
        item->setData(RecordingRow::accessibilityLabel(r, now), Qt::AccessibleTextRole);
        item->setData(tr("Opens recording detail"), Qt::AccessibleDescriptionRole);
        if (r.detectedLanguage && r.expectedLanguage)
            item->setToolTip(LanguageMismatchDetector::warningText(*r.detectedLanguage, *r.expectedLanguage));
        // The model takes ownership of the item here, and the next clear deletes it.
        model_->appendRow(item);
    }

    // The symbol is given to SymbolView when it is built, so a change between clock and magnifying
    // glass means a new widget. Deleting the old one also takes it out of its layout; on the first
    // run the pointer must be null.
    delete emptySymbol_;
    emptySymbol_ = new SymbolView(emptySymbol(), 24, ThemeTokens::textMuted(), empty_);
    static_cast<QHBoxLayout*>(static_cast<QVBoxLayout*>(empty_->layout())->itemAt(1)->layout())
        ->addWidget(emptySymbol_, 0, Qt::AlignCenter);
    emptyText_->setText(searchText_.isEmpty() ? tr("No recordings yet") : tr("No results"));
    empty_->setAccessibleName(emptyText_->text());
    // The page depends on the filtered list, so a search without matches shows the empty page even
    // when the library has recordings.
    stack_->setCurrentWidget(shown.isEmpty() ? empty_ : static_cast<QWidget*>(list_));
}

// Opens the detail dialog for a recording and replaces one that is already open, so at most one is
// current.
void RecordingTimelineView::select(const Recording& recording) {
    selectedRecording_ = recording;
    if (detail_) {
        // Has to come before close: closing sends finished, which would run closeDetail and reset
        // the selectedRecording_ that was set just above.
        detail_->disconnect(this);
        detail_->close();
        detail_->deleteLater();
    }
    detail_ = new RecordingDetailView(recording, reprocessService_, library_, this);
    connect(detail_, &QDialog::finished, this, &RecordingTimelineView::closeDetail);
    detail_->open();
}

// Runs on the dialog's own finished signal, which is why the dialog is released with deleteLater;
// deleting it directly would destroy the sender in the middle of its signal.
void RecordingTimelineView::closeDetail() {
    selectedRecording_.reset();
    if (detail_) detail_->deleteLater();
    detail_ = nullptr;
}

// A meeting is copied as its structured result, with summary, notes, action items and key terms,
// after the speaker names are applied. Other formats copy the formatted output, or the raw
// transcript when that is empty, with the names put in if there are any. The cached degradation
// signal is used only in the meeting case.
QString RecordingTimelineView::clipboardText(const Recording& r, const std::optional<DegradationSignal>& cached) {
    if (r.appliedFormat == Format::meeting) {
        const SessionResultContent content =
            SessionResultContent(r, r.degradationSignal(cached)).applyingSpeakerNames(r.speakerNameMapping);
        return SessionResultExport::plainText(content.summary, content.notes, content.actionItems, content.keyTerms,
                                              content.degradedToRaw);
    }
    const QString text = r.formattedOutput.isEmpty() ? r.rawTranscript : r.formattedOutput;
    const auto mapping = SpeakerLabels::sanitizedNameMapping(r.speakerNameMapping);
    const IcuRegex* pattern = SpeakerLabels::speakerLabelPattern();
    // The pattern is a pointer that may be null, so it is tested before it is dereferenced.
    // Without a pattern or without names the text is copied with its speaker labels unchanged.
    if (!mapping.isEmpty() && pattern) return SpeakerLabels::applyNames(text, mapping, *pattern);
    return text;
}

void RecordingTimelineView::copyRecording(const Recording& recording) {
    PasteboardWriting& board = GeneralPasteboard::shared();
    // The degradation is looked up by the recording's id at the time of copying, as it is not part
    // of the row's data.
    board.replaceWithString(clipboardText(recording, library_.degradation(recording.id)));
    announceCopiedToClipboard();
}

// The source decides which store holds the recording, so the id must go to the matching one. The
// row is not removed here; it goes with the next refresh.
void RecordingTimelineView::deleteRecording(const Recording& recording) {
    if (recording.source == Recording::Source::meeting)
        library_.meetingStore().deleteMeeting(recording.id);
    else
        library_.history().deleteEntry(recording.id);
}

// Clears both stores whatever the search or source filter shows at the moment.
void RecordingTimelineView::confirmClearAll() {
    library_.history().clearAll();
    library_.meetingStore().clearAllMeetings();
    // The callback is optional, and calling an empty std::function would throw.
    if (discardRecoverableSpills_) discardRecoverableSpills_();
}

// Runs both on the request's signal and once after the first show. Without a session id, or when
// no recording is found for it, nothing opens.
void RecordingTimelineView::handleOpenRequest() {
    if (!HistoryOpenRequest::shared().sessionID()) return;
    if (const auto found = HistoryOpenRequest::shared().takeRequestedRecording(library_.recordings())) select(*found);
}

void RecordingTimelineView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Only the first show looks for a waiting request, one that may have been made before this
    // view was connected. Later requests arrive through the signal, so showing the view again must
    // not repeat this.
    if (appeared_) return;
    appeared_ = true;
    // After this show completes, so the sheet has a window to sit on.
    QTimer::singleShot(0, this, &RecordingTimelineView::handleOpenRequest);
}

// The actions capture the recording by value because the menu outlives this call, and a refresh
// can replace the row's item while the menu is open. Setting when the menu is deleted is left to
// the caller.
QMenu* RecordingTimelineView::makeContextMenu(const Recording& recording, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("recordingContextMenu"));
    // Only meeting recordings get this entry; for the others the menu starts with Copy.
    if (recording.source == Recording::Source::meeting)
        menu->addAction(SymbolIcons::icon(QStringLiteral("rectangle.portrait.and.arrow.forward")), tr("Open Session"),
                        this, [this, recording] { select(recording); });
    menu->addAction(SymbolIcons::icon(QStringLiteral("doc.on.doc")), tr("Copy"), this,
                    [this, recording] { copyRecording(recording); });
    menu->addSeparator();
    menu->addAction(SymbolIcons::icon(QStringLiteral("trash")), tr("Delete"), this,
                    [this, recording] { deleteRecording(recording); });
    return menu;
}

void RecordingTimelineView::exportCSV() { runExport(false); }
void RecordingTimelineView::exportJSON() { runExport(true); }

// Only sets up and opens the save dialog; building the text and writing the file happen in the
// finished handler, after the user has chosen.
void RecordingTimelineView::runExport(bool json) {
    auto* dialog = new QFileDialog(this);
    dialog->setObjectName(json ? QStringLiteral("exportJSONDialog") : QStringLiteral("exportCSVDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(json ? tr("JSON (*.json)") : tr("Comma-separated values (*.csv)"));
    // Added when the typed name has no suffix: "march" becomes "march.csv" in a CSV export.
    dialog->setDefaultSuffix(json ? QStringLiteral("json") : QStringLiteral("csv"));
    dialog->selectFile(json ? QStringLiteral("recordings.json") : QStringLiteral("recordings.csv"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    exportDialog_ = dialog;
    connect(dialog, &QFileDialog::finished, this, [this, dialog, json](int result) {
        const QStringList chosen = dialog->selectedFiles();
        // Cancelling returns before anything is built or written, and leaves an earlier error
        // message as it was.
        if (result != QDialog::Accepted || chosen.isEmpty() || chosen.first().isEmpty()) return;
        // What is shown now is what is exported: an active search or filter limits it.
        const QList<Recording> shown = shownRecordings();
        // Collects the reason from building as well as from writing, so both kinds of failure are
        // logged and shown by the same code below.
        QString failure;
        QString text;
        if (json) {
            QString error;
            if (auto built = exportRecordingsJSON(shown, &error))
                text = *built;
            else
                failure = error;
        } else {
            text = exportRecordingsCSV(shown);
        }
        if (failure.isEmpty()) {
            // QSaveFile writes to a temporary file and puts it in place only on commit, so a
            // failed write does not leave an existing file half overwritten. The steps stop at the
            // first failure, and errorString then gives its reason.
            QSaveFile file(chosen.first());
            if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit())
                failure = file.errorString();
        }
        // A successful export also removes the message that an earlier failure left on screen.
        if (failure.isEmpty()) {
            exportError_->hide();
            return;
        }
        if (json)
            Logger::settings().error("RecordingTimelineView: JSON export failed — {}", pub(failure));
        else
            Logger::settings().error("RecordingTimelineView: CSV export failed — {}", pub(failure));
        exportError_->setText(tr("The export could not be written: %1").arg(failure));
        exportError_->show();
    });
    dialog->open();
}

}  // namespace mb
