#pragma once

#include <QList>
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
    // multiline: ^ and $ match at every line boundary, not only at the ends of the text.
    enum Option { none = 0, caseInsensitive = 1, multiline = 2 };

    // Nothing when the pattern does not compile.
    static std::optional<IcuRegex> compile(QStringView pattern, int options = none);

    // The text with every pattern metacharacter escaped, so that it matches only itself.
    static QString quoted(QStringView literal);

    // True when the pattern matches anywhere in the text.
    bool find(QStringView text) const;
    // Where a match and its groups lie, in UTF-16 code units of the searched text.
    struct Range {
        qsizetype start = -1;  // -1: the group took no part in the match
        qsizetype end = -1;
        bool matched() const { return start >= 0; }
        QStringView in(QStringView text) const { return matched() ? text.sliced(start, end - start) : QStringView(); }
        friend bool operator==(const Range&, const Range&) = default;
    };
    struct Match {
        Range range;          // the whole match
        QList<Range> groups;  // capture groups 1…n at index 0…n-1
        friend bool operator==(const Match&, const Match&) = default;
    };

    // The first match, or none.
    std::optional<Match> firstMatch(QStringView text) const;
    // Every match in order, each search going on after the previous match (after an empty
    // match, one code unit further on).
    QList<Match> matches(QStringView text) const;

    // Every match replaced: literally, or with $1-style group references.
    QString replaceAll(QStringView text, QStringView replacement, bool literal = true) const;

private:
    struct Pattern;
    explicit IcuRegex(std::shared_ptr<const Pattern> pattern) : pattern_(std::move(pattern)) {}
    std::shared_ptr<const Pattern> pattern_;
};

}  // namespace mb
