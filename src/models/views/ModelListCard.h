#pragma once

#include "models/views/ModelRow.h"

#include <QAbstractButton>
#include <QList>
#include <QWidget>

class QVBoxLayout;

namespace mb {

// A list of model rows on the surface, clipped to rounded corners with a hairline outline,
// a 1-point line between two rows (none after the last). Also the plain card other model
// views sit on. Main thread only.
class ModelListCard : public QWidget {
    Q_OBJECT
public:
    explicit ModelListCard(QWidget* parent = nullptr);

    // Replaces the rows; the old ones go once the current event has been handled.
    void setRows(const QList<ModelRow::Inputs>& rows);
    QList<ModelRow*> rows() const;
    int dividerCount() const;
    // The card's own column, for a view that puts other content on the card.
    QVBoxLayout* body() const { return layout_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QVBoxLayout* layout_;
    QWidget* content_ = nullptr;
};

// "Show all models" with a chevron that turns down while the extra list is open; the whole
// row answers a click. Main thread only.
class ModelListFoldButton : public QAbstractButton {
    Q_OBJECT
public:
    ModelListFoldButton(bool expanded, QString spokenWhenExpanded, QString spokenWhenFolded, QWidget* parent = nullptr);
    bool expanded() const { return expanded_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool expanded_;
};

}  // namespace mb
