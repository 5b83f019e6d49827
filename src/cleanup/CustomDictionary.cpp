#include "cleanup/CustomDictionary.h"

namespace mb {

void CustomDictionary::setEntries(std::vector<Entry> entries) {
    entries_ = std::move(entries);
    Q_EMIT entriesChanged();
}

QList<DictionaryTerm> CustomDictionary::dictionaryTerms() const {
    QList<DictionaryTerm> terms;
    terms.reserve(qsizetype(entries_.size()));
    for (const Entry& e : entries_) terms.push_back({e.original, e.replacement});
    return terms;
}

}  // namespace mb
