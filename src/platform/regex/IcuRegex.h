#pragma once

#include <QString>
#include <QStringView>

#include <memory>
#include <optional>

namespace mb {

// A compiled regular expression in ICU syntax, the dialect the system's text rules are
// written in (Unicode classes, \b, back references, lazy quantifiers). Compiled once and
// shared read-only: every call makes its own matcher, so one pattern serves many threads.
class IcuRegex {
public:
    enum Option { none = 0, caseInsensitive = 1 };

    // Nothing when the pattern does not compile.
    static std::optional<IcuRegex> compile(QStringView pattern, int options = none);

    // True when the pattern matches anywhere in the text.
    bool find(QStringView text) const;
    // Every match replaced: literally, or with $1-style group references.
    QString replaceAll(QStringView text, QStringView replacement, bool literal = true) const;

private:
    struct Pattern;
    explicit IcuRegex(std::shared_ptr<const Pattern> pattern) : pattern_(std::move(pattern)) {}
    std::shared_ptr<const Pattern> pattern_;
};

}  // namespace mb
