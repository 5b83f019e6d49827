#pragma once

#include "settings_window/SettingsSlots.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <memory>

namespace mb {

class AppSettings;
class HotkeyRecorder;

// The General tab: the sections the program has, in their fixed order, in one scrolling
// column, with a divider between two groups that are both present. Built afresh each time
// the tab is selected; owns the Session key's recorder. Main thread only.
class GeneralTab : public QWidget {
    Q_OBJECT
public:
    GeneralTab(AppSettings& settings, HotkeyRecorder& hotkeyRecorder, std::function<void()> onHotkeyChanged,
               const std::map<GeneralSection, SettingsSlots::SectionFactory>& sections, QWidget* parent = nullptr);
    ~GeneralTab() override;

    HotkeyRecorder& meetingHotkeyRecorder() const { return *meetingHotkeyRecorder_; }
    // The sections shown, in order.
    const QList<GeneralSection>& shownSections() const { return shown_; }
    // The column's items top to bottom: a section's widget or a divider.
    QList<QWidget*> items() const;

private:
    std::unique_ptr<HotkeyRecorder> meetingHotkeyRecorder_;
    QList<GeneralSection> shown_;
    QWidget* column_ = nullptr;
};

// The Speech & Text tab: the models view and the choice of who writes session notes, on
// a scrolling page. Main thread only.
class AdvancedTab : public QWidget {
    Q_OBJECT
public:
    AdvancedTab(AppSettings& settings, const SettingsSlots::PageFactory& models, QWidget* parent = nullptr);
};

}  // namespace mb
