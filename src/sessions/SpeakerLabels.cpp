#include "sessions/SpeakerLabels.h"

#include "platform/regex/IcuRegex.h"

namespace mb::SpeakerLabels {

bool isGenericSpeakerID(const QString& id) {
    if (id.size() < 2 || id[0] != u'S') return false;
    for (qsizetype i = 1; i < id.size(); ++i)
        if (id[i] < u'0' || id[i] > u'9') return false;
    return true;
}

NameMapping sanitizedNameMapping(const std::optional<NameMapping>& mapping) {
    NameMapping clean;
    if (!mapping) return clean;
    for (auto it = mapping->cbegin(); it != mapping->cend(); ++it) {
        if (!isGenericSpeakerID(it.key())) continue;
        QStringList pieces;
        QString piece;
        for (const QChar c : it.value()) {
            if (!c.isSpace()) {
                piece += c;
            } else if (!piece.isEmpty()) {
                pieces << piece;
                piece.clear();
            }
        }
        if (!piece.isEmpty()) pieces << piece;
        if (!pieces.isEmpty()) clean.insert(it.key(), pieces.join(u' '));
    }
    return clean;
}

const IcuRegex* speakerLabelPattern() {
    static const std::optional<IcuRegex> pattern =
        IcuRegex::compile(u"^([ \\t]*(?:(?:[-*\u2022]|[0-9]{1,3}[.)])[ \\t]+)?)(?:S|Speaker )([0-9]+)(?![0-9])[ \\t]*:");
    return pattern ? &*pattern : nullptr;
}

QString relabelLine(const QString& line, const NameMapping& mapping, const IcuRegex& pattern) {
    const auto match = pattern.firstMatch(line);
    if (!match || match->groups.size() < 2) return line;
    const QString key = QStringLiteral("S") + match->groups[1].in(line).toString();
    const auto name = mapping.constFind(key);
    if (name == mapping.cend()) return line;
    // The colon is the match's last code unit; spaces before it go.
    return match->groups[0].in(line).toString() + *name + QStringView(line).sliced(match->range.end - 1).toString();
}

QString applyNames(const QString& text, const NameMapping& mapping, const IcuRegex& pattern) {
    QStringList lines = text.split(u'\n');
    for (QString& line : lines) line = relabelLine(line, mapping, pattern);
    return lines.join(u'\n');
}

QStringList applyNamesToEach(const QStringList& texts, const std::optional<NameMapping>& mapping) {
    const NameMapping clean = sanitizedNameMapping(mapping);
    const IcuRegex* pattern = speakerLabelPattern();
    if (clean.isEmpty() || !pattern) return texts;
    QStringList out;
    out.reserve(texts.size());
    for (const QString& t : texts) out << applyNames(t, clean, *pattern);
    return out;
}

}  // namespace mb::SpeakerLabels
