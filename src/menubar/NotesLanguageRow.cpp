/*
 * Shows which language the session notes are written in for one format, and lets the user pin
 * another. refresh chooses that format through displayedFormat, hides the row when there is none,
 * and otherwise renews the label, the button, the note and the menu. A menu choice goes through
 * setNotesLanguage into the library, and the library's change signal leads back to refresh.
 * Nothing is marked by the choice itself, so the library stays the one source of what is shown.
 */
#include "menubar/NotesLanguageRow.h"

#include "core/TranslateLanguage.h"
#include "formats/FormatLibrary.h"
#include "menubar/CaptureModeToggle.h"
#include "menubar/CheckmarkMenu.h"
#include "menubar/CompactMenuButton.h"
#include "session_window/SummaryLanguageExperimentalNote.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"
#include "ui/SymbolView.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace mb {

NotesLanguageRow::NotesLanguageRow(FormatLibrary& library, AppSettings& settings, const StatusManager* status,
                                   QWidget* parent)
    : QWidget(parent), library_(library), settings_(settings), status_(status) {
    setObjectName(QStringLiteral("notesLanguageRow"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    row->addWidget(new SymbolView(QStringLiteral("arrow.turn.down.right"), 11, ThemeTokens::textMuted(), this), 0,
                   Qt::AlignVCenter);
    leading_ = new ThemeLabel(QString(), ThemeTokens::textSecondary(), ThemeTokens::fontSmall(), this);
    row->addWidget(leading_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    button_ = new CompactMenuButton(this);
    button_->setObjectName(QStringLiteral("notesLanguage"));
    button_->setAccessibleName(tr("Notes language"));
    button_->setAccessibleDescription(tr("Select the language the session notes are written in"));
    row->addWidget(button_, 0, Qt::AlignVCenter);
    column->addLayout(row);
    // Starts on an empty format; refresh hands it the shown one, and while there is none the row
    // around it is hidden.
    note_ = new SummaryLanguageExperimentalNote(OutputFormat{}, settings_, true, this);
    column->addWidget(note_);
    // Queued: a change comes from one of this menu's own items, which must outlive it.
    connect(&library_, &FormatLibrary::formatsChanged, this, &NotesLanguageRow::refresh, Qt::QueuedConnection);
    connect(&settings_, &AppSettings::activeFormatIDChanged, this, &NotesLanguageRow::refresh, Qt::QueuedConnection);
    // Called directly, unlike the queued runs: the row needs its contents now, and none of its
    // menu items can be running yet.
    refresh();
}

std::optional<OutputFormat> NotesLanguageRow::displayedFormat(const OutputFormat& active,
                                                              const QList<OutputFormat>& formats,
                                                              const QString& lastSessionFormatID) {
    // An active meeting format is shown even with nothing pinned, as "Same as recording". Any
    // other active format leads to the session format, which is shown only if it has a notes
    // language: pinned to "de" it appears, with none the row is hidden.
    if (active.engine == Format::meeting) return active;
    const std::optional<QString> id = FormatLibrary::resolveFormatID(CaptureProfile::session, lastSessionFormatID, formats);
    if (!id) return std::nullopt;
    for (const OutputFormat& f : formats)
        if (f.id == *id) {
            if (!f.sessionNotesLanguage()) return std::nullopt;
            return f;
        }
    return std::nullopt;
}

QString NotesLanguageRow::selectionLabel(const OutputFormat& format) {
    const std::optional<QString> code = format.sessionNotesLanguage();
    if (!code) return tr("Same as recording");
    return TranslateLanguage::flag(*code) + QLatin1Char(' ') + TranslateLanguage::name(*code);
}

void NotesLanguageRow::setNotesLanguage(const std::optional<QString>& code, const OutputFormat& format) {
    // A menu opened just before a capture started can still deliver a choice.
    if (status_ && CaptureModeToggle::isLocked(status_->status())) return;
    // Looked up anew by id, because the format held by a menu item is a copy from the last fill
    // and may have been changed or removed since. A format that is gone or no longer a meeting
    // format is left alone.
    const OutputFormat* current = nullptr;
    for (const OutputFormat& f : library_.formats())
        if (f.id == format.id) {
            current = &f;
            break;
        }
    if (!current || current->engine != Format::meeting) return;
    // Copied first, as updateFormat may change the entry that current points to.
    const QString id = current->id;
    // Writes only real changes. With "de" stored, choosing "de" does nothing, "fr" replaces it and
    // no code clears it; with nothing stored, no code does nothing and "fr" is written.
    if (current->outputLanguageOverride) {
        // An empty override counts as none, and "Same as recording" clears it.
        if (code == current->outputLanguageOverride) return;
        library_.updateFormat(id, std::nullopt, std::nullopt, std::nullopt, FormatLibrary::LanguageOverride(code));
        return;
    }
    if (code) library_.updateFormat(id, std::nullopt, std::nullopt, std::nullopt, FormatLibrary::LanguageOverride(code));
}

QString NotesLanguageRow::leadingText() const { return leading_->text(); }

void NotesLanguageRow::refresh() {
    const OutputFormat active = library_.activeFormat();
    shown_ = displayedFormat(active, library_.formats(), settings_.lastSessionFormatID());
    // With no format the rest is skipped, so the old label and items stay behind in the hidden row
    // until a later refresh finds a format.
    setVisible(shown_.has_value());
    if (!shown_) return;
    // When the shown format is not the active one, its name tells the user whose notes are meant:
    // a format called "Minutes" reads "Minutes in".
    leading_->setText(shown_->id == active.id ? tr("Write notes in") : tr("%1 in").arg(shown_->name));
    button_->setText(selectionLabel(*shown_));
    note_->setFormat(*shown_);
    // An open menu keeps its items until it closes.
    if (!button_->checkmarkMenu()->isVisible()) fillMenu(*shown_);
}

void NotesLanguageRow::fillMenu(const OutputFormat& format) {
    CheckmarkMenu* menu = button_->checkmarkMenu();
    menu->clear();
    const std::optional<QString> pinned = format.sessionNotesLanguage();
    QAction* same = menu->addMarkedAction(tr("Same as recording"), !pinned);
    same->setObjectName(QStringLiteral("sameAsRecording"));
    // The handler keeps its own copy of the format, of which setNotesLanguage uses only the id.
    connect(same, &QAction::triggered, this, [this, format] { setNotesLanguage(std::nullopt, format); });
    menu->addSeparator();
    for (const TranslateLanguage::Language& language : TranslateLanguage::all) {
        const QString code = QString::fromUtf8(language.code);
        // An empty pinned equals no code, so then only "Same as recording" is marked. A pinned
        // code that is not in TranslateLanguage::all leaves the menu without a mark, though the
        // button still shows it.
        QAction* a = menu->addMarkedAction(
            tr("%1 %2").arg(QString::fromUtf8(language.flag), QString::fromUtf8(language.name)), pinned == code);
        a->setData(code);
        connect(a, &QAction::triggered, this, [this, code, format] { setNotesLanguage(code, format); });
    }
}

}  // namespace mb
