#pragma once

#include <QAbstractButton>

namespace mb {

// One cell of the format editor's symbol grid: the symbol in a 28-point square, on the
// strong surface while it is the format's symbol. Read by its catalogue label, the
// selection as the checked state. Main thread only.
class FormatSymbolCell : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int side = 28;

    FormatSymbolCell(QString symbol, bool selected, QWidget* parent = nullptr);

    const QString& symbol() const { return symbol_; }
    void setSelectedCell(bool selected);
    bool isSelectedCell() const { return selected_; }

    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void nextCheckState() override {}  // the stored format decides

private:
    QString symbol_;
    bool selected_ = false;
};

}  // namespace mb
