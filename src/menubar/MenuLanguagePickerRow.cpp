/*
 * Shows the speech language as flag and name on a button whose menu lists the languages by engine.
 * The row keeps no copy of the choice: a picked item writes the setting, and the setting's change
 * signal runs refresh, which renews the button and the menu. The same refresh follows the engine
 * override, the status and the opening of the menu.
 */
#include "menubar/MenuLanguagePickerRow.h"

#include "core/SpeechLanguage.h"
#include "menubar/CompactMenuButton.h"
#include "menubar/MenuHelpers.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"
#include "ui/SymbolView.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"

#include <QBoxLayout>
#include <QMenu>
#include <QToolButton>

namespace mb {

MenuLanguagePickerRow::MenuLanguagePickerRow(AppSettings& settings, const StatusManager& status, QWidget* parent)
    : QWidget(parent), settings_(settings), status_(status) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(8);
    row->addWidget(new SymbolView(QStringLiteral("globe"), ThemeTokens::fontBody().pixelSize(), ThemeTokens::textMuted(), this),
                   0, Qt::AlignVCenter);
    row->addWidget(new ThemeLabel(tr("Speech"), ThemeTokens::textPrimary(), ThemeTokens::systemFont(12, QFont::Medium), this),
                   0, Qt::AlignVCenter);
    row->addStretch(1);
    button_ = new QToolButton(this);
    button_->setObjectName(QStringLiteral("speechLanguage"));
    CompactMenuButton::applyStyle(*button_);
    menu_ = new QMenu(button_);
    button_->setMenu(menu_);
    row->addWidget(button_, 0, Qt::AlignVCenter);
    // The signal comes before the menu is visible, so refresh may still rebuild the items; this
    // catches up on a rebuild that was skipped while the menu was open.
    connect(menu_, &QMenu::aboutToShow, this, &MenuLanguagePickerRow::refresh);
    connect(&settings_, &AppSettings::inputLanguageChanged, this, &MenuLanguagePickerRow::refresh);
    connect(&settings_, &AppSettings::sttEngineOverrideChanged, this, &MenuLanguagePickerRow::refresh);
    connect(&status_, &StatusManager::statusChanged, this, &MenuLanguagePickerRow::refresh);
    // The signals report changes only, so the first label and items need a direct call.
    refresh();
}

bool MenuLanguagePickerRow::isLanguageDisabled(const AppSettings& settings, const QString& code) {
    // Without an override the optional is empty and equals no engine, so nothing is disabled. Only
    // a forced Parakeet rules out the codes outside its own set.
    const std::optional<STTEngineType> forced = settings.sttEngineOverride();
    return forced == STTEngineType::parakeet && !parakeetLanguageCodes().contains(code);
}

bool MenuLanguagePickerRow::isMenuEnabled(const StatusManager& status) {
    // The test names the closed states, so the menu stays open to use in the others, error
    // included; a new status would count as enabled until it is added here.
    const AppStatus& s = status.status();
    return !(s.is(AppStatus::Case::launching) || s.is(AppStatus::Case::recording) || s.is(AppStatus::Case::processing));
}

void MenuLanguagePickerRow::selectLanguage(const QString& code) { settings_.setInputLanguage(code); }

QString MenuLanguagePickerRow::labelText() const {
    const QString code = settings_.inputLanguage();
    return AppSettings::languageFlag(code) + QLatin1Char(' ') + AppSettings::languageDisplayName(code);
}

void MenuLanguagePickerRow::refresh() {
    button_->setText(labelText());
    button_->setEnabled(isMenuEnabled(status_));
    button_->setAccessibleName(tr("Speech language: ") + AppSettings::languageDisplayName(settings_.inputLanguage()));
    button_->setAccessibleDescription(tr("Select the language you speak into the microphone"));
    // The button above follows at once, but clearing an open menu would delete the items the user
    // is choosing from.
    if (menu_->isVisible()) return;
    menu_->clear();
    const QString current = settings_.inputLanguage();
    for (const SpeechLanguageGroup& group : speechLanguageGroups(supportedSpeechLanguages(), parakeetLanguageCodes())) {
        menu_->addSection(group.header);
        for (const SpeechLanguage& language : group.items) {
            QAction* action = menu_->addAction(language.flag + QLatin1Char(' ') + language.name);
            action->setData(language.code);
            // Only the current language is checkable. Clicking it again unchecks it, and the
            // rebuild before the next opening sets the mark again from the setting.
            action->setCheckable(language.code == current);
            action->setChecked(language.code == current);
            action->setEnabled(!isLanguageDisabled(settings_, language.code));
            // The code is captured by value, since the groups live only as long as this loop.
            connect(action, &QAction::triggered, this, [this, code = language.code] { selectLanguage(code); });
        }
    }
}

AccessibleFacts MenuLanguagePickerRow::accessibleFacts() const {
    // Read from the setting on each call, so the name does not depend on when refresh last ran.
    AccessibleFacts f = AccessibleFacts::named(QAccessible::Grouping,
                                               tr("Speech language: ") + AppSettings::languageDisplayName(settings_.inputLanguage()));
    f.description = tr("Select the language you speak into the microphone");
    return f;
}

}  // namespace mb
