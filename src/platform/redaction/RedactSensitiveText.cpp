#include "platform/redaction/RedactSensitiveText.h"

#include "platform/paths/Paths.h"
#include "platform/regex/IcuRegex.h"

#include <QDir>
#include <QFileInfo>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace mb {

namespace {

struct Rule {
    IcuRegex pattern;
    QString replacement;
};

// The text as a pattern that matches it literally (ICU reads a backslash before any
// character that is not a letter or digit as that character itself).
QString literalPattern(const QString& text) {
    QString out;
    for (QChar c : text) {
        if (c.unicode() < 0x80 && !c.isLetterOrNumber()) out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

// Characters of one path component, as the home-folder rules read them.
const QString componentChar = QStringLiteral("[^/\\s\"']");
// Where a path can begin: the text's start, white space, a quote or a separator of
// "key=value", "a:b", "(...)", "[...]", "<...>" and lists, never inside a word or another path.
const QString pathStart = QStringLiteral("(?<![^\\s\"'=:(\\[<,])");

void addHome(QStringList& homes, const QString& path) {
    if (path.isEmpty() || !QDir::isAbsolutePath(path)) return;
    const QString clean = QDir::cleanPath(path);
    // A home of "/" would turn every path into "~".
    if (clean == QStringLiteral("/")) return;
    if (!homes.contains(clean)) homes.push_back(clean);
}

}  // namespace

struct SensitiveTextRedactor::Rules {
    std::vector<Rule> list;
};

RedactedUser RedactedUser::current() {
    RedactedUser user;
    QStringList homes;
    addHome(homes, QString::fromLocal8Bit(qgetenv("HOME")));
    if (const passwd* entry = ::getpwuid(::getuid())) {
        if (entry->pw_dir) addHome(homes, QString::fromLocal8Bit(entry->pw_dir));
        if (entry->pw_name) user.loginName = QString::fromLocal8Bit(entry->pw_name);
    }
    for (const QString& h : QStringList(homes)) addHome(homes, QFileInfo(h).canonicalFilePath());
    user.homeFolders = homes;
    return user;
}

SensitiveTextRedactor::SensitiveTextRedactor(const RedactedUser& user) {
    std::vector<std::pair<QString, QString>> sources = {
        // API secret keys: "sk-" and at least eight key characters.
        {QStringLiteral("\\bsk-[A-Za-z0-9_\\-]{8,}"), QStringLiteral("<redacted-token>")},
        // JSON Web Tokens: a base64url header that starts with {" and up to two more parts.
        {QStringLiteral("\\beyJ[A-Za-z0-9_\\-]{6,}(?:\\.[A-Za-z0-9_\\-]+){0,2}"), QStringLiteral("<redacted-token>")},
    };
    // The user's own home folders, the longest first so a nested one is taken whole; only
    // where the path's component ends ("/rootfs" is not "/root").
    QStringList homes = user.homeFolders;
    std::sort(homes.begin(), homes.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& home : homes) {
        if (home.isEmpty() || home == QStringLiteral("/")) continue;
        sources.push_back({pathStart + literalPattern(home) + QStringLiteral("(?!") + componentChar + QLatin1Char(')'),
                           QStringLiteral("~")});
    }
    // Anyone's home folder in the usual layout, also below other folders ("/var/home/<name>")
    // when the path starts there: the user's name goes, the path below it stays readable.
    sources.push_back({QStringLiteral("(?:%1(?:/%2+)+)?%3%2+")
                           .arg(pathStart, componentChar, literalPattern(Paths::homeFoldersPrefix())),
                       QStringLiteral("~")});
    // The administrator's home folder, whoever runs the program.
    sources.push_back({pathStart + QStringLiteral("/root(?!") + componentChar + QLatin1Char(')'), QStringLiteral("~")});
    // The login name as a whole word. Short names, and the administrator's "root" that every
    // machine shares and that names no one, stay: they would eat ordinary words.
    const QString& name = user.loginName;
    if (name.size() >= minimumLoginNameLength && name != QStringLiteral("root")) {
        sources.push_back({QStringLiteral("(?<![\\p{L}\\p{N}_])%1(?![\\p{L}\\p{N}_])").arg(literalPattern(name)),
                           QStringLiteral("<redacted-user>")});
    }
    auto rules = std::make_unique<Rules>();
    for (const auto& [pattern, replacement] : sources) {
        // A rule that does not compile is skipped; the others still apply.
        if (auto re = IcuRegex::compile(pattern)) rules->list.push_back({std::move(*re), replacement});
    }
    rules_ = std::move(rules);
}

SensitiveTextRedactor::~SensitiveTextRedactor() = default;

QString SensitiveTextRedactor::redact(const QString& text) const {
    QString out = text;
    for (const Rule& r : rules_->list) out = r.pattern.replaceAll(out, r.replacement, true);
    return out;
}

QString redactSensitiveText(const QString& text) {
    static const SensitiveTextRedactor redactor(RedactedUser::current());
    return redactor.redact(text);
}

}  // namespace mb
