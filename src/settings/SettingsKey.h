#pragma once

#include "platform/defaults/UserDefaults.h"

#include <QJsonValue>
#include <QLatin1String>

#include <optional>

namespace mb {

// One key of the user-defaults store and the rule for reading it: the JSON type its value
// must have, what it reads as when absent or unusable, and the check a value of that type
// must pass (which may also bring it into range or into its canonical form).
struct SettingsKey {
    enum class Type { boolean, integer, number, text, date };
    // The accepted, possibly corrected, value; none rejects it.
    using Validator = std::optional<QJsonValue> (*)(const QJsonValue& stored);

    QLatin1String name;
    Type type;
    // Null where the setting is optional or its default depends on the machine.
    QJsonValue fallback;
    Validator validate = nullptr;  // none: every value of the type is taken

    // The stored value when it has the type and passes the check; none otherwise.
    std::optional<QJsonValue> stored(const UserDefaults& defaults) const;
    // The key holds a value of another JSON type than its row's (a number for a text).
    bool holdsAnotherType(const UserDefaults& defaults) const;
    // stored(), else the fallback.
    QJsonValue read(const UserDefaults& defaults) const { return stored(defaults).value_or(fallback); }
};

}  // namespace mb
