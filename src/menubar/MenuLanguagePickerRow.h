#pragma once

#include "ui/AccessibleView.h"

#include <QWidget>

class QMenu;
class QToolButton;

namespace mb {

class AppSettings;
class StatusManager;

// The language the user speaks, and the menu to change it, grouped by speech engine. A
// choice only writes the setting; the engine follows elsewhere. Main thread only.
class MenuLanguagePickerRow : public QWidget, public AccessibleView {
    Q_OBJECT
public:
    MenuLanguagePickerRow(AppSettings& settings, const StatusManager& status, QWidget* parent = nullptr);

    // A language the forced Parakeet engine cannot hear.
    static bool isLanguageDisabled(const AppSettings& settings, const QString& code);
    // Closed while the application starts, records or processes.
    static bool isMenuEnabled(const StatusManager& status);
    void selectLanguage(const QString& code);

    QToolButton* menuButton() const { return button_; }
    QMenu* menu() const { return menu_; }
    QString labelText() const;
    AccessibleFacts accessibleFacts() const override;

private:
    void refresh();

    AppSettings& settings_;
    const StatusManager& status_;
    QToolButton* button_;
    QMenu* menu_;
};

}  // namespace mb
