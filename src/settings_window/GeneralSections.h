#pragma once

#include "settings_window/SettingsSlots.h"

namespace mb {

class AudioDeviceManager;
class LoginItemService;

// What the General sections use besides the settings.
struct GeneralSectionServices {
    // Without one the tab has no microphone section.
    AudioDeviceManager* deviceManager = nullptr;
    LoginItemService* loginItem = nullptr;  // the desktop's login item; none leaves the section out
};

// Fills the slots of the General sections this window builds itself: the keys, the
// microphone, toggle mode and quick length, auto-stop, auto-save, speech language,
// preview, login and sounds.
void installGeneralSections(std::map<GeneralSection, SettingsSlots::SectionFactory>& sections,
                            const GeneralSectionServices& services);

}  // namespace mb
