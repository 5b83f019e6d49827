/*
 * Shows a caution beside a notes format when the notes would be written in another language than
 * the spoken one and no cloud accelerator is in use. The widget keeps its format and a reference
 * to the settings, and works out its visibility again whenever either of them changes. The
 * decision itself sits in static functions, so it can be asked without building the widget.
 */
#include "session_window/SummaryLanguageExperimentalNote.h"

#include "settings/AcceleratorConsent.h"
#include "settings/AppSettings.h"
#include "ui/SymbolView.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"

#include "speech/LanguageMismatchDetector.h"

#include <QHBoxLayout>

namespace mb {

// The settings are held by reference and must outlive the widget. The compact choice is fixed
// here, as it decides both the wording and the layout.
SummaryLanguageExperimentalNote::SummaryLanguageExperimentalNote(OutputFormat format, AppSettings& settings,
                                                                 bool compact, QWidget* parent)
    : QWidget(parent), format_(std::move(format)), settings_(settings), compact_(compact) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto* flask = new SymbolView(QStringLiteral("flask"), 11, ThemeTokens::warning(), this);
    flask->setObjectName(QStringLiteral("experimentalSymbol"));
    // The short word stands alone in the menu, so it carries the caution colour itself.
    auto* text = new ThemeLabel(compact_ ? compactText() : longText(),
                                compact_ ? ThemeTokens::caution() : ThemeTokens::textSecondary(),
                                ThemeTokens::fontCaption(), this);
    text->setObjectName(QStringLiteral("experimentalText"));
    // Equal stretches on both sides centre the short form in its row. The full explanation moves
    // to the tooltip, since the label has no room for it.
    if (compact_) {
        row->addStretch(1);
        row->addWidget(flask, 0, Qt::AlignVCenter);
        row->addWidget(text, 0, Qt::AlignVCenter);
        row->addStretch(1);
        setToolTip(longText());
    } else {
        text->setWordWrap(true);
        // The symbol sits on the first line of the text.
        row->addWidget(flask, 0, Qt::AlignTop);
        row->addWidget(text, 1);
    }
    // These two settings, together with the format, are all that the decision depends on; a new
    // input to isShown needs its own connection here.
    connect(&settings_, &AppSettings::inputLanguageChanged, this, &SummaryLanguageExperimentalNote::refresh);
    connect(&settings_, &AppSettings::consentedCloudAcceleratorChanged, this,
            &SummaryLanguageExperimentalNote::refresh);
    refresh();
}

void SummaryLanguageExperimentalNote::setFormat(const OutputFormat& format) {
    format_ = format;
    refresh();
}

bool SummaryLanguageExperimentalNote::showsNote() const { return showsNote(format_, settings_); }

bool SummaryLanguageExperimentalNote::showsNote(const OutputFormat& format, const AppSettings& settings) {
    return isShown(format, settings.inputLanguage(), consentedCloudAccelerator(settings).has_value());
}

// Decides from plain values, without touching the settings. Notes in German from a meeting spoken
// in English show the note; the same notes with an accelerator active do not.
bool SummaryLanguageExperimentalNote::isShown(const OutputFormat& format, const QString& spokenLanguage,
                                              bool acceleratorActive) {
    if (format.engine != Format::meeting) return false;
    // With an accelerator the larger model writes the notes.
    if (acceleratorActive) return false;
    // A format that names no notes language gives nothing to compare, so no note is shown.
    const std::optional<QString> notes = format.sessionNotesLanguage();
    if (!notes) return false;
    // Both codes are normalised, so that two ways of writing the same language do not count as a
    // mismatch.
    return LanguageMismatchDetector::normalizedCode(*notes) != LanguageMismatchDetector::normalizedCode(spokenLanguage);
}

QString SummaryLanguageExperimentalNote::longText() {
    return tr("Experimental on this computer: summarizing into another language can miss action items or add ones "
              "nobody assigned. The Cloud accelerator runs summaries on a larger model.");
}

QString SummaryLanguageExperimentalNote::compactText() { return tr("Experimental"); }

AccessibleFacts SummaryLanguageExperimentalNote::accessibleFacts() const {
    // Read as one element: the full note, or the short label with the note as its hint.
    AccessibleFacts f = AccessibleFacts::named(QAccessible::StaticText, compact_ ? compactText() : longText());
    if (compact_) f.description = longText();
    // Follows the rule itself and not the widget's visibility on screen, which also depends on its
    // parents.
    f.hidden = !showsNote();
    return f;
}

void SummaryLanguageExperimentalNote::refresh() { setVisible(showsNote()); }

}  // namespace mb
