#pragma once

#include <QComboBox>

namespace mb {

// A pop-up picker whose shown choice ends in an ellipsis when the layout gives it less room
// than the text needs, instead of being cut off mid-letter. Main thread only.
class ElidingComboBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;

    // The current choice as drawn at the picker's present width.
    QString shownText() const;

    // A choice shown with a symbol in the colour of the picker's text, recoloured when the
    // scheme changes.
    void addSymbolItem(const QString& symbol, const QString& text, const QVariant& data);

    // Room for the symbol and an ellipsis: a row short of room takes it from the choice's
    // text before it squeezes its neighbours.
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent* e) override;

private:
    QIcon symbolIcon(const QString& symbol) const;
};

}  // namespace mb
