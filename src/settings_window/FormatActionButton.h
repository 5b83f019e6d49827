#pragma once

#include "ui/CompactButton.h"

namespace mb {

// A button of the format editor's action bar: a compact button with an 11-point semibold
// label whose accessible name says more than the label. Main thread only.
class FormatActionButton : public CompactButton {
    Q_OBJECT
public:
    FormatActionButton(QString label, QString accessibleName, ThemeColor fill, ThemeColor foreground,
                       std::function<void()> action, QWidget* parent = nullptr);

    const QString& spokenName() const { return spokenName_; }
    AccessibleFacts accessibleFacts() const override;

private:
    QString spokenName_;
};

}  // namespace mb
