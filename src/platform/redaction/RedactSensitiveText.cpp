#include "platform/redaction/RedactSensitiveText.h"

#include "platform/paths/Paths.h"
#include "platform/regex/IcuRegex.h"

#include <utility>
#include <vector>

namespace mb {

namespace {

struct Rule {
    IcuRegex pattern;
    QString replacement;
};

std::vector<Rule> buildRules() {
    const QString home = Paths::homeFoldersPrefix();
    const std::pair<QString, QString> sources[] = {
        // API secret keys: "sk-" and at least eight key characters.
        {QStringLiteral("\\bsk-[A-Za-z0-9_\\-]{8,}"), QStringLiteral("<redacted-token>")},
        // JSON Web Tokens: a base64url header that starts with {" and up to two more parts.
        {QStringLiteral("\\beyJ[A-Za-z0-9_\\-]{6,}(?:\\.[A-Za-z0-9_\\-]+){0,2}"), QStringLiteral("<redacted-token>")},
        // A home folder: the user's name goes, the path below it stays readable.
        {QStringLiteral("\\Q%1\\E[^/\\s\"']+").arg(home), QStringLiteral("~")},
    };
    std::vector<Rule> rules;
    for (const auto& [pattern, replacement] : sources) {
        // A rule that does not compile is skipped; the others still apply.
        if (auto re = IcuRegex::compile(pattern)) rules.push_back({std::move(*re), replacement});
    }
    return rules;
}

}  // namespace

QString redactSensitiveText(const QString& text) {
    static const std::vector<Rule> rules = buildRules();
    QString out = text;
    for (const Rule& r : rules) out = r.pattern.replaceAll(out, r.replacement, true);
    return out;
}

}  // namespace mb
