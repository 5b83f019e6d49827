#pragma once

#include "ui/FilledButton.h"
#include "ui/StateBadge.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QHBoxLayout;
class QVBoxLayout;
class QWidget;

namespace mb {

// A filled text button with a spoken label and hint of its own. Main thread only.
class HintedButton : public FilledButton {
    Q_OBJECT
public:
    HintedButton(const QString& label, Style style, QString spoken, QString hint, std::function<void()> action,
                 QWidget* parent = nullptr);
    AccessibleFacts accessibleFacts() const override;

private:
    QString spoken_;
    QString hint_;
};

// The controls a model's line shows by its state, shared by the model row and the
// Parakeet panel so both look and speak alike. Each is a new child of the parent.
// Main thread only.
namespace ModelRowControls {

// Takes a view that is being replaced off screen at once and deletes it once the current
// event has been handled, so an action of its own may replace it.
void discardLater(QWidget* view);

// One badge of a model's title line, named for lookups.
struct TitleBadge {
    StateBadge::Kind kind;
    std::optional<QString> label;
    const char* objectName;
};

// A model's line in the given empty view: a column inset 12 pt with 8 pt between its parts,
// whose first part is the main line: the name and badges over the subtitle (cut to
// subtitleMaxLines when given), then the controls at the trailing edge. Returns the column
// so the owner can add the part under the main line.
QVBoxLayout* buildLine(QWidget* content, const QString& modelName, const std::vector<TitleBadge>& badges,
                       const QString& subtitle, std::optional<int> subtitleMaxLines, QWidget* controls);

// The control group of a model's line: the size text, then the state's controls as they
// are added.
struct ControlGroup {
    ControlGroup(const QString& sizeText, QWidget* parent);
    void add(QWidget* control, const char* objectName);

    QWidget* widget;
    QHBoxLayout* row;
};

// "Cancel" on a faint error fill, read as "Cancel download of <name>".
QWidget* cancelButton(const QString& modelName, std::function<void()> action, QWidget* parent);
// The symbol of a running download, read as "Downloading".
QWidget* downloadingSymbol(QWidget* parent);
// "Use" on the strong surface.
QWidget* useButton(const QString& modelName, std::function<void()> action, QWidget* parent);
// "Download" on the accent, hinted with the size.
QWidget* downloadButton(const QString& modelName, const QString& sizeText, std::function<void()> action,
                        QWidget* parent);
// The trash symbol; muted and disabled for the model in use.
QWidget* deleteButton(const QString& modelName, bool isActive, std::function<void()> action, QWidget* parent);
// The bar (determinate with a percentage in the text, else a small spinner) over the
// progress text in a monospaced caption.
QWidget* progressBlock(const QString& modelName, const QString& progressText, QWidget* parent);

}  // namespace ModelRowControls

}  // namespace mb
