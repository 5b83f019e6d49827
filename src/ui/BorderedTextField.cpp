#include "ui/BorderedTextField.h"

#include "ui/KitDrawing.h"
#include "ui/ThemeTokens.h"
#include "ui/UiKit.h"

#include <QEvent>
#include <QPainter>

namespace mb {

namespace {
constexpr int kInset = 8;
constexpr qreal kCornerRadius = 4;
}  // namespace

BorderedTextField::BorderedTextField(QString label, const QString& text, QString placeholder, QWidget* parent)
    : QLineEdit(text, parent), label_(std::move(label)) {
    UiKit::ensureInstalled();
    setFrame(false);
    setFont(ThemeTokens::fontBody());
    setTextMargins(kInset, kInset, kInset, kInset);
    if (!placeholder.isEmpty()) setPlaceholderText(placeholder);
    setAccessibleName(label_);
    applyColors();
}

void BorderedTextField::changeEvent(QEvent* e) {
    QLineEdit::changeEvent(e);
    if (e->type() == QEvent::PaletteChange) applyColors();
}

void BorderedTextField::applyColors() {
    QPalette pal = palette();
    const QColor text = ThemeTokens::textPrimary().in(this);
    const QColor prompt = ThemeTokens::textMuted().in(this);
    const QColor selection = ThemeTokens::accent().in(this);
    // Applying the palette sends another palette change; equal colours end it there.
    if (pal.color(QPalette::Text) == text && pal.color(QPalette::PlaceholderText) == prompt &&
        pal.color(QPalette::Highlight) == selection && pal.color(QPalette::Base).alpha() == 0)
        return;
    // The fill and outline are ours; the line edit's own base stays clear.
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Text, text);
    pal.setColor(QPalette::PlaceholderText, prompt);
    pal.setColor(QPalette::Highlight, selection);
    pal.setColor(QPalette::HighlightedText, Qt::white);
    setPalette(pal);
}

void BorderedTextField::paintEvent(QPaintEvent* e) {
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = rect();
        p.fillPath(KitDrawing::roundedRect(r, kCornerRadius), ThemeTokens::background().in(this));
        KitDrawing::strokeOutline(p, r, kCornerRadius, ThemeTokens::border().in(this));
    }
    QLineEdit::paintEvent(e);
}

}  // namespace mb
