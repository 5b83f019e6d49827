#pragma once

#include "ui/FilledButton.h"

#include <QString>

#include <functional>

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
