#pragma once

#include <QMap>
#include <QString>

#include <functional>

namespace mb {

// A two-way link to the name mapping (generic speaker id → name) its owner keeps.
struct SpeakerNameBinding {
    std::function<QMap<QString, QString>()> get;
    std::function<void(const QMap<QString, QString>&)> set;
};

// How the session window hands the speaker names and their save action down to its body.
struct SpeakerNaming {
    SpeakerNameBinding names;
    std::function<void()> onSave;
};

}  // namespace mb
