/*
 * Shows the input devices in a combo box and writes the user's pick back to the device manager.
 * The manager holds the choice and the widget keeps no copy: its change signals and every pick end
 * in rebuild(), which refills the list, finds the row to show and decides whether the phone note
 * is visible. Item data carries the device uid, with an empty string for the default row, so rows
 * are matched by uid and not by name.
 */
#include "settings_window/MicrophoneSourceSection.h"

#include "audio/AudioDeviceManager.h"
#include "settings_window/SectionHeading.h"
#include "ui/ElidingComboBox.h"
#include "ui/SymbolIcons.h"
#include "ui/SymbolView.h"
#include "ui/ThemeLabel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace mb {

MicrophoneSourceSection::MicrophoneSourceSection(AudioDeviceManager& deviceManager, QWidget* parent)
    : QWidget(parent), deviceManager_(deviceManager) {
    setObjectName(QStringLiteral("microphoneSourceSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* heading = new SectionHeading(tr("Microphone"), tr("Select which microphone to use for recording."), this);
    // The cast is unchecked: it holds only while SectionHeading lays itself out with a
    // QVBoxLayout.
    static_cast<QVBoxLayout*>(heading->layout())->setSpacing(10);
    column->addWidget(heading);

    picker_ = new ElidingComboBox(this);
    picker_->setObjectName(QStringLiteral("microphonePicker"));
    picker_->setFixedWidth(280);
    picker_->setAccessibleName(tr("Microphone input"));
    picker_->setAccessibleDescription(tr("Select which microphone to use for recording"));
    column->addWidget(picker_, 0, Qt::AlignLeft);

    continuityNote_ = new QWidget(this);
    continuityNote_->setObjectName(QStringLiteral("continuityNote"));
    auto* noteRow = new QHBoxLayout(continuityNote_);
    noteRow->setContentsMargins(0, 0, 0, 0);
    noteRow->setSpacing(8);
    noteRow->addWidget(new SymbolView(QStringLiteral("iphone"), 11, ThemeTokens::accent(), continuityNote_));
    const QString noteText = tr("Connected via Continuity Camera. Keep your iPhone nearby.");
    noteRow->addWidget(new ThemeLabel(noteText, ThemeTokens::textMuted(), ThemeTokens::systemFont(11, QFont::Normal),
                                      continuityNote_));
    noteRow->addStretch(1);
    continuityNote_->setAccessibleName(noteText);
    column->addWidget(continuityNote_);

    // activated fires only when the user picks a row, so the setCurrentIndex in rebuild() cannot
    // write a choice back. The uid is taken out as its own string before rebuild() clears the
    // items.
    connect(picker_, &QComboBox::activated, this,
            [this](int index) { setPickerSelection(picker_->itemData(index).toString()); });
    connect(&deviceManager_, &AudioDeviceManager::inputDevicesChanged, this, &MicrophoneSourceSection::rebuild);
    connect(&deviceManager_, &AudioDeviceManager::selectedDeviceUIDChanged, this, &MicrophoneSourceSection::rebuild);
    rebuild();
}

QString MicrophoneSourceSection::pickerSelection() const {
    // A remembered device that is not attached reads as the default, its uid kept.
    return deviceManager_.selectedDeviceID() ? deviceManager_.selectedDeviceUID() : QString();
}

void MicrophoneSourceSection::setPickerSelection(const QString& uid) {
    deviceManager_.setSelectedDeviceUID(uid);
    rebuild();
}

void MicrophoneSourceSection::rebuild() {
    // Clearing and refilling move the current index several times; the blocker keeps listeners of
    // the picker from seeing those passing values.
    const QSignalBlocker block(picker_);
    picker_->clear();
    picker_->addItem(tr("System Default"), QString());
    const QIcon phone = SymbolIcons::icon(QStringLiteral("iphone"));
    for (const AudioInputDevice& device : deviceManager_.inputDevices()) {
        if (device.isIPhone) picker_->addItem(phone, device.name, device.uid);
        else picker_->addItem(device.name, device.uid);
    }
    const QString selection = pickerSelection();
    // Row 0 is the default and the fallback when no uid matches. With devices A and B attached and
    // B selected, the rows are default, A, B and the index becomes 2. An empty selection ends the
    // loop before its first pass.
    int index = 0;
    for (int i = 1; i < picker_->count() && !selection.isEmpty(); ++i)
        if (picker_->itemData(i).toString() == selection) {
            index = i;
            break;
        }
    picker_->setCurrentIndex(index);

    // The note goes by the remembered uid, looked up among the listed devices; a uid that is not
    // listed leaves it hidden.
    bool phoneChosen = false;
    const QString& uid = deviceManager_.selectedDeviceUID();
    if (!uid.isEmpty())
        for (const AudioInputDevice& device : deviceManager_.inputDevices())
            if (device.uid == uid) {
                phoneChosen = device.isIPhone;
                break;
            }
    continuityNote_->setVisible(phoneChosen);
}

}  // namespace mb
