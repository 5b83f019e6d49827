#pragma once

#include "core/CaptureProfile.h"
#include "core/OutputFormat.h"
#include "core/SettingsTabType.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QMenu;
class QToolButton;
class QVBoxLayout;

namespace mb {

class AppSettings;
class CompactMenuButton;
class FormatLibrary;
class NotesLanguageRow;
class StatusManager;
class ThemeLabel;

// One cell of the format grid: a format's tile, or the "More…" tile.
struct FormatGridEntry {
    std::optional<OutputFormat> format;  // none: the "More…" tile

    static FormatGridEntry of(OutputFormat f) { return {std::move(f)}; }
    static FormatGridEntry more() { return {}; }
    bool isMore() const { return !format; }
    // "format:" and the format's id, or "more".
    QString id() const { return format ? QStringLiteral("format:") + format->id : QStringLiteral("more"); }
    friend bool operator==(const FormatGridEntry&, const FormatGridEntry&) = default;
};

// The "Format" section of the menu: the featured formats of the capture mode as tiles in
// two columns, the mode's other formats and the way to the format assistant in "More…",
// then the translation target of a translating format and the notes language. Locked with
// the capture switch. It follows the library, the active format, the mode and the status.
// Main thread only.
class MenuFormatGrid : public QWidget {
    Q_OBJECT
public:
    // The central controller's way to choose a format; empty without a controller.
    using SelectFormat = std::function<void(const OutputFormat&)>;
    // The menu's one way into the settings, on a tab.
    using OpenSettings = std::function<void(SettingsTabType)>;

    // What a translating format translates into.
    struct TranslationTarget {
        QString code;
        bool sameAsSpeech = false;
        friend bool operator==(const TranslationTarget&, const TranslationTarget&) = default;
    };

    MenuFormatGrid(AppSettings& settings, StatusManager& status, FormatLibrary& library, SelectFormat selectFormat,
                   OpenSettings openSettings, QWidget* parent = nullptr);

    static QStringList featuredFormatIDs(CaptureProfile profile);
    static QList<FormatGridEntry> gridEntries(bool isSession, const QList<OutputFormat>& formats);
    static QList<OutputFormat> overflowFormats(bool isSession, const QList<OutputFormat>& formats);
    // The flag of a translating format's target ("en" without an override).
    static QString tileFlag(const OutputFormat& format);
    static QString tileAccessibilityLabel(const OutputFormat& format);
    static std::optional<TranslationTarget> translationTarget(const OutputFormat& format, const QString& speechLanguage);

    // The actions; each does nothing while the section is locked.
    void select(const OutputFormat& format);
    void openFormatAssistant();
    void setTranslationTarget(const QString& code);

    bool isLocked() const;
    // What is shown now (after the last refresh).
    const QList<FormatGridEntry>& entries() const { return entries_; }
    QAbstractButton* tile(const QString& entryID) const;
    QString selectedEntryID() const;
    QMenu* moreMenu() const { return moreMenu_; }
    QWidget* singleFormatRow() const { return singleRow_; }
    CompactMenuButton* targetLanguageMenu() const { return targetButton_; }
    ThemeLabel* sameLanguageCaption() const { return sameLanguageCaption_; }
    NotesLanguageRow* notesLanguageRow() const { return notesRow_; }
    // Builds the contents now rather than at the next turn of the event loop.
    void refreshNow();

Q_SIGNALS:
    // The contents were built anew and may take another height.
    void contentChanged();

private:
    void refreshSoon();
    void clear();
    QWidget* makeSingleRow(const OutputFormat& format);
    QWidget* makeGrid();
    QWidget* makeTranslationTargetRow(const TranslationTarget& target);
    void fillTargetMenu(const QString& current);

    AppSettings& settings_;
    StatusManager& status_;
    FormatLibrary& library_;
    SelectFormat selectFormat_;
    OpenSettings openSettings_;
    QVBoxLayout* column_;
    QList<FormatGridEntry> entries_;
    QList<QAbstractButton*> tiles_;
    // The parts shown now; set anew, or to none, by every refresh.
    QMenu* moreMenu_ = nullptr;
    QWidget* singleRow_ = nullptr;
    CompactMenuButton* targetButton_ = nullptr;
    ThemeLabel* sameLanguageCaption_ = nullptr;
    NotesLanguageRow* notesRow_ = nullptr;
    QString shownActiveID_;
    bool refreshScheduled_ = false;
};

}  // namespace mb
