#pragma once

#include <QList>
#include <QWidget>

#include <functional>
#include <map>

namespace mb {

class AppSettings;
class HotkeyRecorder;

// The sections of the General tab, in the tab's order.
enum class GeneralSection {
    microphone,
    permissions,
    pushToTalkKey,
    meetingHotkeyKey,
    toggleMode,
    maxQuickRecording,
    autoStopOnSilence,
    autoSaveSessions,
    speechLanguage,
    outputDelivery,
    launchAtLogin,
    soundFeedback,
};

// The sections between which a divider may stand: a divider appears only between two
// groups that each show at least one section.
const QList<QList<GeneralSection>>& generalSectionGroups();

// What a General section is built with.
struct GeneralSectionInputs {
    AppSettings& settings;
    HotkeyRecorder& hotkeyRecorder;         // the Talk key's, owned by the window
    HotkeyRecorder& meetingHotkeyRecorder;  // the Session key's, owned by the tab
    // Called after a key or the toggle mode changed; does nothing without a controller.
    std::function<void()> onHotkeyChanged;
};

// The views of other parts of the program that the settings window shows, one factory per
// place. The app fills them in its object graph; an empty factory, or one that answers
// null, leaves its place to the window's own stand-in.
struct SettingsSlots {
    using SectionFactory = std::function<QWidget*(const GeneralSectionInputs&)>;
    using PageFactory = std::function<QWidget*()>;

    std::map<GeneralSection, SectionFactory> general;
    PageFactory history;  // the recordings list with the dictionary
    PageFactory formats;  // the formats tab, with the router provider when a controller exists
    PageFactory models;   // the models view of Speech & Text

    // The slots the running program fills at start-up.
    static SettingsSlots& shared();
};

}  // namespace mb
