/*
 * Decides whether the selected input device is an iPhone, and builds the fixed row that says so.
 * The row does not check the device itself, so its user has to ask isPresent.
 */
#include "menubar/IPhoneMicrophoneRow.h"

#include "audio/AudioDeviceManager.h"
#include "ui/SymbolView.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"

#include <QCoreApplication>
#include <QHBoxLayout>

namespace mb {

bool IPhoneMicrophoneRow::isPresent(const AudioDeviceManager* devices) {
    if (!devices || devices->selectedDeviceUID().isEmpty()) return false;
    // The first device with the selected UID decides; a selected device that is no longer listed
    // counts as absent.
    for (const AudioInputDevice& d : devices->inputDevices())
        if (d.uid == devices->selectedDeviceUID()) return d.isIPhone;
    return false;
}

IPhoneMicrophoneRow::IPhoneMicrophoneRow(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(8);
    row->addWidget(new SymbolView(QStringLiteral("iphone"), 12, ThemeTokens::accent(), this));
    // The translation context is given by name, so these texts are looked up under
    // MenuDropdownView, not under this class.
    row->addWidget(new ThemeLabel(QCoreApplication::translate("MenuDropdownView", "iPhone Microphone"),
                                  ThemeTokens::textPrimary(), ThemeTokens::systemFont(12, QFont::Medium), this));
    row->addStretch(1);
    row->addWidget(new SymbolView(QStringLiteral("checkmark.circle.fill"), 12, ThemeTokens::success(), this));
    setAccessibleName(QCoreApplication::translate("MenuDropdownView", "iPhone Microphone active"));
}

}  // namespace mb
