#pragma once

#include <QWidget>

namespace mb {

class ThemeLabel;

// The opening of a General section: its title in the headline font over a one-line
// description in 13-point secondary text. Main thread only.
class SectionHeading : public QWidget {
    Q_OBJECT
public:
    SectionHeading(const QString& title, const QString& description, QWidget* parent = nullptr);

    ThemeLabel* title() const { return title_; }
    ThemeLabel* description() const { return description_; }

private:
    ThemeLabel* title_;
    ThemeLabel* description_;
};

}  // namespace mb
