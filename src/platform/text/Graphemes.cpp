#include "platform/text/Graphemes.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

namespace mb::Graphemes {

namespace {

// Calls visit(boundary) for every boundary after the start until it answers false.
template <class Visit> void walk(QStringView text, Visit visit) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
        // Without ICU's rules fall back to code points, never to nothing.
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
            if (!visit(int32_t(i + 1))) return;
        }
        return;
    }
    const icu::UnicodeString alias(false, reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
    it->setText(alias);
    it->first();
    for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next())
        if (!visit(b)) return;
}

}  // namespace

int count(QStringView text) {
    int n = 0;
    walk(text, [&](int32_t) {
        ++n;
        return true;
    });
    return n;
}

QString prefix(QStringView text, int n) {
    if (n <= 0) return {};
    int seen = 0;
    int32_t end = int32_t(text.size());
    walk(text, [&](int32_t boundary) {
        if (++seen < n) return true;
        end = boundary;
        return false;
    });
    return text.left(end).toString();
}

QString suffix(QStringView text, int n) {
    if (n <= 0) return {};
    QList<int32_t> starts{0};
    walk(text, [&](int32_t boundary) {
        starts.push_back(boundary);
        return true;
    });
    // starts holds every character's start and the end.
    const qsizetype characters = starts.size() - 1;
    if (characters <= n) return text.toString();
    return text.mid(starts[characters - n]).toString();
}

QStringList split(QStringView text) {
    QStringList out;
    int32_t start = 0;
    walk(text, [&](int32_t boundary) {
        out.push_back(text.mid(start, boundary - start).toString());
        start = boundary;
        return true;
    });
    return out;
}

}  // namespace mb::Graphemes
