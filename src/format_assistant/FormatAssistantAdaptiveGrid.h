#pragma once

#include <QList>
#include <QWidget>

class QGridLayout;

namespace mb {

// A grid of items in as many columns of at least the minimum width as the width allows,
// never fewer than one. Main thread only.
class FormatAssistantAdaptiveGrid : public QWidget {
    Q_OBJECT
public:
    FormatAssistantAdaptiveGrid(int minimumColumnWidth, int spacing, Qt::Alignment itemAlignment,
                                QWidget* parent = nullptr);
    void addItem(QWidget* item);
    const QList<QWidget*>& items() const { return items_; }
    int columns() const { return columns_; }
    static int columnsFor(int width, int minimumColumnWidth, int spacing);

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void relayout(int columns);
    int minimumColumnWidth_;
    int spacing_;
    Qt::Alignment itemAlignment_;
    QGridLayout* grid_;
    QList<QWidget*> items_;
    int columns_ = 1;
};

}  // namespace mb
