#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace mb {

class IcuRegex;

// Puts the user's speaker names into texts that still carry generic labels ("S1:",
// "Speaker 2:") at the start of their lines. Pure functions; any thread.
namespace SpeakerLabels {

using NameMapping = QMap<QString, QString>;

// "S" followed by one or more ASCII digits.
bool isGenericSpeakerID(const QString& id);

// Only generic ids, each name's white space folded to single spaces, empty names dropped.
NameMapping sanitizedNameMapping(const std::optional<NameMapping>& mapping);

// The label pattern, compiled once on first use; none when it cannot be compiled.
const IcuRegex* speakerLabelPattern();

// The line with its first label, at the line's start after an optional list marker,
// replaced by the mapped name; the line unchanged when there is none or it is not mapped.
QString relabelLine(const QString& line, const NameMapping& mapping, const IcuRegex& pattern);
// Every "\n"-separated line relabelled; line count and order kept.
QString applyNames(const QString& text, const NameMapping& mapping, const IcuRegex& pattern);
// Each text relabelled with the sanitised mapping; the very list when that is empty.
QStringList applyNamesToEach(const QStringList& texts, const std::optional<NameMapping>& mapping);

}  // namespace SpeakerLabels
}  // namespace mb
