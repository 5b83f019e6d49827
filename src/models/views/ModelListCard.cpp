#include "models/views/ModelListCard.h"

#include "models/views/ModelRowControls.h"
#include "ui/SymbolIcons.h"
#include "ui/ThemeTokens.h"
#include "ui/UiKit.h"
#include "ui/KitDrawing.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace mb {

namespace {

// The 1-point line between two rows.
class RowDivider : public QWidget {
public:
    explicit RowDivider(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("rowDivider"));
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), ThemeTokens::border().in(this)); }
};

const QFont& foldFont() {
    static const QFont f = ThemeTokens::systemFont(12, QFont::Medium);
    return f;
}
constexpr int kChevron = 10;

}  // namespace

ModelListCard::ModelListCard(QWidget* parent) : QWidget(parent) {
    UiKit::ensureInstalled();
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(1, 1, 1, 1);
    layout_->setSpacing(0);
}

void ModelListCard::setRows(const QList<ModelRow::Inputs>& rows) {
    ModelRowControls::discardLater(content_);
    content_ = new QWidget(this);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        column->addWidget(new ModelRow(rows.at(i), content_));
        if (i < rows.size() - 1) column->addWidget(new RowDivider(content_));
    }
    layout_->addWidget(content_);
}

QList<ModelRow*> ModelListCard::rows() const {
    return content_ ? content_->findChildren<ModelRow*>(QString(), Qt::FindDirectChildrenOnly) : QList<ModelRow*>();
}

int ModelListCard::dividerCount() const {
    return content_ ? int(content_->findChildren<QWidget*>(QStringLiteral("rowDivider"), Qt::FindDirectChildrenOnly).size())
                    : 0;
}

void ModelListCard::paintEvent(QPaintEvent*) { KitDrawing::fillPlate(this, ThemeTokens::surface().in(this), 6, true); }

ModelListFoldButton::ModelListFoldButton(bool expanded, QString spokenWhenExpanded, QString spokenWhenFolded,
                                         QWidget* parent)
    : QAbstractButton(parent), expanded_(expanded) {
    setText(tr("Show all models"));
    setAccessibleName(expanded ? spokenWhenExpanded : spokenWhenFolded);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize ModelListFoldButton::sizeHint() const {
    const QFontMetrics m(foldFont());
    return {kChevron + 8 + m.horizontalAdvance(text()), std::max(m.height(), kChevron) + 4};
}

void ModelListFoldButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF chevron(0, (height() - kChevron) / 2.0, kChevron, kChevron);
    p.save();
    if (expanded_) {
        p.translate(chevron.center());
        p.rotate(90);
        p.translate(-chevron.center());
    }
    SymbolIcons::paint(p, chevron, QStringLiteral("chevron.right"), kChevron, ThemeTokens::textMuted().in(this));
    p.restore();
    p.setFont(foldFont());
    p.setPen(ThemeTokens::textSecondary().in(this));
    p.drawText(QRectF(kChevron + 8, 0, width() - kChevron - 8, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

}  // namespace mb
