#pragma once

#include <QList>
#include <QWidget>

namespace mb {

class BorderedTextField;
class FormatAssistantAdaptiveGrid;
class FormatAssistantIconTile;
class FormatAssistantSheetState;

// Step 6: the new format's name and icon. Main thread only.
class FormatAssistantNamingStep : public QWidget {
    Q_OBJECT
public:
    FormatAssistantNamingStep(FormatAssistantSheetState& state, QWidget* parent = nullptr);
    void sync();
    BorderedTextField* nameField() const { return field_; }
    FormatAssistantAdaptiveGrid* iconGrid() const { return grid_; }
    FormatAssistantIconTile* tile(const QString& symbol) const;

    static constexpr int minimumIconColumn = 34;

private:
    FormatAssistantSheetState& state_;
    BorderedTextField* field_;
    FormatAssistantAdaptiveGrid* grid_;
    QList<FormatAssistantIconTile*> tiles_;
};

}  // namespace mb
