#pragma once

#include <QStringList>
#include <QWidget>

#include <vector>

class QAbstractButton;

namespace mb {

// A row of equally wide segments of which one is selected, drawn in the theme's colours:
// a surface track with a border outline; the selected segment's label in the primary text
// colour on a faint accent plate, the others in the secondary text colour. A press selects
// its segment and reports it, also when it was selected already. Main thread only.
class SegmentedPicker : public QWidget {
    Q_OBJECT
public:
    SegmentedPicker(const QStringList& labels, int selected, QWidget* parent = nullptr);

    QAbstractButton* segment(int index) const { return segments_.at(size_t(index)); }
    int selected() const { return selected_; }
    void setSelected(int index);
    // Wide enough that the widest label fits in every one of the equal segments.
    QSize sizeHint() const override;

Q_SIGNALS:
    void picked(int index);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    class Segment;
    std::vector<QAbstractButton*> segments_;
    int selected_;
};

}  // namespace mb
