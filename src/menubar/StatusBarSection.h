#pragma once

#include <QWidget>

namespace mb {

class AppSettings;
class StatusManager;
class ThemeLabel;

// The status line of the menu: the status dot (the warning dot while speech is ready
// without the language model), the status in words and, at the far end, what the keys do
// now. One accessible element: "Ready, Hold F5 to talk". Main thread only.
class StatusBarSection : public QWidget {
    Q_OBJECT
public:
    StatusBarSection(const StatusManager& status, const AppSettings& settings, QWidget* parent = nullptr);

    QString statusText() const;
    QString hint() const;
    bool showsWarningDot() const { return warningDot_ != nullptr; }

private:
    ThemeLabel* text_ = nullptr;
    ThemeLabel* hint_ = nullptr;
    QWidget* warningDot_ = nullptr;
};

}  // namespace mb
