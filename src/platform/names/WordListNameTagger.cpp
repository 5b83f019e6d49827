#include "platform/names/WordListNameTagger.h"

#include "platform/log/Logger.h"

#include <QFile>

#include <algorithm>
#include <limits>

namespace mb {

namespace {

bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Hands each entry of the list to take() as UTF-8, trimmed as QString::trimmed() would,
// broken bytes replaced as QString::fromUtf8() would; whether the list gave any word.
template <typename F>
bool readWords(const QString& path, F&& take) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray all = file.readAll();
    bool any = false;
    QByteArray converted;
    for (qsizetype start = 0; start < all.size();) {
        qsizetype end = all.indexOf('\n', start);
        if (end < 0) end = all.size();
        std::string_view word(all.constData() + start, size_t(end - start));
        start = end + 1;
        while (!word.empty() && isAsciiSpace(word.front())) word.remove_prefix(1);
        while (!word.empty() && isAsciiSpace(word.back())) word.remove_suffix(1);
        if (std::any_of(word.begin(), word.end(), [](char c) { return uchar(c) >= 0x80; })) {
            converted = QString::fromUtf8(word.data(), qsizetype(word.size())).trimmed().toUtf8();
            word = std::string_view(converted.constData(), size_t(converted.size()));
        }
        // Possessive forms ("Anna's") add nothing.
        if (!word.empty() && word.find('\'') == std::string_view::npos) {
            take(word);
            any = true;
        }
    }
    return any;
}

bool beginsInLowerCase(std::string_view word) {
    if (uchar(word.front()) < 0x80) return word.front() >= 'a' && word.front() <= 'z';
    return QString::fromUtf8(word.data(), qsizetype(std::min<size_t>(word.size(), 4))).front().isLower();
}

}  // namespace

WordListNameTagger::WordListNameTagger(const QStringList& nameLists, const QStringList& wordLists) {
    const auto take = [this](std::string_view word, bool names) {
        if (text_.size() + word.size() > std::numeric_limits<uint32_t>::max()) return;
        Entry e{uint32_t(text_.size()), uint32_t(word.size()), Known};
        if (beginsInLowerCase(word)) e.kinds |= Lower;
        else if (names) e.kinds |= ProperName;
        text_.append(word);
        entries_.push_back(e);
    };
    QStringList missing;
    for (const QString& path : nameLists)
        if (!readWords(path, [&](std::string_view w) { take(w, true); })) missing << path;
    for (const QString& path : wordLists)
        if (!readWords(path, [&](std::string_view w) { take(w, false); })) missing << path;

    std::sort(entries_.begin(), entries_.end(), [this](const Entry& a, const Entry& b) { return text(a) < text(b); });
    size_t kept = 0;
    for (const Entry& e : entries_) {
        if (kept > 0 && text(entries_[kept - 1]) == text(e)) entries_[kept - 1].kinds |= e.kinds;
        else entries_[kept++] = e;
    }
    entries_.resize(kept);
    entries_.shrink_to_fit();

    everyList_ = missing.isEmpty();
    if (!everyList_)
        Logger::general().warning(
            "Word lists missing or empty ({}): only names a list holds count as personal names",
            pub(missing.join(QStringLiteral(", "))));
}

bool WordListNameTagger::is(QStringView word, Kind kind) const {
    const QByteArray utf8 = word.toUtf8();
    const std::string_view key(utf8.constData(), size_t(utf8.size()));
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                     [this](const Entry& e, std::string_view k) { return text(e) < k; });
    return it != entries_.end() && text(*it) == key && (it->kinds & kind) != 0;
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
        // Upper-case abbreviations ("KPI") are no names.
        const bool isName = word.size() > 1 && word.front().isUpper() && !word.sliced(1).toString().isUpper() &&
                            !is(word.toString().toLower(), Lower) &&
                            (is(word, ProperName) || (everyList_ && !is(word, Known)));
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
