#include "platform/names/WordListNameTagger.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace mb {
namespace {

using Name = PersonalNameTagger::Name;

// An English list (names capitalised, words in lower case) and a German one (nouns
// capitalised, verbs in lower case), written into a folder of the test's own.
class WordListNameTaggerTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString english = dir.filePath(QStringLiteral("american-english"));
    QString german = dir.filePath(QStringLiteral("ngerman"));
    QString empty = dir.filePath(QStringLiteral("empty"));
    QString absent = dir.filePath(QStringLiteral("absent"));

    void SetUp() override {
        ASSERT_TRUE(test::writeFile(english, "Anna\nAnna's\nJohnson\nreport\nsend\n"));
        ASSERT_TRUE(test::writeFile(german, "Angebot\nFreitag\nschickt\n"));
        ASSERT_TRUE(test::writeFile(empty, ""));
    }

    // The words of the sentence the tagger takes as names.
    static QStringList names(const WordListNameTagger& tagger, const QString& sentence) {
        QStringList out;
        for (const Name& n : tagger.personalNames(sentence)) out << sentence.mid(n.start, n.length);
        return out;
    }
};

TEST_F(WordListNameTaggerTest, AWordNoListKnowsIsANameOnlyWhenEveryListWasRead) {
    const QString sentence = QStringLiteral("Anna schickt das Angebot an Zorblat bis Freitag");
    struct Case {
        const char* lists;
        QStringList nameLists, wordLists;
        QStringList names;
        QStringList missing;  // named in the one log line
    };
    const Case cases[] = {
        {"both", {english}, {german}, {"Anna", "Zorblat"}, {}},
        {"no German list", {english}, {absent}, {"Anna"}, {absent}},
        {"an empty German list", {english}, {empty}, {"Anna"}, {empty}},
        {"no English list", {absent}, {german}, {}, {absent}},
        {"none", {absent}, {absent}, {}, {absent}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lists);
        test::LogCapture log;
        const WordListNameTagger tagger(c.nameLists, c.wordLists);
        EXPECT_EQ(names(tagger, sentence), c.names);
        EXPECT_EQ(names(tagger, QStringLiteral("Bericht Zorblat Quux")), c.missing.isEmpty() ? QStringList{"Bericht Zorblat Quux"} : QStringList{});
        EXPECT_EQ(tagger.hasEveryList(), c.missing.isEmpty());

        // Said once, when the tagger is made, not at every sentence.
        QStringList lines;
        for (const LogEntry& e : log.entries()) lines << e.message;
        if (c.missing.isEmpty()) {
            EXPECT_TRUE(lines.isEmpty()) << lines.join(u'\n').toStdString();
        } else {
            ASSERT_EQ(lines.size(), 1);
            for (const QString& path : c.missing) EXPECT_TRUE(lines.front().contains(path)) << lines.front().toStdString();
        }
    }
}

TEST_F(WordListNameTaggerTest, KnownWordsAbbreviationsAndNeighbouringNames) {
    const WordListNameTagger tagger({english}, {german});
    struct Case {
        const char* sentence;
        QStringList names;
    };
    const Case cases[] = {
        {"Send the Report to Johnson", {"Johnson"}},     // a word in lower case in a list is no name
        {"heute schicken Anna Johnson und KPI es", {"Anna Johnson"}},  // blanks join, capitals are no name
        {"Anna, Johnson", {"Anna", "Johnson"}},           // other marks part them
        {"Angebot schickt Freitag", {}},                  // German nouns
    };
    for (const Case& c : cases) EXPECT_EQ(names(tagger, QString::fromUtf8(c.sentence)), c.names) << c.sentence;
}

// Lists as other tools write them: Windows line ends, blanks around entries, letters beyond
// ASCII at either end of a word.
TEST_F(WordListNameTaggerTest, EntriesAreTrimmedAndCasedBeyondAscii) {
    const QString nameList = dir.filePath(QStringLiteral("names"));
    const QString wordList = dir.filePath(QStringLiteral("words"));
    ASSERT_TRUE(test::writeFile(nameList, "  Zo\xc3\xab \r\n\xc3\x89mile\r\n\xc3\xb6" "ffnen\r\nsend\r\n"));
    ASSERT_TRUE(test::writeFile(wordList, "\t\xc3\x9c" "bung\n"));
    const WordListNameTagger tagger({nameList}, {wordList});
    struct Case {
        const char* sentence;
        QStringList names;
    };
    const Case cases[] = {
        {"Zo\xc3\xab und \xc3\x89mile", {QString::fromUtf8("Zo\xc3\xab"), QString::fromUtf8("\xc3\x89mile")}},
        {"\xc3\x96" "ffnen die \xc3\x9c" "bung", {}},  // a verb in lower case, a noun
        {"Send Zorblat", {"Zorblat"}},                     // every list was read
    };
    for (const Case& c : cases) EXPECT_EQ(names(tagger, QString::fromUtf8(c.sentence)), c.names) << c.sentence;
}

}  // namespace
}  // namespace mb
