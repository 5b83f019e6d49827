#pragma once

#include "core/OutputFormat.h"

#include <QPointer>
#include <QWidget>

#include <optional>

namespace mb {

class AppSettings;
class CompactMenuButton;
class FormatLibrary;
class StatusManager;
class SummaryLanguageExperimentalNote;
class ThemeLabel;

// The language a session's notes are written in: the session format's pinned language,
// or "Same as recording", with a menu of the 38 languages to change it and the note that
// notes in another language are experimental on this computer. In Dictate mode it shows
// only as a reminder that the next session pins a language. Renders nothing when there is
// no such format. Main thread only.
class NotesLanguageRow : public QWidget {
    Q_OBJECT
public:
    // status: for the lock of the format section; none where nothing locks it.
    NotesLanguageRow(FormatLibrary& library, AppSettings& settings, const StatusManager* status,
                     QWidget* parent = nullptr);

    // The session format the row speaks of: the active one when it is a session format,
    // else the resolved last session format when it pins a language; else none.
    static std::optional<OutputFormat> displayedFormat(const OutputFormat& active, const QList<OutputFormat>& formats,
                                                       const QString& lastSessionFormatID);
    static QString selectionLabel(const OutputFormat& format);
    // A menu item's choice (none: "Same as recording") for the displayed format; does
    // nothing while the format section is locked.
    void setNotesLanguage(const std::optional<QString>& code, const OutputFormat& format);

    const std::optional<OutputFormat>& shownFormat() const { return shown_; }
    QString leadingText() const;
    CompactMenuButton* languageMenu() const { return button_; }
    SummaryLanguageExperimentalNote* experimentalNote() const { return note_; }

private:
    void refresh();
    void fillMenu(const OutputFormat& format);

    FormatLibrary& library_;
    AppSettings& settings_;
    QPointer<const StatusManager> status_;
    std::optional<OutputFormat> shown_;
    ThemeLabel* leading_;
    CompactMenuButton* button_;
    SummaryLanguageExperimentalNote* note_;
};

}  // namespace mb
