#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>

namespace mb {

class FormatAssistantAdaptiveGrid;
class FormatAssistantChip;

// A single-choice row of chips under an optional caption; the choice is an index into
// the titles. Pressing a chip reports its index, the selected one too. Main thread only.
class FormatAssistantChipRow : public QWidget {
    Q_OBJECT
public:
    FormatAssistantChipRow(const QString& label, const QStringList& titles, std::function<void(int)> onSelect,
                           QWidget* parent = nullptr);
    void setSelection(int index);
    int selection() const { return selection_; }
    FormatAssistantChip* chip(int index) const;
    FormatAssistantAdaptiveGrid* grid() const { return grid_; }

    static constexpr int minimumChipColumn = 96;

private:
    FormatAssistantAdaptiveGrid* grid_;
    QList<FormatAssistantChip*> chips_;
    int selection_ = -1;
};

}  // namespace mb
