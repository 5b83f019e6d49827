/*
 * Keeps two function-local statics, each built on its first call: the General sections in display
 * order, grouped for the dividers, and the one slots object the whole program shares.
 */
#include "settings_window/SettingsSlots.h"

namespace mb {

const QList<QList<GeneralSection>>& generalSectionGroups() {
    using S = GeneralSection;
    static const QList<QList<GeneralSection>> groups{
        {S::microphone},
        {S::permissions},
        {S::pushToTalkKey, S::meetingHotkeyKey, S::toggleMode, S::maxQuickRecording, S::autoStopOnSilence,
         S::autoSaveSessions},
        {S::speechLanguage},
        {S::outputDelivery},
        {S::launchAtLogin},
        {S::soundFeedback},
    };
    return groups;
}

SettingsSlots& SettingsSlots::shared() {
    static SettingsSlots slots;
    return slots;
}

}  // namespace mb
