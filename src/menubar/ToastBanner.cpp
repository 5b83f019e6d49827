/*
 * Builds one row, a warning symbol beside the message, over a faint rounded fill in the warning
 * colour. The message is set once, at construction, and the same string serves the label and the
 * spoken text, so another message takes another banner.
 */
#include "menubar/ToastBanner.h"

#include "ui/KitDrawing.h"
#include "ui/SymbolView.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"

#include <QBoxLayout>
#include <QPainter>

namespace mb {

ToastBanner::ToastBanner(QString message, QWidget* parent) : QWidget(parent), message_(std::move(message)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(8);
    row->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle"), ThemeTokens::fontCaption().pixelSize(),
                                  ThemeTokens::warning(), this),
                   0, Qt::AlignVCenter);
    auto* text = new ThemeLabel(message_, ThemeTokens::textPrimary(), ThemeTokens::systemFont(11, QFont::Normal), this);
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text->setLineLimit(maxLines);
    row->addWidget(text, 1, Qt::AlignVCenter);
}

AccessibleFacts ToastBanner::accessibleFacts() const {
    return AccessibleFacts::named(QAccessible::StaticText, tr("Warning: ") + message_);
}

void ToastBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = ThemeTokens::warning().in(this);
    // `fill` is a local copy, so lowering its alpha to a tenth tints this background only; the
    // symbol keeps the full warning colour.
    fill.setAlphaF(0.1);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawPath(KitDrawing::roundedRect(QRectF(rect()), 6));
}

}  // namespace mb
