#include "platform/names/WordListNameTagger.h"

#include "platform/log/Logger.h"

#include <QFile>

namespace mb {

namespace {

// Whether the list gave any word.
template <typename F>
bool readWords(const QString& path, F&& take) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
    bool any = false;
    while (!file.atEnd()) {
        const QString word = QString::fromUtf8(file.readLine()).trimmed();
        // Possessive forms ("Anna's") add nothing.
        if (!word.isEmpty() && !word.contains(u'\'')) {
            take(word);
            any = true;
        }
    }
    return any;
}

}  // namespace

WordListNameTagger::WordListNameTagger(const QStringList& nameLists, const QStringList& wordLists) {
    const auto take = [this](const QString& word, bool names) {
        if (word.front().isLower()) lowerKnown_.insert(word);
        else if (names) properNames_.insert(word);
        known_.insert(word);
    };
    QStringList missing;
    for (const QString& path : nameLists)
        if (!readWords(path, [&](const QString& w) { take(w, true); })) missing << path;
    for (const QString& path : wordLists)
        if (!readWords(path, [&](const QString& w) { take(w, false); })) missing << path;
    everyList_ = missing.isEmpty();
    if (!everyList_)
        Logger::general().warning(
            "Word lists missing or empty ({}): only names a list holds count as personal names",
            pub(missing.join(QStringLiteral(", "))));
}

QList<PersonalNameTagger::Name> WordListNameTagger::personalNames(QStringView sentence) const {
    QList<Name> names;
    bool previousWasName = false;
    qsizetype i = 0;
    while (i < sentence.size()) {
        if (!sentence[i].isLetter()) {
            // Only blanks continue a multi-word name.
            if (!sentence[i].isSpace()) previousWasName = false;
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < sentence.size() && (sentence[end].isLetterOrNumber() || sentence[end].isMark())) ++end;
        const QStringView word = sentence.sliced(i, end - i);
        const QString text = word.toString();
        // Upper-case abbreviations ("KPI") are no names.
        const bool isName = word.size() > 1 && word.front().isUpper() && !word.sliced(1).toString().isUpper() &&
                            !lowerKnown_.contains(text.toLower()) &&
                            (properNames_.contains(text) || (everyList_ && !known_.contains(text)));
        if (isName && previousWasName && !names.isEmpty()) {
            names.last().length = end - names.last().start;
        } else if (isName) {
            names.append({i, end - i});
        }
        previousWasName = isName;
        i = end;
    }
    return names;
}

std::shared_ptr<const PersonalNameTagger> PersonalNameTagger::platform() {
    static const std::shared_ptr<const PersonalNameTagger> tagger = std::make_shared<WordListNameTagger>(
        QStringList{QStringLiteral("/usr/share/dict/american-english")}, QStringList{QStringLiteral("/usr/share/dict/ngerman")});
    return tagger;
}

}  // namespace mb
