#pragma once

#include "platform/sounds/NamedSound.h"

#include <QString>

#include <functional>
#include <memory>
#include <string_view>

namespace mb {

// The short cues that a capture has started or stopped. Holds no state: the caller passes the
// user's soundFeedbackEnabled setting with every call. Main thread; playback does not block.
class SoundFeedback {
public:
    static constexpr double volume = 0.35;
    static inline const QString startSoundName = QStringLiteral("Tink");
    static inline const QString stopSoundName = QStringLiteral("Pop");

    static void playStart(bool enabled);
    static void playStop(bool enabled);

    // The shared body of both cues.
    static void play(bool enabled, const QString& name, std::string_view doneLine, std::string_view skippedLine);
    // Looks the named sound up anew, sets its volume and starts it; logs when there is none.
    static void systemSound(const QString& name);

    // How a sound is found by name; replaceable for tests.
    static std::function<std::unique_ptr<NamedSound>(const QString&)>& lookUp();
};

}  // namespace mb
