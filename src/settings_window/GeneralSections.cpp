/*
 * Registers a factory for each section in a map keyed by GeneralSection; no widget is built here.
 * GeneralTab later looks up the keys in its own order, calls each factory with the settings,
 * recorders and callback, and lays out the widget it gets back. A key without a factory is a
 * section the tab leaves out.
 */
#include "settings_window/GeneralSections.h"

#include "settings_window/AutoSaveSessionsSection.h"
#include "settings_window/AutoStopOnSilenceSection.h"
#include "settings_window/HotkeyKeySection.h"
#include "settings_window/LaunchAtLoginSection.h"
#include "settings_window/MicrophoneSourceSection.h"
#include "settings_window/PermissionsTab.h"
#include "settings_window/SpeechLanguageSection.h"
#include "settings_window/SwitchRowSection.h"
#include "settings_window/ToggleModeSection.h"

namespace mb {

void installGeneralSections(std::map<GeneralSection, SettingsSlots::SectionFactory>& sections,
                            const GeneralSectionServices& services) {
    using S = GeneralSection;
    using In = const GeneralSectionInputs&;
    // The lambda captures the pointer and not the object, so the manager has to exist whenever the
    // factory runs, which is after this call has returned. With null, the map's entry is left as
    // it was.
    if (AudioDeviceManager* devices = services.deviceManager)
        sections[S::microphone] = [devices](In) { return new MicrophoneSourceSection(*devices); };
    sections[S::permissions] = [](In) { return new PermissionsTab; };
    // The two key sections get different recorders but the same callback, so a change of either
    // key is reported in the same way.
    sections[S::pushToTalkKey] = [](In in) {
        return new PushToTalkKeySection(in.settings, in.hotkeyRecorder, in.onHotkeyChanged);
    };
    sections[S::meetingHotkeyKey] = [](In in) {
        return new MeetingHotkeyKeySection(in.settings, in.meetingHotkeyRecorder, in.onHotkeyChanged);
    };
    sections[S::toggleMode] = [](In in) { return new ToggleModeSection(in.settings, in.onHotkeyChanged); };
    sections[S::maxQuickRecording] = [](In in) { return new MaxQuickRecordingSection(in.settings); };
    sections[S::autoStopOnSilence] = [](In in) { return new AutoStopOnSilenceSection(in.settings); };
    sections[S::autoSaveSessions] = [](In in) { return new AutoSaveSessionsSection(in.settings); };
    sections[S::speechLanguage] = [](In in) { return new SpeechLanguageSection(in.settings); };
    sections[S::outputDelivery] = [](In in) { return new OutputDeliverySection(in.settings); };
    if (LoginItemService* login = services.loginItem)
        sections[S::launchAtLogin] = [login](In in) { return new LaunchAtLoginSection(in.settings, *login); };
    sections[S::soundFeedback] = [](In in) { return new SoundFeedbackSection(in.settings); };
}

}  // namespace mb
