#pragma once

#include <QString>

namespace mb {

// One entry of the user's dictionary: the words as recognised and what to write instead.
struct DictionaryTerm {
    QString original;
    QString replacement;
    bool operator==(const DictionaryTerm&) const = default;
};

}  // namespace mb
