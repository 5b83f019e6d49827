/*
 * Shows the spoken language as a button that opens a menu of languages, with a hint line below.
 * Choosing a row only writes the language code into the settings; the settings' change signal then
 * leads to refresh, which redraws the button and the hint. The pinned engine has its own signal to
 * the same place, since the hint depends on the engine in effect. The menu is built anew for each
 * opening, so its check marks and disabled rows match the settings at that moment.
 */
#include "settings_window/SpeechLanguageSection.h"

#include "menubar/MenuHelpers.h"
#include "settings/AppSettings.h"
#include "settings_window/SectionHeading.h"
#include "speech/manager/SpeechEngineChoice.h"
#include "ui/SymbolIcons.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"
#include "ui/UiKit.h"

#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace mb {

namespace {
constexpr int kPaddingX = 12;
constexpr int kPaddingY = 8;
constexpr int kChevronSide = 9;
constexpr int kChevronSpacing = 8;
}  // namespace

LanguageMenuButton::LanguageMenuButton(QWidget* parent) : QAbstractButton(parent) {
    UiKit::ensureInstalled();
    setFont(ThemeTokens::systemFont(13, QFont::Medium));
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The size policy is fixed, so the button takes its width from sizeHint; updateGeometry makes the
// layout ask again when a longer or shorter name arrives.
void LanguageMenuButton::setLanguage(const QString& label, const QString& displayName) {
    setText(label);
    displayName_ = displayName;
    updateGeometry();
    update();
}

// Must add up the same parts that paintEvent lays out. A text 100 wide gives 100 + 8 + 9 + 2 × 12
// = 141, and a font height of 16 gives 16 + 2 × 8 = 32.
QSize LanguageMenuButton::sizeHint() const {
    const QFontMetrics m(font());
    return {m.horizontalAdvance(text()) + kChevronSpacing + kChevronSide + 2 * kPaddingX, m.height() + 2 * kPaddingY};
}

AccessibleFacts LanguageMenuButton::accessibleFacts() const {
    // Uses the section's tr so that these strings share its translation context. The spoken name
    // leaves out the flag that the drawn label carries.
    AccessibleFacts f = AccessibleFacts::named(QAccessible::ButtonMenu, SpeechLanguageSection::tr("Speech language: ") + displayName_);
    f.description = SpeechLanguageSection::tr("Select the language you speak into the microphone");
    return f;
}

void LanguageMenuButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 6, 6);
    QColor fill = ThemeTokens::surfaceStrong().in(this);
    if (isDown()) fill = fill.darker(110);
    p.fillPath(shape, fill);
    const QFontMetrics m(font());
    const int textWidth = m.horizontalAdvance(text());
    p.setPen(ThemeTokens::textPrimary().in(this));
    p.drawText(QRect(kPaddingX, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    // With a text 100 wide the chevron runs from 12 + 100 + 8 = 120 to 129, which leaves the right
    // padding of 12 within a width of 141.
    const QRectF chevron(kPaddingX + textWidth + kChevronSpacing, (height() - kChevronSide) / 2.0, kChevronSide, kChevronSide);
    SymbolIcons::paint(p, chevron, QStringLiteral("chevron.down"), kChevronSide, ThemeTokens::textMuted().in(this));
}

SpeechLanguageSection::SpeechLanguageSection(AppSettings& settings, QWidget* parent)
    : QWidget(parent), settings_(settings) {
    setObjectName(QStringLiteral("speechLanguageSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* heading = new SectionHeading(tr("Speech Language"), tr("The language you speak into the microphone."), this);
    static_cast<QVBoxLayout*>(heading->layout())->setSpacing(10);
    column->addWidget(heading);
    button_ = new LanguageMenuButton(this);
    button_->setObjectName(QStringLiteral("speechLanguageMenu"));
    column->addWidget(button_, 0, Qt::AlignLeft);
    hint_ = new ThemeLabel(QString(), ThemeTokens::textMuted(), ThemeTokens::systemFont(11, QFont::Normal), this);
    hint_->setObjectName(QStringLiteral("engineHint"));
    hint_->setWordWrap(true);
    column->addWidget(hint_);
    connect(button_, &QAbstractButton::clicked, this, &SpeechLanguageSection::openMenu);
    connect(&settings, &AppSettings::inputLanguageChanged, this, &SpeechLanguageSection::refresh);
    connect(&settings, &AppSettings::sttEngineOverrideChanged, this, &SpeechLanguageSection::refresh);
    refresh();
}

QString SpeechLanguageSection::labelText(const QString& code) {
    return AppSettings::languageFlag(code) + QLatin1Char(' ') + AppSettings::languageDisplayName(code);
}

// Both conditions count: if Parakeet is merely the engine in effect, without being pinned, every
// row stays enabled.
bool SpeechLanguageSection::isRowDisabled(const AppSettings& settings, const QString& code) {
    return settings.sttEngineOverride() && effectiveSTTEngine(settings) == STTEngineType::parakeet &&
           !parakeetLanguageCodes().contains(code);
}

void SpeechLanguageSection::selectLanguage(const QString& code) { settings_.setInputLanguage(code); }

// The section is the menu's parent, so a menu that is never shown is freed with the section at the
// latest.
QMenu* SpeechLanguageSection::buildMenu(const QLocale& locale) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("speechLanguageMenuPopup"));
    fillMenu(*menu, settings_, locale);
    return menu;
}

void SpeechLanguageSection::fillMenu(QMenu& menu, AppSettings& settings, const QLocale& locale) {
    const QString current = settings.inputLanguage();
    // The row handlers run long after this function has returned, so the settings object must
    // outlive the menu.
    AppSettings* target = &settings;
    for (const SpeechLanguageGroup& group :
         speechLanguageGroups(AppSettings::supportedLanguages(), parakeetLanguageCodes(), locale)) {
        menu.addSection(group.header);
        for (const SpeechLanguage& language : group.items) {
            QAction* row = menu.addAction(language.flag + QLatin1Char(' ') + language.name);
            row->setData(language.code);
            row->setCheckable(true);
            row->setChecked(language.code == current);
            row->setEnabled(!isRowDisabled(settings, language.code));
            // With the menu as context the connection ends when the menu is destroyed. The code is
            // copied because the loop's language is gone by then.
            connect(row, &QAction::triggered, &menu, [target, code = language.code] { target->setInputLanguage(code); });
        }
    }
}

void SpeechLanguageSection::openMenu() {
    QMenu* menu = buildMenu();
    // popup returns at once while the menu stays open, so the menu cannot live on the stack;
    // without this attribute each click would leave another one behind under the section.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(button_->mapToGlobal(QPoint(0, button_->height())));
}

// Reads everything from the settings again, so it may run at any time and in any order with the
// signals.
void SpeechLanguageSection::refresh() {
    const QString code = settings_.inputLanguage();
    button_->setLanguage(labelText(code), AppSettings::languageDisplayName(code));
    hint_->setText(sessionLanguageHintText(effectiveSTTEngine(settings_)));
}

}  // namespace mb
