/*
 * Draws the settings window's sidebar as a column of custom-painted rows, one per tab type. The
 * selected tab lives in AppSettings, not here: a click only writes it there, and the settings'
 * change signal makes showSelection() mark the matching row. A change made elsewhere through the
 * settings thus moves the highlight the same way. Each row keeps a flag of its own, which drives
 * its colours, its font weight and what it reports to assistive technology.
 */
#include "settings_window/SettingsSidebar.h"

#include "settings/AppSettings.h"
#include "ui/SymbolIcons.h"
#include "ui/ThemeTokens.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace mb {

namespace {
constexpr int kRowPaddingV = 10;
constexpr int kRowPaddingH = 16;
constexpr int kIconFrame = 16;
constexpr int kIconTextSpacing = 10;

QFont labelFont(bool selected) { return ThemeTokens::systemFont(13, selected ? QFont::DemiBold : QFont::Normal); }
}  // namespace

SettingsSidebarRow::SettingsSidebarRow(SettingsTabType tab, QWidget* parent) : QAbstractButton(parent), tab_(tab) {
    setText(settingsTabTypeLabel(tab));
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    // The fixed vertical policy holds the row at the height from sizeHint(), while its width
    // follows the column.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setObjectName(QStringLiteral("sidebarRow-") + settingsTabTypeRawValue(tab));
}

void SettingsSidebarRow::setSelected(bool selected) {
    // showSelection() calls this on every row, so the early return limits repaints and
    // accessibility events to rows whose state changed.
    if (selected_ == selected) return;
    selected_ = selected;
    update();
    if (QAccessible::isActive()) {
        QAccessible::State changed;
        // In a state-change event this marks which state changed, not its new value, so it is true
        // on deselection too.
        changed.selected = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
}

QSize SettingsSidebarRow::sizeHint() const {
    // Measured with the selected weight whatever the current state, so selecting a row does not
    // alter its height. With font heights of 16 and 19 the row is 19 + 2 * 10 = 39 high.
    const QFontMetrics metrics(labelFont(true));
    const int height = std::max(metrics.height(), QFontMetrics(ThemeTokens::fontBodyLarge()).height());
    return {200, height + 2 * kRowPaddingV};
}

AccessibleFacts SettingsSidebarRow::accessibleFacts() const {
    AccessibleFacts facts = AccessibleFacts::named(QAccessible::PageTab, text());
    if (selected_) facts.checked = true;
    return facts;
}

void SettingsSidebarRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (selected_) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 6, 6);
        p.fillPath(path, ThemeTokens::surfaceStrong().in(this));
    }
    const QColor color = (selected_ ? ThemeTokens::textPrimary() : ThemeTokens::textSecondary()).in(this);
    const QRectF content = QRectF(rect()).adjusted(kRowPaddingH, kRowPaddingV, -kRowPaddingH, -kRowPaddingV);
    // The symbol's side is the body font's ascent, centred in a 16-pixel frame, so labels line up
    // whatever the symbol's size. In a row 200 wide the content spans 16 to 184, the frame ends at
    // 32, and the text starts at 42 with 142 left before it is elided.
    const int iconSide = QFontMetrics(ThemeTokens::fontBodyLarge()).ascent();
    const QRectF iconFrame(content.left(), content.top(), kIconFrame, content.height());
    const QRectF icon(iconFrame.center().x() - iconSide / 2.0, iconFrame.center().y() - iconSide / 2.0, iconSide, iconSide);
    SymbolIcons::paint(p, icon, settingsTabTypeSymbol(tab_), iconSide, color);
    const QFont font = labelFont(selected_);
    p.setFont(font);
    p.setPen(color);
    const QRectF textRect = content.adjusted(kIconFrame + kIconTextSpacing, 0, 0, 0);
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetrics(font).elidedText(text(), Qt::ElideRight, int(textRect.width())));
}

SettingsSidebar::SettingsSidebar(AppSettings& settings, QWidget* parent) : QWidget(parent), settings_(settings) {
    setObjectName(QStringLiteral("settingsSidebar"));
    setFixedWidth(200);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 16, 0, 16);
    column->setSpacing(2);
    for (SettingsTabType tab : allSettingsTabTypes()) {
        auto* row = new SettingsSidebarRow(tab, this);
        // The row is not marked here; the highlight moves once the settings report the change.
        connect(row, &QAbstractButton::clicked, this, [this, tab] { settings_.setLastSettingsTab(tab); });
        column->addWidget(row);
        rows_ << row;
    }
    column->addStretch(1);
    connect(&settings_, &AppSettings::lastSettingsTabChanged, this, &SettingsSidebar::showSelection);
    // The signal reports only later changes, so the stored tab is marked once by hand.
    showSelection();
}

// Returns null for a tab that has no row, so callers must check.
SettingsSidebarRow* SettingsSidebar::row(SettingsTabType tab) const {
    for (auto* r : rows_)
        if (r->tab() == tab) return r;
    return nullptr;
}

void SettingsSidebar::showSelection() {
    const SettingsTabType selected = settings_.lastSettingsTab();
    // Visiting all rows clears the old mark and sets the new one in one pass; if no row matches,
    // none stays selected.
    for (auto* r : rows_) r->setSelected(r->tab() == selected);
}

void SettingsSidebar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ThemeTokens::surface().in(this));
    // The trailing line is drawn over the sidebar and takes no width.
    p.fillRect(QRect(width() - 1, 0, 1, height()), ThemeTokens::border().in(this));
}

}  // namespace mb
