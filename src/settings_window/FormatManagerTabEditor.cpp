// The format editor: the right-hand pane of the formats tab, its sections and its action bar.
#include "settings_window/FormatManagerTab.h"

#include "formats/FormatIconCatalog.h"
#include "formats/FormatLibrary.h"
#include "session_window/SummaryLanguageExperimentalNote.h"
#include "settings/AppSettings.h"
#include "settings_window/FormatActionButton.h"
#include "settings_window/FormatFill.h"
#include "settings_window/FormatHeading.h"
#include "settings_window/FormatLanguageButton.h"
#include "settings_window/FormatSavedMark.h"
#include "settings_window/FormatSymbolCell.h"
#include "ui/AccessibleView.h"
#include "ui/BorderedTextField.h"
#include "ui/ElidingComboBox.h"
#include "ui/SymbolView.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace mb {

namespace {

// A symbol and a wrapping caption beside it, read as one element.
class SpokenNote : public QWidget, public AccessibleView {
public:
    // The text is kept in text_ as well as in the label, so accessibleFacts can name the whole
    // note with it and the symbol needs no name of its own.
    SpokenNote(const QString& symbol, const ThemeColor& symbolColor, const QString& text, QWidget* parent)
        : QWidget(parent), text_(text) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        // Aligned to the top, so the symbol stays beside the first line when the caption wraps
        // onto several.
        row->addWidget(new SymbolView(symbol, 11, symbolColor, this), 0, Qt::AlignTop);
        auto* label = new ThemeLabel(text, ThemeTokens::textSecondary(), ThemeTokens::fontCaption(), this);
        label->setWordWrap(true);
        row->addWidget(label, 1);
    }
    AccessibleFacts accessibleFacts() const override { return AccessibleFacts::named(QAccessible::StaticText, text_); }

private:
    QString text_;
};

// The prompt editor's text on the background fill, following the scheme.
class PromptEditor : public QPlainTextEdit {
public:
    explicit PromptEditor(QWidget* parent) : QPlainTextEdit(parent) {
        setFrameShape(QFrame::NoFrame);
        setFont(ThemeTokens::fontBody());
        applyColors();
    }

protected:
    // ParentChange counts too, because the theme colours are resolved against this widget and a
    // new parent can put it in another scheme.
    void changeEvent(QEvent* e) override {
        QPlainTextEdit::changeEvent(e);
        if (e->type() == QEvent::PaletteChange || e->type() == QEvent::ParentChange) applyColors();
    }

private:
    void applyColors() {
        const QColor base = ThemeTokens::background().in(this);
        const QColor text = ThemeTokens::textPrimary().in(this);
        QPalette pal = palette();
        // setPalette sends a PaletteChange, which comes back here through changeEvent. This check
        // ends that loop: on the second pass both colours already match and nothing is set.
        if (pal.color(QPalette::Base) == base && pal.color(QPalette::Text) == text) return;
        pal.setColor(QPalette::Base, base);
        pal.setColor(QPalette::Text, text);
        setPalette(pal);
    }
};

ThemeLabel* caption(const QString& text, const ThemeColor& color, QWidget* parent) {
    auto* label = new ThemeLabel(text, color, ThemeTokens::fontCaption(), parent);
    label->setWordWrap(true);
    return label;
}

// A section: its header over its parts, 8 points apart.
QVBoxLayout* section(QWidget* box, const QString& header) {
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // Callers that need the heading for themselves pass an empty header and add it on their own:
    // languageSection keeps a pointer to it, promptSection puts the saved mark on the same row.
    if (!header.isEmpty()) {
        auto* title = new FormatHeading(header, ThemeTokens::textPrimary(), ThemeTokens::fontHeadline(), box);
        column->addWidget(title);
    }
    return column;
}

// The order here is the order of the picker's rows, and a row's index is turned back into an
// engine through this array. The bound of 3 in pickerIndex and in engineSection has to follow its
// length.
constexpr Format pickerEngines[] = {Format::clean, Format::translate, Format::meeting};

// The row of an engine in the picker: translate gives 1, verbatim gives -1, and a combo box set to
// index -1 shows no current entry.
int pickerIndex(Format engine) {
    for (int i = 0; i < 3; ++i)
        if (pickerEngines[i] == engine) return i;
    return -1;  // verbatim: a copy of Raw shows no entry
}

}  // namespace

QString FormatManagerTab::engineDescription(Format engine) {
    switch (engine) {
    case Format::verbatim:
    case Format::clean: return tr("Quick capture: one LLM pass over the dictation.");
    case Format::translate: return tr("Quick capture: one LLM pass, plus a target language.");
    case Format::meeting: return tr("Session capture: map-reduce summary of a long recording.");
    }
    return {};
}

// The language the pane shows for a format. Translate needs a target, so a missing override reads
// as "en" and the result is never empty. For meeting an empty result is a real choice, the
// language of the recording. The other engines have no language, and their panes have no language
// section to ask for one.
std::optional<QString> FormatManagerTab::currentLanguageCode(const OutputFormat& format) {
    switch (format.engine) {
    case Format::translate: return format.outputLanguageOverride.value_or(QStringLiteral("en"));
    case Format::meeting: return format.outputLanguageOverride;
    default: return std::nullopt;
    }
}

// Decides between updating the pane in place and building a new one. The key holds what determines
// which sections exist: selection, presence of a format, built-in or not, engine. A change of
// symbol, name or language leaves the key equal and goes through refreshPane, so focus and cursor
// survive; a change from clean to translate alters the key and builds a pane with a language
// section.
void FormatManagerTab::rebuildDetail(const std::optional<OutputFormat>& format) {
    PaneKey key{selectedID_, bool(format), format && format->isBuiltIn, format ? format->engine : Format::clean};
    // With a format, an equal key is enough only if a pane exists. Without a format there is no
    // pane to have, so an equal key means nothing is left to do.
    if (paneKey_ == key && (pane_ || !format)) {
        if (format) refreshPane(*format);
        return;
    }
    paneKey_ = key;
    if (pane_) {
        // A control of the old pane may be the sender of the change that led here.
        pane_->hide();
        // Deletion waits for the event loop, so the old pane is hidden and taken out of the layout
        // now; otherwise it would share the space with its successor until then.
        detailLayout_->removeWidget(pane_);
        pane_->deleteLater();
        pane_ = nullptr;
    }
    // These all point into the old pane. They are cleared before building because each builder
    // sets only the controls its format has, and refreshPane takes a non-null pointer as proof
    // that the control is in the current pane.
    nameField_ = nullptr;
    symbolCells_.clear();
    enginePicker_ = nullptr;
    engineDescription_ = nullptr;
    languageHeader_ = nullptr;
    languageButton_ = nullptr;
    sameLanguageWarning_ = nullptr;
    experimentalNote_ = nullptr;
    markerHint_ = nullptr;
    promptEditor_ = nullptr;
    emptyPromptLine_ = nullptr;
    rawLine_ = nullptr;
    savedMark_ = nullptr;
    actionButtons_.clear();
    placeholder_->setVisible(!format);
    if (!format) return;
    pane_ = detailPaneFor(*format);
    pane_->show();
    detailLayout_->addWidget(pane_, 1);
    // The drafts go in before the refresh and are the source for the text fields; refreshPane sets
    // everything else from the stored format.
    pushDraftsToFields();
    refreshPane(*format);
}

// Lays out the pane as a scrolling column of fields over a fixed action bar. The bar and its line
// sit outside the scroll area, so the actions stay in view however long the fields are.
QWidget* FormatManagerTab::detailPaneFor(const OutputFormat& format) {
    // Built inside the tab, so every label takes the colours of the scheme it is shown in.
    auto* pane = new QWidget(detailLayout_->parentWidget());
    pane->setObjectName(QStringLiteral("formatEditorPane"));
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* scroll = new QScrollArea(pane);
    scroll->setFrameShape(QFrame::NoFrame);
    // The fields take the width of the viewport, so captions wrap to it; that is why the
    // horizontal scroll bar can stay off.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->viewport()->setAutoFillBackground(false);
    QWidget* fields = formatEditor(format, scroll);
    scroll->setWidget(fields);
    // Must come after setWidget, which turns the fill of the widget it is given on.
    fields->setAutoFillBackground(false);
    column->addWidget(scroll, 1);
    column->addWidget(formatLine(Qt::Horizontal, pane));
    column->addWidget(actionBar(format, pane));
    return pane;
}

// Stacks the sections that apply to the format and returns the widget that scrolls. A custom
// translate format, for example, gets the note, name, symbol, engine, language and prompt; a
// built-in verbatim one gets the note, name, symbol and the line about Raw. Sections left out keep
// their member pointers null.
QWidget* FormatManagerTab::formatEditor(const OutputFormat& format, QWidget* parent) {
    auto* editor = new QWidget(parent);
    auto* column = new QVBoxLayout(editor);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    auto* note = new QWidget(editor);
    auto* lines = new QVBoxLayout(note);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(4);
    lines->addWidget(caption(tr("Pick a default in the menu — you can convert to any format in the result afterwards."),
                             ThemeTokens::textMuted(), note));
    lines->addWidget(caption(tr("Quick: short dictations, paste immediately."), ThemeTokens::textSecondary(), note));
    lines->addWidget(
        caption(tr("Session: longer recording, transcript + session notes."), ThemeTokens::textSecondary(), note));
    column->addWidget(note);

    column->addWidget(nameSection(format, editor));
    column->addWidget(symbolSection(format, editor));
    // A built-in format's engine is not offered for change.
    if (!format.isBuiltIn) column->addWidget(engineSection(format, editor));
    if (format.engine == Format::translate || format.engine == Format::meeting)
        column->addWidget(languageSection(format, editor));
    if (format.engine == Format::verbatim) {
        rawLine_ = caption(tr("Raw has no prompt — the text is inserted as spoken."), ThemeTokens::textSecondary(), editor);
        rawLine_->setObjectName(QStringLiteral("rawLine"));
        column->addWidget(rawLine_);
    } else {
        column->addWidget(promptSection(format, editor));
    }
    // Takes up spare height below the last section, so the sections stay together at the top of a
    // tall window.
    column->addStretch(1);
    return editor;
}

QWidget* FormatManagerTab::nameSection(const OutputFormat& format, QWidget* parent) {
    auto* box = new QWidget(parent);
    QVBoxLayout* column = section(box, tr("Name"));
    nameField_ = new BorderedTextField(tr("Format Name"), nameDraft_, tr("Enter Format Name"), box);
    nameField_->setObjectName(QStringLiteral("formatName"));
    // textEdited reports typing only, not setText, so filling the field from the draft schedules
    // no save. The id is captured by value because the lambda outlives the format reference.
    connect(nameField_, &QLineEdit::textEdited, this, [this, id = format.id](const QString& text) {
        nameDraft_ = text;
        const std::optional<OutputFormat> stored = selectedFormat();
        // A save is scheduled only while the format this field was built for is still the selected
        // one, so the text can't be stored under another format's id.
        if (stored && stored->id == id) scheduleNameSave(id, text, stored->name);
    });
    column->addWidget(nameField_);
    return box;
}

QWidget* FormatManagerTab::symbolSection(const OutputFormat& format, QWidget* parent) {
    auto* box = new QWidget(parent);
    QVBoxLayout* column = section(box, tr("Symbol"));
    auto* gridBox = new QWidget(box);
    auto* grid = new QGridLayout(gridBox);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(2);
    grid->setVerticalSpacing(2);
    const QList<QString>& symbols = FormatIconCatalog::entries();
    // Eight cells to a row, filled from the left: entry 0 is at row 0, column 0, and entry 10 at
    // row 1, column 2.
    for (qsizetype i = 0; i < symbols.size(); ++i) {
        auto* cell = new FormatSymbolCell(symbols[i], symbols[i] == format.symbolName, gridBox);
        // The click only writes the symbol to the library. The cell doesn't mark itself; the
        // selection moves when refreshPane compares each cell with the stored symbol.
        connect(cell, &QAbstractButton::clicked, this, [this, id = format.id, symbol = symbols[i]] {
            library_.updateFormat(id, std::nullopt, symbol, std::nullopt, std::nullopt);
        });
        symbolCells_ << cell;
        grid->addWidget(cell, int(i / 8), int(i % 8));
    }
    // Keeps the grid at its own size, so the cells stay 2 points apart and don't spread over the
    // width of the pane.
    gridBox->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    column->addWidget(gridBox, 0, Qt::AlignLeft);
    return box;
}

QWidget* FormatManagerTab::engineSection(const OutputFormat& format, QWidget* parent) {
    auto* box = new QWidget(parent);
    QVBoxLayout* column = section(box, tr("Engine"));
    enginePicker_ = new ElidingComboBox(box);
    enginePicker_->setObjectName(QStringLiteral("enginePicker"));
    enginePicker_->setAccessibleName(tr("Engine"));
    enginePicker_->setFixedWidth(280);
    for (Format engine : pickerEngines) enginePicker_->addItem(formatDisplayName(engine));
    enginePicker_->setCurrentIndex(pickerIndex(format.engine));
    // activated is sent for a choice by the user, not for setCurrentIndex, so refreshPane can set
    // the row without writing the engine back to the library.
    connect(enginePicker_, &QComboBox::activated, this, [this, id = format.id](int index) {
        // The index is checked before it is used on the array, as a combo box can also report -1.
        if (index >= 0 && index < 3) library_.setEngine(pickerEngines[index], id);
    });
    column->addWidget(enginePicker_, 0, Qt::AlignLeft);
    engineDescription_ = caption(engineDescription(format.engine), ThemeTokens::textMuted(), box);
    column->addWidget(engineDescription_);
    return box;
}

// Builds the language part for translate and meeting, the two engines formatEditor calls it for.
// Whatever is not translate gets the wording for session notes.
QWidget* FormatManagerTab::languageSection(const OutputFormat& format, QWidget* parent) {
    auto* box = new QWidget(parent);
    const bool translate = format.engine == Format::translate;
    QVBoxLayout* column = section(box, QString());
    languageHeader_ = new FormatHeading(translate ? tr("Target Language") : tr("Notes Language"),
                                     ThemeTokens::textPrimary(), ThemeTokens::fontHeadline(), box);
    column->addWidget(languageHeader_);
    column->addWidget(caption(translate ? tr("Translate the dictation into this language.")
                                        : tr("Write the session notes in this language. Default: the language spoken "
                                             "in the recording."),
                              ThemeTokens::textSecondary(), box));
    languageButton_ = new FormatLanguageButton(box);
    languageButton_->setObjectName(QStringLiteral("languageMenuButton"));
    // Filled when it opens, from the format as stored then.
    connect(languageButton_->menu(), &QMenu::aboutToShow, this, [this] {
        if (const std::optional<OutputFormat> f = selectedFormat()) fillLanguageMenu(*f);
    });
    column->addWidget(languageButton_, 0, Qt::AlignLeft);
    // Only translate can end up with the same language in and out, so only its pane has this
    // warning. refreshPane shows or hides it.
    if (translate) {
        sameLanguageWarning_ = new SpokenNote(
            QStringLiteral("info.circle"), ThemeTokens::warning(),
            tr("Same as your speech language — no translation happens. Pick a different target."), box);
        sameLanguageWarning_->setObjectName(QStringLiteral("sameLanguageWarning"));
        column->addWidget(sameLanguageWarning_);
    }
    experimentalNote_ = new SummaryLanguageExperimentalNote(format, settings_, false, box);
    column->addWidget(experimentalNote_);
    // The context object is box, so the connection ends with the pane. With the tab as context,
    // each rebuilt pane would leave one more connection to the long-lived settings behind. The
    // refresh is needed because the same-language warning depends on the input language.
    connect(&settings_, &AppSettings::inputLanguageChanged, box, [this] {
        if (const std::optional<OutputFormat> f = selectedFormat()) refreshPane(*f);
    });
    return box;
}

void FormatManagerTab::fillLanguageMenu(const OutputFormat& format) {
    QMenu* menu = languageButton_->menu();
    // Clearing deletes the actions the menu owns, along with their connections, so opening it
    // repeatedly doesn't pile up entries.
    menu->clear();
    const std::optional<QString> current = currentLanguageCode(format);
    // Shared by all entries and copied into each connection, so it holds the id by value and not
    // the format reference, which is gone by the time an entry is triggered.
    const auto choose = [this, id = format.id](std::optional<QString> code) {
        // The code is wrapped so that an empty one, the choice "Same as recording", still arrives
        // as a given argument, unlike the plain std::nullopt passed for the other fields.
        library_.updateFormat(id, std::nullopt, std::nullopt, std::nullopt, FormatLibrary::LanguageOverride(code));
    };
    // Translate has no such entry, since for it an absent override already means "en" and not the
    // recording's language.
    if (format.engine == Format::meeting) {
        QAction* same = menu->addAction(tr("Same as recording"));
        same->setCheckable(true);
        same->setChecked(!current);
        connect(same, &QAction::triggered, this, [choose] { choose(std::nullopt); });
        menu->addSeparator();
    }
    for (const SpeechLanguage& row : AppSettings::supportedLanguages()) {
        QAction* item = menu->addAction(row.flag + QLatin1Char(' ') + row.name);
        item->setData(row.code);
        item->setCheckable(true);
        // Compared with the effective code, so a translate format without an override has the "en"
        // row checked, if the list has one.
        item->setChecked(current && *current == row.code);
        connect(item, &QAction::triggered, this, [choose, code = row.code] { choose(code); });
    }
}

QWidget* FormatManagerTab::promptSection(const OutputFormat& format, QWidget* parent) {
    auto* box = new QWidget(parent);
    QVBoxLayout* column = section(box, QString());
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* title = new FormatHeading(tr("Prompt"), ThemeTokens::textPrimary(), ThemeTokens::fontHeadline(), box);
    header->addWidget(title);
    header->addStretch(1);
    // Created in the current feedback state, so a pane rebuilt while "Saved" is showing shows it
    // at once, without a second fade in.
    savedMark_ = new FormatSavedMark(showSavedFeedback_, box);
    savedMark_->setObjectName(QStringLiteral("savedMark"));
    header->addWidget(savedMark_);
    column->addLayout(header);

    if (format.engine == Format::meeting) {
        auto* hint = new FormatFill(ThemeTokens::surface(), 4, true, box);
        hint->setObjectName(QStringLiteral("markerHint"));
        auto* inside = new QHBoxLayout(hint);
        inside->setContentsMargins(8, 4, 8, 4);
        inside->addWidget(new SpokenNote(QStringLiteral("info.circle"), ThemeTokens::accent(),
                                         tr("Keep the section markers (## …) so the summary is recognized correctly."),
                                         hint));
        markerHint_ = hint;
        column->addWidget(hint);
    }

    auto* frame = new FormatFill(ThemeTokens::background(), 4, true, box);
    auto* inside = new QVBoxLayout(frame);
    inside->setContentsMargins(8, 8, 8, 8);
    promptEditor_ = new PromptEditor(frame);
    promptEditor_->setObjectName(QStringLiteral("promptEditor"));
    // Filled before textChanged is connected, because setPlainText sends that signal too and the
    // first fill must not pass for an edit.
    promptEditor_->setPlainText(promptDraft_);
    connect(promptEditor_, &QPlainTextEdit::textChanged, this, &FormatManagerTab::promptEdited);
    inside->addWidget(promptEditor_);
    frame->setMinimumHeight(200);
    column->addWidget(frame);

    emptyPromptLine_ = caption(tr("No prompt - the default template is used."), ThemeTokens::textMuted(), box);
    emptyPromptLine_->setObjectName(QStringLiteral("emptyPromptLine"));
    column->addWidget(emptyPromptLine_);
    return box;
}

// Runs on each change of the prompt text. It takes the text as the new draft, then either
// schedules a save or, if the draft equals the stored prompt, drops the pending one.
void FormatManagerTab::promptEdited() {
    // pushDraftsToFields sets loadingFields_ while it writes to the editor; without this check,
    // loading a draft would be treated as typing.
    if (loadingFields_ || !promptEditor_) return;
    promptDraft_ = promptEditor_->toPlainText();
    emptyPromptLine_->setVisible(promptDraft_.isEmpty());
    const std::optional<OutputFormat> stored = selectedFormat();
    if (!stored) return;
    if (promptDraft_ == stored->prompt) {
        // Back to the stored text: the save of the text in between must not run. A mark of
        // an earlier write still goes 2 s after that write.
        if (std::optional<CancellationToken> task = std::exchange(promptSaveTask_, std::nullopt)) task->cancel();
        if (showSavedFeedback_) {
            // The time left is counted from the last write, not from this edit: after a write at
            // 10 s and a return to the stored text at 11 s, the mark goes at 12 s. The new token
            // takes the emptied slot, so a further edit back to the stored text cancels this
            // expiry and sets one with the same deadline.
            CancellationToken token;
            promptSaveTask_ = token;
            expireSavedFeedback(lastPromptWrite_ + savedFeedbackDuration, token);
        }
        return;
    }
    schedulePromptSave(stored->id, promptDraft_);
}

// Built-in formats can be reset and duplicated, custom ones duplicated and deleted. The choice is
// made once per pane, which holds because isBuiltIn is part of the pane key.
QWidget* FormatManagerTab::actionBar(const OutputFormat& format, QWidget* parent) {
    auto* bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("formatActionBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(24, 10, 24, 10);
    row->setSpacing(8);
    // Captures by reference, which is fine as it is called only within this function. The actions
    // handed to it run later, so they copy the id or the format.
    const auto add = [&](const QString& label, const QString& name, ThemeColor fill, ThemeColor text,
                         std::function<void()> action) {
        auto* button = new FormatActionButton(label, name, std::move(fill), std::move(text), std::move(action), bar);
        actionButtons_ << button;
        row->addWidget(button, 0, Qt::AlignVCenter);
    };
    const QString id = format.id;
    if (format.isBuiltIn) {
        add(tr("Reset to Default"), tr("Reset Format to Defaults"), ThemeTokens::surfaceStrong(),
            ThemeTokens::textPrimary(), [this, format] { resetFormat(format); });
        add(tr("Duplicate & Customize"), tr("Duplicate and Customize Format"), ThemeTokens::surfaceStrong(),
            ThemeTokens::textPrimary(), [this, id] { duplicateFormat(id); });
    } else {
        add(tr("Duplicate"), tr("Duplicate Format"), ThemeTokens::surfaceStrong(), ThemeTokens::textPrimary(),
            [this, id] { duplicateFormat(id); });
        add(tr("Delete"), tr("Delete Format"), ThemeTokens::error().withOpacity(0.1), ThemeTokens::errorText(),
            [this, format] { requestDelete(format); });
    }
    row->addStretch(1);
    return bar;
}

// Brings the current pane in line with the stored format without replacing widgets; controls the
// pane doesn't have are skipped by their null pointers. It leaves the name and prompt text alone,
// because those follow the drafts and overwriting them here would undo typing not yet saved.
void FormatManagerTab::refreshPane(const OutputFormat& format) {
    for (FormatSymbolCell* cell : symbolCells_) cell->setSelectedCell(cell->symbol() == format.symbolName);
    if (enginePicker_) enginePicker_->setCurrentIndex(pickerIndex(format.engine));
    if (engineDescription_) engineDescription_->setText(engineDescription(format.engine));
    if (languageButton_) {
        const std::optional<QString> code = currentLanguageCode(format);
        const QString text = code ? AppSettings::languageDisplayName(*code) : tr("Same as recording");
        const QString spoken =
            (format.engine == Format::translate ? tr("Target language: ") : tr("Notes language: ")) + text;
        // Without a code the button gets no flag and reads "Same as recording", which only meeting
        // can reach.
        languageButton_->setLabel(code ? std::optional<QString>(AppSettings::languageFlag(*code)) : std::nullopt, text,
                                  spoken);
    }
    if (sameLanguageWarning_) {
        const std::optional<QString> code = currentLanguageCode(format);
        // Compares the effective code: a translate format with no override shows the warning when
        // the input language is "en".
        sameLanguageWarning_->setVisible(code && *code == settings_.inputLanguage());
    }
    if (experimentalNote_) experimentalNote_->setFormat(format);
    if (promptEditor_) promptEditor_->setAccessibleName(tr("Prompt for ") + format.name);
    if (emptyPromptLine_) emptyPromptLine_->setVisible(promptDraft_.isEmpty());
    if (savedMark_) savedMark_->setShown(showSavedFeedback_);
}

// Writes the drafts into the fields under loadingFields_, so promptEdited ignores the resulting
// textChanged. Equal text is not set again, because setting it would move the cursor and, in the
// prompt editor, drop the undo history.
void FormatManagerTab::pushDraftsToFields() {
    loadingFields_ = true;
    if (nameField_ && nameField_->text() != nameDraft_) nameField_->setText(nameDraft_);
    if (promptEditor_ && promptEditor_->toPlainText() != promptDraft_) promptEditor_->setPlainText(promptDraft_);
    loadingFields_ = false;
    // promptEdited normally updates this line but was held off above, so it is done here.
    if (emptyPromptLine_) emptyPromptLine_->setVisible(promptDraft_.isEmpty());
}

}  // namespace mb
