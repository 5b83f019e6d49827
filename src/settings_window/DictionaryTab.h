#pragma once

#include "cleanup/CustomDictionary.h"
#include "ui/AccessibleView.h"

#include <QDateTime>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QAction;
class QLineEdit;
class QPropertyAnimation;
class QScrollArea;
class QVariantAnimation;
class QToolButton;
class QVBoxLayout;

namespace mb {

class BorderedTextField;
class ThemeLabel;

// One line of the dictionary list: original → replacement, and on the right the age of
// the entry, or its delete button while the pointer is over the line (when it has one).
// Main thread only.
class DictionaryEntryRow : public QWidget, public AccessibleView {
    Q_OBJECT
public:
    DictionaryEntryRow(CustomDictionary::Entry entry, std::function<void()> onDelete,
                       std::function<QDateTime()> now, QWidget* parent = nullptr);

    const CustomDictionary::Entry& entry() const { return entry_; }
    bool isHovered() const { return isHovered_; }
    // None for a row without a delete action.
    QAbstractButton* deleteButton() const { return deleteButton_; }
    // What the right-hand side says while the delete button is not shown.
    QString relativeDate() const;
    // Recomputes the age and repaints when its text changed.
    void refreshDate();
    // The Edit and Delete items of the row's context menu.
    std::function<void()> onEdit;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    AccessibleFacts accessibleFacts() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void contextMenuEvent(QContextMenuEvent*) override;

private:
    void setHovered(bool hovered);
    bool showsDeleteButton() const { return isHovered_ && deleteButton_; }

    CustomDictionary::Entry entry_;
    std::function<void()> onDelete_;
    std::function<QDateTime()> now_;
    QAbstractButton* deleteButton_ = nullptr;
    QVariantAnimation* fade_ = nullptr;
    QString dateText_;
    bool isHovered_ = false;
};

// The screen on which the user keeps the custom dictionary: a search, an add form, the
// list with in-place editing and deletion, and the actions menu (export, import, clear).
// It shows what the store holds and changes it only through the store's operations.
// Main thread only.
class DictionaryTab : public QWidget {
    Q_OBJECT
public:
    explicit DictionaryTab(CustomDictionary& dictionary, QWidget* parent = nullptr);
    ~DictionaryTab() override;

    // The file panels; each answers an empty path when the user cancels. Tests replace them.
    std::function<QString(QWidget* parent)> chooseExportPath;
    std::function<QString(QWidget* parent)> chooseImportPath;
    // The clock of the rows' relative dates.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };

    CustomDictionary& dictionary() const { return dictionary_; }
    const QString& searchText() const { return searchText_; }
    bool showAddForm() const { return showAddForm_; }
    const std::optional<CustomDictionary::Entry>& editingEntry() const { return editingEntry_; }
    bool showClearConfirmation() const { return clearConfirmation_ != nullptr; }
    const std::optional<QString>& importError() const { return importError_; }
    // The dialogs while they are up, else none.
    QMessageBox* clearConfirmation() const { return clearConfirmation_; }
    QMessageBox* importAlert() const { return importAlert_; }
    QMessageBox* exportAlert() const { return exportAlert_; }
    // The actions menu's items.
    QAction* exportAction() const { return exportAction_; }
    QAction* importAction() const { return importAction_; }
    QAction* clearAllAction() const { return clearAllAction_; }

    // The menu's actions, as the items run them.
    void exportJSON();
    void importJSON();
    void requestClearAll();
    // Starts editing the entry, dropping what another editor held.
    void startEditing(const CustomDictionary::Entry& entry);

    // Both texts, trimmed of spaces and tabs, are not empty.
    static bool fieldsValid(const QString& original, const QString& replacement);
    // Trims the blanks of the platform (Unicode spaces and the tab), never line breaks.
    static QString trimBlanks(const QString& text);
    // The time from date to now in the locale's relative form ("5 minutes ago").
    static QString relativeDateText(const QDateTime& date, const QDateTime& now);

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    QWidget* buildHeader();
    QWidget* buildAddForm();
    QWidget* buildEmptyState();
    QWidget* buildEditor();
    void refresh();
    void rebuildList(const QList<CustomDictionary::Entry>& found);
    void toggleAddForm();
    void setAddFormShown(bool shown);
    void addTerm();
    void saveEdit();
    void updateAddButton();
    void showImportError(const QString& message);
    void showExportFailure();

    CustomDictionary& dictionary_;
    QString searchText_;
    bool showAddForm_ = false;
    std::optional<CustomDictionary::Entry> editingEntry_;
    QString editOriginal_;
    QString editReplacement_;
    std::optional<QString> importError_;

    QLineEdit* searchField_ = nullptr;
    QAbstractButton* clearSearch_ = nullptr;
    ThemeLabel* count_ = nullptr;
    QToolButton* actions_ = nullptr;
    QAction* exportAction_ = nullptr;
    QAction* importAction_ = nullptr;
    QAction* clearAllAction_ = nullptr;
    QWidget* addForm_ = nullptr;
    BorderedTextField* newOriginal_ = nullptr;
    BorderedTextField* newReplacement_ = nullptr;
    QAbstractButton* addButton_ = nullptr;
    QPropertyAnimation* addFormAnimation_ = nullptr;
    QScrollArea* listArea_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QPointer<QMessageBox> clearConfirmation_;
    QPointer<QMessageBox> importAlert_;
    QPointer<QMessageBox> exportAlert_;
    QTimer dateTimer_;
};

}  // namespace mb
