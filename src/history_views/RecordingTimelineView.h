#pragma once

#include "history/Recording.h"
#include "history/RecordingSourceFilter.h"

#include <QFileDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QFileDialog;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QPushButton;
class QStackedWidget;
class QStandardItemModel;
class QToolButton;

namespace mb {

class RecordingDetailView;
class RecordingLibrary;
class RecordingRow;
class SegmentedPicker;
struct ReprocessService;

// Every stored dictation and session, newest first, with search, source filter, export,
// Clear All, a detail sheet per recording, copy and delete; opens the session another
// surface asked for through HistoryOpenRequest. Main thread only.
class RecordingTimelineView : public QWidget {
    Q_OBJECT
public:
    RecordingTimelineView(RecordingLibrary& library, const ReprocessService* reprocessService,
                          std::function<void()> discardRecoverableSpills, QWidget* parent = nullptr);
    ~RecordingTimelineView() override;

    // The list as shown: the library under the filter and the search text.
    QList<Recording> shownRecordings() const;
    const std::optional<Recording>& selectedRecording() const { return selectedRecording_; }

    void select(const Recording& recording);
    void copyRecording(const Recording& recording);
    void deleteRecording(const Recording& recording);
    void confirmClearAll();
    void handleOpenRequest();
    void exportCSV();
    void exportJSON();

    // The context menu of a row: "Open Session" (sessions only), "Copy", "Delete".
    QMenu* makeContextMenu(const Recording& recording, QWidget* parent);

    // The Copy text: the plain-text notes when appliedFormat is meeting, else the formatted
    // output (or raw transcript) with speaker names applied.
    static QString clipboardText(const Recording& recording, const std::optional<DegradationSignal>& cached);

    // Parts, for tests and screenshots.
    QLineEdit* searchField() const { return search_; }
    QToolButton* clearSearchButton() const { return clearSearch_; }
    QLabel* countLabel() const { return count_; }
    QPushButton* exportCSVButton() const { return exportCSV_; }
    QPushButton* exportJSONButton() const { return exportJSON_; }
    QPushButton* clearAllButton() const { return clearAll_; }
    SegmentedPicker* sourcePicker() const { return sourcePicker_; }
    QListView* list() const { return list_; }
    QWidget* emptyState() const { return empty_; }
    QLabel* emptyText() const { return emptyText_; }
    QString emptySymbol() const;
    QLabel* exportErrorLabel() const { return exportError_; }
    RecordingDetailView* detailView() const;
    QFileDialog* exportDialog() const { return exportDialog_; }
    RecordingRow* rowDelegate() const { return delegate_; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    void refresh();
    void runExport(bool json);
    void closeDetail();

    RecordingLibrary& library_;
    const ReprocessService* reprocessService_;
    std::function<void()> discardRecoverableSpills_;

    QString searchText_;
    RecordingSourceFilter sourceFilter_ = RecordingSourceFilter::all;
    std::optional<Recording> selectedRecording_;
    bool appeared_ = false;

    QLineEdit* search_ = nullptr;
    QToolButton* clearSearch_ = nullptr;
    QLabel* count_ = nullptr;
    QPushButton* exportCSV_ = nullptr;
    QPushButton* exportJSON_ = nullptr;
    QPushButton* clearAll_ = nullptr;
    SegmentedPicker* sourcePicker_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QListView* list_ = nullptr;
    QStandardItemModel* model_ = nullptr;
    RecordingRow* delegate_ = nullptr;
    QWidget* empty_ = nullptr;
    QWidget* emptySymbol_ = nullptr;
    QLabel* emptyText_ = nullptr;
    QLabel* exportError_ = nullptr;
    QPointer<RecordingDetailView> detail_;
    QPointer<QFileDialog> exportDialog_;
};

}  // namespace mb
