#pragma once

#include "platform/names/PersonalNameTagger.h"

#include <QSet>
#include <QString>
#include <QStringList>

namespace mb {

// Takes as a name a capitalised word that a list of names holds (the capitalised entries of
// an English word list are proper names) or that no list knows at all; a word any list holds
// in lower case (an English word, a German verb) or only as a capitalised common word (a
// German noun) is no name. Neighbouring names separated by blanks are one name.
// A word no list knows counts as a name only when every list could be read: without the
// German list every German noun would be one. A missing list is logged once, when the
// tagger is made.
class WordListNameTagger : public PersonalNameTagger {
public:
    // Word lists, one word a line: nameLists' capitalised entries are names
    // ("/usr/share/dict/american-english"), wordLists' are common nouns ("…/ngerman").
    WordListNameTagger(const QStringList& nameLists, const QStringList& wordLists);
    QList<Name> personalNames(QStringView sentence) const override;
    bool hasWords() const { return !known_.isEmpty(); }
    // Every list was read and gave words.
    bool hasEveryList() const { return everyList_; }

private:
    QSet<QString> properNames_;  // capitalised entries of the name lists
    QSet<QString> known_;        // every entry of every list
    QSet<QString> lowerKnown_;   // entries in lower case
    bool everyList_ = true;
};

}  // namespace mb
