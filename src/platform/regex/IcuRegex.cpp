#include "platform/regex/IcuRegex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace mb {

struct IcuRegex::Pattern {
    std::unique_ptr<icu::RegexPattern> compiled;
};

namespace {

icu::UnicodeString alias(QStringView text) {
    // Read-only alias of the UTF-16 text: no copy.
    return icu::UnicodeString(false, reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
}

QString toQString(const icu::UnicodeString& s) {
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

IcuRegex::Match currentMatch(icu::RegexMatcher& m, UErrorCode& status) {
    IcuRegex::Match match;
    match.range = {m.start(status), m.end(status)};
    const int32_t groups = m.groupCount();
    match.groups.reserve(groups);
    for (int32_t g = 1; g <= groups; ++g) match.groups.append({m.start(g, status), m.end(g, status)});
    return match;
}

}  // namespace

std::optional<IcuRegex> IcuRegex::compile(QStringView pattern, int options) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    const uint32_t flags = ((options & caseInsensitive) ? UREGEX_CASE_INSENSITIVE : 0) |
                           ((options & multiline) ? UREGEX_MULTILINE : 0);
    std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(alias(pattern), flags, parseError, status));
    if (U_FAILURE(status) || !p) return std::nullopt;
    auto shared = std::make_shared<Pattern>();
    shared->compiled = std::move(p);
    return IcuRegex(std::move(shared));
}

QString IcuRegex::quoted(QStringView literal) {
    QString out;
    out.reserve(literal.size() * 2);
    for (QChar c : literal) {
        if (QStringView(u"\\^$.|?*+()[]{}#-&~").contains(c)) out += u'\\';
        out += c;
    }
    return out;
}

bool IcuRegex::find(QStringView text) const {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = alias(text);
    std::unique_ptr<icu::RegexMatcher> m(pattern_->compiled->matcher(input, status));
    if (U_FAILURE(status) || !m) return false;
    const bool found = m->find(status);
    return U_SUCCESS(status) && found;
}

std::optional<IcuRegex::Match> IcuRegex::firstMatch(QStringView text) const {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = alias(text);
    std::unique_ptr<icu::RegexMatcher> m(pattern_->compiled->matcher(input, status));
    if (U_FAILURE(status) || !m || !m->find(status) || U_FAILURE(status)) return std::nullopt;
    Match match = currentMatch(*m, status);
    if (U_FAILURE(status)) return std::nullopt;
    return match;
}

QList<IcuRegex::Match> IcuRegex::matches(QStringView text) const {
    QList<Match> found;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = alias(text);
    std::unique_ptr<icu::RegexMatcher> m(pattern_->compiled->matcher(input, status));
    if (U_FAILURE(status) || !m) return found;
    // ICU's find() steps past an empty match by itself.
    while (m->find(status) && U_SUCCESS(status)) {
        Match match = currentMatch(*m, status);
        if (U_FAILURE(status)) break;
        found.append(std::move(match));
    }
    return found;
}

QString IcuRegex::replaceAll(QStringView text, QStringView replacement, bool literal) const {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = alias(text);
    std::unique_ptr<icu::RegexMatcher> m(pattern_->compiled->matcher(input, status));
    if (U_FAILURE(status) || !m) return text.toString();
    icu::UnicodeString rep = alias(replacement);
    if (literal) {
        // ICU reads $ and \ in a replacement; escape them so it is inserted as it stands.
        rep.findAndReplace(icu::UnicodeString(u"\\"), icu::UnicodeString(u"\\\\"));
        rep.findAndReplace(icu::UnicodeString(u"$"), icu::UnicodeString(u"\\$"));
    }
    const icu::UnicodeString out = m->replaceAll(rep, status);
    if (U_FAILURE(status)) return text.toString();
    return toQString(out);
}

}  // namespace mb
