#include "settings/SoundFeedback.h"

#include "platform/log/Logger.h"

#include <QElapsedTimer>

namespace mb {

std::function<std::unique_ptr<NamedSound>(const QString&)>& SoundFeedback::lookUp() {
    static std::function<std::unique_ptr<NamedSound>(const QString&)> f = [](const QString& name) {
        return NamedSound::named(name);
    };
    return f;
}

void SoundFeedback::playStart(bool enabled) {
    play(enabled, startSoundName, "🔊 SoundFeedback.playStart() done in {}ms", "🔊 SoundFeedback.playStart() skipped — disabled");
}

void SoundFeedback::playStop(bool enabled) {
    play(enabled, stopSoundName, "🔊 SoundFeedback.playStop() done in {}ms", "🔊 SoundFeedback.playStop() skipped — disabled");
}

void SoundFeedback::play(bool enabled, const QString& name, std::string_view doneLine, std::string_view skippedLine) {
    if (!enabled) {
        Logger::audio().debug(skippedLine);
        return;
    }
    QElapsedTimer clock;
    clock.start();
    systemSound(name);
    Logger::audio().debug(doneLine, QString::number(double(clock.nsecsElapsed()) / 1e6, 'f', 1));
}

void SoundFeedback::systemSound(const QString& name) {
    std::unique_ptr<NamedSound> sound = lookUp()(name);
    if (!sound) {
        Logger::audio().error("🔊 SoundFeedback: system sound '{}' not found", pub(name));
        return;
    }
    sound->setVolume(volume);
    sound->play();
}

}  // namespace mb
