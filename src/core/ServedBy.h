#pragma once

#include <QString>

namespace mb {

// Who served a language-model job: a command-line engine's provider, or this computer.
struct ServedBy {
    enum class Kind { provider, thisMac };

    static ServedBy provider(QString name) { return {Kind::provider, std::move(name)}; }
    static ServedBy thisMac() { return {Kind::thisMac, {}}; }

    Kind kind = Kind::thisMac;
    QString name;  // the provider name ("OpenAI", "Anthropic"); empty for thisMac

    friend bool operator==(const ServedBy&, const ServedBy&) = default;
};

}  // namespace mb
