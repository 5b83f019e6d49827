#include "ui/SegmentedPicker.h"

#include "ui/AccessibleView.h"
#include "ui/KitDrawing.h"
#include "ui/ThemeTokens.h"
#include "ui/UiKit.h"

#include <QAbstractButton>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QPainter>

#include <algorithm>

namespace mb {

// One segment: its label and, while selected, the plate behind it.
class SegmentedPicker::Segment : public QAbstractButton, public AccessibleView {
public:
    Segment(const QString& label, QWidget* parent) : QAbstractButton(parent) {
        setCheckable(true);
        setAutoExclusive(false);
        setText(label);
        setFont(ThemeTokens::fontBody());
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        const QFontMetrics fm(font());
        return {fm.horizontalAdvance(text()) + 2 * 12, fm.height() + 10};
    }
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }
    AccessibleFacts accessibleFacts() const override {
        AccessibleFacts f = AccessibleFacts::named(QAccessible::Button, text());
        f.checked = isChecked();
        return f;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF plate = QRectF(rect()).adjusted(2, 2, -2, -2);
        if (isChecked()) p.fillPath(KitDrawing::roundedRect(plate, 4), ThemeTokens::accent().withOpacity(0.06).in(this));
        QColor c = (isChecked() ? ThemeTokens::textPrimary() : ThemeTokens::textSecondary()).in(this);
        if (!isEnabled()) c.setAlphaF(c.alphaF() * 0.5);
        p.setPen(c);
        p.setFont(font());
        p.drawText(rect().adjusted(8, 0, -8, 0), Qt::AlignCenter | Qt::TextSingleLine,
                   fontMetrics().elidedText(text(), Qt::ElideRight, width() - 16));
        KitDrawing::focusRing(p, this, plate, 4);
    }
    void focusInEvent(QFocusEvent* e) override {
        KitDrawing::noteFocusIn(this, e->reason());
        QAbstractButton::focusInEvent(e);
    }
    // The picker decides the selection, so a press on the selected segment keeps it.
    void nextCheckState() override {}
};

SegmentedPicker::SegmentedPicker(const QStringList& labels, int selected, QWidget* parent)
    : QWidget(parent), selected_(selected) {
    UiKit::ensureInstalled();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(1);  // the separator's width
    for (int i = 0; i < labels.size(); ++i) {
        auto* s = new Segment(labels.at(i), this);
        s->setChecked(i == selected);
        connect(s, &QAbstractButton::clicked, this, [this, i] {
            setSelected(i);
            Q_EMIT picked(i);
        });
        segments_.push_back(s);
        row->addWidget(s, 1);
    }
}

void SegmentedPicker::setSelected(int index) {
    selected_ = index;
    for (size_t i = 0; i < segments_.size(); ++i) segments_[i]->setChecked(int(i) == index);
    update();
}

QSize SegmentedPicker::sizeHint() const {
    int widest = 0;
    int height = 0;
    for (QAbstractButton* s : segments_) {
        widest = std::max(widest, s->sizeHint().width());
        height = std::max(height, s->sizeHint().height());
    }
    const int n = int(segments_.size());
    return {n * widest + std::max(0, n - 1) * layout()->spacing(), height};
}

void SegmentedPicker::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF outer = QRectF(rect());
    p.fillPath(KitDrawing::roundedRect(outer, 6), ThemeTokens::surface().in(this));
    const QColor line = ThemeTokens::border().in(this);
    for (size_t i = 1; i < segments_.size(); ++i) {
        const qreal x = segments_[i]->geometry().left() - 0.5;
        p.fillRect(QRectF(x, outer.top() + 4, 1, outer.height() - 8), line);
    }
    KitDrawing::strokeOutline(p, outer, 6, line);
}

}  // namespace mb
