#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace mb {

// Whether the desktop asks programs to keep motion to a minimum (the desktop's
// "animations" switch turned off). Main thread only.
class ReduceMotion {
public:
    // Asks at every call, so a change on the desktop counts from the next read.
    static bool isOn();

    // Replaces how the desktop is asked (tests, the gallery); an empty function
    // restores the desktop query.
    static void setQuery(std::function<bool()> query);

    // The desktop query: on KDE its animation speed factor first, elsewhere GNOME's
    // enable-animations key first, then the other; false where neither is known.
    static bool queryDesktop();

    // GNOME: `gsettings get org.gnome.desktop.interface enable-animations` prints
    // "true" or "false". Reduce Motion is on when animations are off.
    static std::optional<bool> fromGnomeEnableAnimations(const QByteArray& gsettingsOutput);
    // KDE: kdeglobals [KDE] AnimationDurationFactor; 0 means no animations.
    static std::optional<bool> fromKdeGlobals(const QString& kdeglobalsPath);

private:
    static std::optional<bool> askGnome();
    static std::optional<bool> askKde();
};

}  // namespace mb
