#include "settings_window/GeneralTab.h"

#include "dictation/HotkeyRecorder.h"
#include "settings_window/ScrollPage.h"
#include "settings_window/UnavailableView.h"
#include "ui/ThemeDivider.h"
#include "ui/ThemeLabel.h"

#include <QVBoxLayout>

namespace mb {

GeneralTab::GeneralTab(AppSettings& settings, HotkeyRecorder& hotkeyRecorder, std::function<void()> onHotkeyChanged,
                       const std::map<GeneralSection, SettingsSlots::SectionFactory>& sections, QWidget* parent)
    : QWidget(parent), meetingHotkeyRecorder_(std::make_unique<HotkeyRecorder>()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const GeneralSectionInputs inputs{settings, hotkeyRecorder, *meetingHotkeyRecorder_, std::move(onHotkeyChanged)};

    QList<QList<QWidget*>> groups;
    for (const QList<GeneralSection>& group : generalSectionGroups()) {
        QList<QWidget*> built;
        for (GeneralSection section : group) {
            const auto factory = sections.find(section);
            // A missing key and an empty std::function both mean no section; calling the empty one
            // would throw.
            if (factory == sections.end() || !factory->second) continue;
            if (QWidget* view = factory->second(inputs)) {
                built << view;
                shown_ << section;
            }
        }
        if (!built.isEmpty()) groups << built;
    }
    // column_ stays null on this path, which is why items() has to test it.
    if (groups.isEmpty()) {
        layout->addWidget(new UnavailableView(UnavailableView::notInThisBuildText(), this));
        return;
    }
    auto* page = new ScrollPage(this);
    column_ = page->widget();
    for (qsizetype g = 0; g < groups.size(); ++g) {
        // Groups of 2 and 1 sections give 2 + 1 + 1 = 4 widgets, the third being the divider.
        if (g > 0) page->column()->addWidget(new ThemeDivider);
        for (QWidget* view : groups[g]) page->column()->addWidget(view);
    }
    page->endWithSpace();
    layout->addWidget(page);
}

// The QWidget base would delete the children only after meetingHotkeyRecorder_ is gone, yet a key
// section's destructor still calls stop() on its recorder.
GeneralTab::~GeneralTab() {
    // The sections may still refer to the recorder while they go.
    delete layout();
    // Only direct children are listed, since each one deletes its own descendants; a nested widget
    // in the list would be deleted twice.
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

QList<QWidget*> GeneralTab::items() const {
    QList<QWidget*> result;
    if (!column_) return result;
    auto* layout = column_->layout();
    for (int i = 0; i < layout->count(); ++i)
        if (QWidget* w = layout->itemAt(i)->widget()) result << w;
    return result;
}

AdvancedTab::AdvancedTab(AppSettings& settings, const SettingsSlots::PageFactory& models, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* page = new ScrollPage(this);
    // The models page holds the run-location card in its session-notes section.
    if (QWidget* view = models ? models() : nullptr) page->column()->addWidget(view);
    page->endWithSpace();
    layout->addWidget(page);
}

}  // namespace mb
