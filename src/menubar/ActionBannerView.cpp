/*
 * Shows one alert as a tinted, rounded banner with an icon, a message, a dismiss button and, for
 * some kinds, an action button. The banner's kind drives everything: look() turns it into symbol,
 * tint and button text when the view is built, and act() turns it into an effect when the button
 * is clicked. Effects go out through the settings, the status manager or the opener callbacks. The
 * view keeps its own copy of the banner and does not rebuild itself for another one.
 */
#include "menubar/ActionBannerView.h"

#include "settings/AppSettings.h"
#include "settings/StatusManager.h"
#include "ui/CompactButton.h"
#include "ui/KitDrawing.h"
#include "ui/SymbolIcons.h"
#include "ui/SymbolView.h"
#include "ui/ThemeLabel.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QPainter>

namespace mb {

namespace {

// The plain "xmark" that removes the banner.
class DismissButton : public QAbstractButton, public AccessibleView {
public:
    explicit DismissButton(QWidget* parent) : QAbstractButton(parent) {
        // The box is larger than the 9-point symbol painted in it, which leaves some room around
        // the mark for clicking.
        setFixedSize(16, 16);
        setCursor(Qt::PointingHandCursor);
        setObjectName(QStringLiteral("dismiss"));
        // The text is translated through ActionBannerView because this class declares no
        // translation context of its own. accessibleFacts() reports the same name, so change both
        // together.
        setAccessibleName(ActionBannerView::tr("Dismiss banner"));
    }
    AccessibleFacts accessibleFacts() const override {
        return AccessibleFacts::named(QAccessible::Button, ActionBannerView::tr("Dismiss banner"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        SymbolIcons::paint(p, QRectF(rect()), QStringLiteral("xmark"), 9, ThemeTokens::textMuted().in(this));
    }
};

}  // namespace

// A kind without a button label gets no action row at all. Each kind that has a label here needs
// its own case in act(), or its button would do nothing when clicked.
ActionBannerView::Look ActionBannerView::look(const ActionBanner::Kind& kind) {
    using K = ActionBanner::Kind::Case;
    switch (kind.kind()) {
    case K::languageMismatch:
        // For this kind, data() carries the language code: it is turned into a display name here
        // and stored as the input language by switchSpeechLanguage().
        return {QStringLiteral("globe.badge.chevron.backward"), ThemeTokens::warning(),
                tr("Switch to ") + AppSettings::languageDisplayName(kind.data()),
                tr("Changes speech language to match detected language")};
    case K::acceleratorStoodDown: return {QStringLiteral("terminal"), ThemeTokens::warning(), std::nullopt, {}};
    case K::llmUnavailable:
        return {QStringLiteral("memorychip"), ThemeTokens::warning(), tr("Open Models"),
                tr("Opens settings to manage language models")};
    case K::cloudBackendRetired: return {QStringLiteral("icloud.slash"), ThemeTokens::accent(), std::nullopt, {}};
    case K::speechModelFallback: return {QStringLiteral("waveform"), ThemeTokens::warning(), std::nullopt, {}};
    case K::hotkeyInactive:
        return {QStringLiteral("keyboard"), ThemeTokens::warning(), tr("Open Settings"),
                tr("Opens settings to turn on Accessibility")};
    case K::microphoneAccess:
        // The desktop's sound settings hold the input device; there is no privacy pane to name.
        return {QStringLiteral("mic.slash"), ThemeTokens::warning(), tr("Open Sound Settings"),
                tr("Opens the microphone privacy settings")};
    }
    // Reached only by a kind without a case above; it still gets a warning icon, but no button.
    return {QStringLiteral("exclamationmark.triangle"), ThemeTokens::warning(), std::nullopt, {}};
}

// look_ is worked out from banner_, not from the moved-from parameter, so banner_ has to be
// declared before look_ in the class.
ActionBannerView::ActionBannerView(ActionBanner banner, AppSettings& settings, StatusManager& status, Openers openers,
                                   QWidget* parent)
    : QWidget(parent), banner_(std::move(banner)), settings_(settings), status_(status), openers_(std::move(openers)),
      look_(look(banner_.kind)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(8);
    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    header->addWidget(new SymbolView(look_.symbol, ThemeTokens::fontSmall().pixelSize(), look_.tint, this), 0,
                      Qt::AlignVCenter);
    auto* message =
        new ThemeLabel(banner_.message, ThemeTokens::textPrimary(), ThemeTokens::systemFont(11, QFont::Medium), this);
    // Plain text keeps characters in the message that look like markup from being interpreted.
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Caps the height at whole lines: a line spacing of 14 pixels and a maxLines of 3 would give
    // 42.
    message->setMaximumHeight(QFontMetrics(message->font()).lineSpacing() * maxLines);
    header->addWidget(message, 1, Qt::AlignVCenter);
    auto* dismissButton = new DismissButton(this);
    connect(dismissButton, &QAbstractButton::clicked, this, &ActionBannerView::dismiss);
    header->addWidget(dismissButton, 0, Qt::AlignVCenter);
    column->addLayout(header);
    if (look_.buttonLabel) {
        auto* row = new QHBoxLayout();
        row->setSpacing(8);
        auto* button = new CompactButton(*look_.buttonLabel, look_.tint, ThemeColor::white(), 10, QFont::DemiBold,
                                         [this] { act(); }, this);
        button->setObjectName(QStringLiteral("action"));
        button->setAccessibleDescription(look_.buttonHint);
        row->addWidget(button);
        // The stretch takes up the spare width, so the button keeps its own size at the leading
        // edge.
        row->addStretch(1);
        column->addLayout(row);
    }
}

// Only the language switch clears the banner itself; the other actions just call an opener and
// leave the banner's state alone.
void ActionBannerView::act() {
    using K = ActionBanner::Kind::Case;
    switch (banner_.kind.kind()) {
    case K::languageMismatch: switchSpeechLanguage(banner_.kind.data()); break;
    case K::llmUnavailable: openSettings(SettingsTabType::advanced); break;
    case K::hotkeyInactive: openSettings(SettingsTabType::general); break;
    case K::microphoneAccess: openMicrophonePrivacySettings(); break;
    default: break;
    }
}

void ActionBannerView::dismiss() {
    // This kind is hidden through its own status call, and the return keeps the general dismissal
    // from running as well.
    if (banner_.kind.is(ActionBanner::Kind::Case::hotkeyInactive)) {
        status_.hideHotkeyInactiveBanner();
        return;
    }
    status_.dismissActionBanner();
}

void ActionBannerView::switchSpeechLanguage(const QString& code) {
    settings_.setInputLanguage(code);
    // Directly, not through the dismissal: nothing of a dismissal's bookkeeping applies.
    status_.setActionBanner(std::nullopt);
}

void ActionBannerView::openSettings(SettingsTabType tab) {
    // The banner and the popover stay; the opener writes the tab, tells, opens and activates.
    if (openers_.settingsTab) openers_.settingsTab(tab);
}

void ActionBannerView::openMicrophonePrivacySettings() {
    if (openers_.microphoneSettings) openers_.microphoneSettings();
}

AccessibleFacts ActionBannerView::accessibleFacts() const {
    // The prefix tells a screen reader user that this is an alert, which sighted users get from
    // the icon and tint. The full message is given, whatever the height limit leaves visible.
    return AccessibleFacts::named(QAccessible::Grouping, tr("Alert: ") + banner_.message);
}

void ActionBannerView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The tint is resolved for this widget at every paint, not stored as a fixed colour. The alpha
    // is set on a local copy, so the icon and button keep the full-strength tint while the
    // background gets a tenth of it.
    QColor fill = look_.tint.in(this);
    fill.setAlphaF(0.1);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawPath(KitDrawing::roundedRect(QRectF(rect()), 6));
}

}  // namespace mb
