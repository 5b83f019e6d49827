#include "ui/StateBadge.h"

#include "platform/words/PlatformWords.h"
#include "ui/KitDrawing.h"
#include "ui/SymbolIcons.h"
#include "ui/UiKit.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QtMath>

namespace mb {

namespace {
constexpr int kSymbolSize = 11;
constexpr qreal kSpacing = 2;
constexpr qreal kHorizontalInset = 8;
constexpr qreal kVerticalInset = 2;

const QFont& textFont() {
    static const QFont f = ThemeTokens::systemFont(10, QFont::DemiBold);
    return f;
}
}  // namespace

QString StateBadge::symbolName(Kind kind) {
    switch (kind) {
    case Kind::suggested: return QStringLiteral("star.fill");
    case Kind::inUse: return QStringLiteral("checkmark.circle.fill");
    case Kind::downloaded: return QStringLiteral("internaldrive");
    }
    return {};
}

QString StateBadge::defaultLabel(Kind kind) {
    switch (kind) {
    case Kind::suggested: return tr("Suggested");
    case Kind::inUse: return tr("In use");
    case Kind::downloaded: return tr("Downloaded");
    }
    return {};
}

QString StateBadge::accessibilityText(Kind kind) {
    switch (kind) {
    case Kind::suggested: return tr("Suggested for %1").arg(PlatformWords::thisComputer());
    case Kind::inUse: return tr("In use");
    case Kind::downloaded: return tr("Downloaded");
    }
    return {};
}

const ThemeColor& StateBadge::textColor(Kind kind) {
    static const ThemeColor white = ThemeColor::white();
    switch (kind) {
    case Kind::suggested: return ThemeTokens::positive();
    case Kind::inUse: return white;
    case Kind::downloaded: return ThemeTokens::textSecondary();
    }
    return ThemeTokens::textSecondary();
}

const ThemeColor& StateBadge::fill(Kind kind) {
    static const ThemeColor suggestedFill = ThemeTokens::success().withOpacity(0.3);
    switch (kind) {
    case Kind::suggested: return suggestedFill;
    case Kind::inUse: return ThemeTokens::accent();
    case Kind::downloaded: return ThemeTokens::surfaceStrong();
    }
    return ThemeTokens::surfaceStrong();
}

StateBadge::StateBadge(Kind kind, std::optional<QString> label, QWidget* parent)
    : QWidget(parent), kind_(kind), label_(std::move(label)) {
    UiKit::ensureInstalled();
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString StateBadge::shownText() const { return label_ ? *label_ : defaultLabel(kind_); }

QString StateBadge::spokenText() const { return label_ ? *label_ : accessibilityText(kind_); }

QSize StateBadge::sizeHint() const {
    const QFontMetricsF fm(textFont());
    const qreal w = kHorizontalInset + kSymbolSize + kSpacing + fm.horizontalAdvance(shownText()) + kHorizontalInset;
    const qreal h = qMax<qreal>(kSymbolSize, fm.height()) + 2 * kVerticalInset;
    return QSize(qCeil(w), qCeil(h));
}

AccessibleFacts StateBadge::accessibleFacts() const {
    return AccessibleFacts::named(QAccessible::StaticText, spokenText());
}

void StateBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    const QPainterPath shape = KitDrawing::capsule(r);
    p.setClipPath(shape);
    p.fillPath(shape, fill(kind_).in(this));

    const QColor fg = textColor(kind_).in(this);
    const QRectF content = r.adjusted(kHorizontalInset, kVerticalInset, -kHorizontalInset, -kVerticalInset);
    const QRectF symbolRect(content.left(), content.top(), kSymbolSize, content.height());
    SymbolIcons::paint(p, symbolRect, symbolName(kind_), kSymbolSize, fg);

    const QRectF textRect = content.adjusted(kSymbolSize + kSpacing, 0, 0, 0);
    p.setFont(textFont());
    p.setPen(fg);
    const QString shown = QFontMetricsF(textFont()).elidedText(shownText(), Qt::ElideRight, textRect.width() + 0.5);
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

}  // namespace mb
