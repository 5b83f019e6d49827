#pragma once

#include "core/SettingsTabType.h"
#include "ui/AccessibleView.h"

#include <QAbstractButton>
#include <QList>
#include <QWidget>

namespace mb {

class AppSettings;

// One tab of the sidebar: the tab's symbol and label, highlighted while it is the stored
// tab. Main thread only.
class SettingsSidebarRow : public QAbstractButton, public AccessibleView {
    Q_OBJECT
public:
    SettingsSidebarRow(SettingsTabType tab, QWidget* parent = nullptr);

    SettingsTabType tab() const { return tab_; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);

    QSize sizeHint() const override;
    AccessibleFacts accessibleFacts() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    SettingsTabType tab_;
    bool selected_ = false;
};

// The five tabs down the left of the settings window, 200 points wide. A click writes
// the tab into the settings at once, also when it is already selected; the highlight
// follows the stored value. Main thread only.
class SettingsSidebar : public QWidget {
    Q_OBJECT
public:
    explicit SettingsSidebar(AppSettings& settings, QWidget* parent = nullptr);

    const QList<SettingsSidebarRow*>& rows() const { return rows_; }
    SettingsSidebarRow* row(SettingsTabType tab) const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void showSelection();

    AppSettings& settings_;
    QList<SettingsSidebarRow*> rows_;
};

}  // namespace mb
