#pragma once

#include <QList>
#include <QStringView>

#include <memory>

namespace mb {

// Finds personal names in one sentence: the stand-in for a desktop's natural-language
// tagger, which Linux lacks. Implementations are thread-safe.
class PersonalNameTagger {
public:
    struct Name {
        qsizetype start = 0;  // UTF-16 units of the sentence
        qsizetype length = 0;
        friend bool operator==(const Name&, const Name&) = default;
    };
    virtual ~PersonalNameTagger() = default;
    // The personal names in order; a name of several words is one entry.
    virtual QList<Name> personalNames(QStringView sentence) const = 0;

    // The tagger of this machine (word lists of the installed dictionaries).
    static std::shared_ptr<const PersonalNameTagger> platform();
};

}  // namespace mb
