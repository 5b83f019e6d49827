#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace mb {

// A short sound played by name, as desktops offer named system sounds. The program's own cues
// ("Tink", "Pop") ship with it; any other name is looked for as a WAV file in the desktop's
// freedesktop sound theme. Main thread.
class NamedSound {
public:
    virtual ~NamedSound() = default;

    // 0 (silent) to 1 (full scale).
    virtual void setVolume(double volume) = 0;
    // Starts playing and returns at once; the sound plays to its end on its own.
    virtual void play() = 0;

    // The sound of that name, or nothing when there is none.
    static std::unique_ptr<NamedSound> named(const QString& name);
    // Where the sound of that name is: one of ours, else the theme's file.
    static std::optional<QUrl> locate(const QString& name);
    // The folders searched for the theme's sounds, in order.
    static QStringList themeDirectories();
};

}  // namespace mb
