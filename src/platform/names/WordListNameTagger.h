#pragma once

#include "platform/names/PersonalNameTagger.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
    bool hasWords() const { return !entries_.empty(); }
    // Every list was read and gave words.
    bool hasEveryList() const { return everyList_; }

private:
    // What the lists say of one entry.
    enum Kind : uint8_t {
        Known = 1,       // any list holds it
        Lower = 2,       // it begins in lower case
        ProperName = 4,  // a name list holds it capitalised
    };
    struct Entry {
        uint32_t offset = 0;  // into text_
        uint32_t size = 0;
        uint8_t kinds = 0;
    };
    bool is(QStringView word, Kind kind) const;
    std::string_view text(const Entry& e) const { return std::string_view(text_).substr(e.offset, e.size); }

    // The lists hold some 460,000 entries: one buffer of UTF-8 and a sorted table of
    // entries load in a fraction of the time of a hash set of strings, and take a sixth of
    // its memory.
    std::string text_;
    std::vector<Entry> entries_;  // by their bytes, each entry once
    bool everyList_ = true;
};

}  // namespace mb
