/*
 * Pairs a heading with a switch whose state lives outside it, behind a read and a write function.
 * A user's flip goes through the writer and is then read back, while changes made elsewhere arrive
 * through a settings signal that calls refresh. The two sections at the end only supply the texts,
 * the accessors and that signal.
 */
#include "settings_window/SwitchRowSection.h"

#include "settings/AppSettings.h"
#include "settings_window/SectionHeading.h"
#include "ui/CustomToggle.h"
#include "ui/ThemeLabel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace mb {

SwitchRowSection::SwitchRowSection(const QString& title, const QString& description, std::function<bool()> read,
                                   std::function<void(bool)> write, QWidget* parent)
    : QWidget(parent), read_(std::move(read)), write_(std::move(write)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    heading_ = new SectionHeading(title, description, this);
    heading_->description()->setWordWrap(true);
    row->addWidget(heading_, 1, Qt::AlignVCenter);
    // Calls the member, as the parameter has been moved from. The reader must not be empty,
    // whereas an empty writer is tolerated below.
    toggle_ = new CustomToggle(read_(), title, this);
    row->addWidget(toggle_, 0, Qt::AlignVCenter);
    connect(toggle_, &CustomToggle::isOnChanged, this, [this](bool on) {
        // A change drawn from the setting itself is no flip of the user's.
        if (on == read_()) return;
        if (write_) write_(on);
        // If the write did not take, read_() still gives the old value and the switch flips back;
        // a change signal raised by that ends at the comparison above.
        refresh();
    });
}

QVBoxLayout* SwitchRowSection::textColumn() const { return static_cast<QVBoxLayout*>(heading_->layout()); }

void SwitchRowSection::refresh() { toggle_->setOn(read_()); }

// The accessors keep a reference to the settings, which must therefore outlive the section.
OutputDeliverySection::OutputDeliverySection(AppSettings& settings, QWidget* parent)
    : SwitchRowSection(tr("Preview Before Pasting"), tr("Show a preview popup to review or edit text before it's pasted."),
                       [&settings] { return settings.showResultPreview(); },
                       [&settings](bool on) { settings.setShowResultPreview(on); }, parent) {
    setObjectName(QStringLiteral("outputDeliverySection"));
    connect(&settings, &AppSettings::showResultPreviewChanged, this, &SwitchRowSection::refresh);
}

SoundFeedbackSection::SoundFeedbackSection(AppSettings& settings, QWidget* parent)
    : SwitchRowSection(tr("Sound Feedback"), tr("Play sounds when recording starts and stops."),
                       [&settings] { return settings.soundFeedbackEnabled(); },
                       [&settings](bool on) { settings.setSoundFeedbackEnabled(on); }, parent) {
    setObjectName(QStringLiteral("soundFeedbackSection"));
    connect(&settings, &AppSettings::soundFeedbackEnabledChanged, this, &SwitchRowSection::refresh);
}

}  // namespace mb
