/*
 * Turns a notes gap into a compact code and a translated sentence, and reads either one back into
 * a cause. The code is the same in every language, while the sentence is compared with the wording
 * of the language active at the time of reading, so a sentence written in another language gives
 * nothing. The plural wording comes from one template that serves both the writer and the sentence
 * reader.
 */
#include "core/ReduceGapCause.h"

#include <QCoreApplication>
#include <QStringList>

namespace mb {

namespace {

const char* const context = "ReduceGapCause";
const QString figuresPrefix = QStringLiteral("unsupportedFigures:");

// Returned with %1 still in place: userMessage fills it, fromLegacyMessage splits at it. A
// translation must therefore hold %1 exactly once to be read back.
QString pluralFiguresTemplate() {
    return QCoreApplication::translate(
        context, "%1 entries stated figures the recording does not contain — they were removed. Check the transcript.");
}

// An optional sign and decimal digits only, within 64 bits.
std::optional<qint64> strictInteger(QStringView text) {
    QStringView digits = text;
    if (!digits.isEmpty() && (digits[0] == u'+' || digits[0] == u'-')) digits = digits.mid(1);
    if (digits.isEmpty()) return std::nullopt;
    for (QChar c : digits)
        if (c < u'0' || c > u'9') return std::nullopt;
    bool ok = false;
    // The loop has ruled out spaces, which toLongLong would accept around the number. The sign is
    // still in text, and ok turns false on overflow, as for 9223372036854775808.
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return value;
}

}  // namespace

QString ReduceGapCause::code() const {
    switch (kind) {
    case Kind::unsupportedFigures: return figuresPrefix + QString::number(count);
    case Kind::recapOnly: return QStringLiteral("recapOnly");
    case Kind::missingActionItems: return QStringLiteral("missingActionItems");
    case Kind::uncheckedTaskList: return QStringLiteral("uncheckedTaskList");
    }
    // Reached only if kind holds a value outside the enum.
    return {};
}

std::optional<ReduceGapCause> ReduceGapCause::fromCode(const std::optional<QString>& code) {
    if (!code) return std::nullopt;
    if (*code == u"recapOnly") return recapOnly();
    if (*code == u"missingActionItems") return missingActionItems();
    if (*code == u"uncheckedTaskList") return uncheckedTaskList();
    if (!code->startsWith(figuresPrefix)) return std::nullopt;
    const auto value = strictInteger(QStringView(*code).mid(figuresPrefix.size()));
    // "unsupportedFigures:3" gives 3; ":0" and ":-3" parse as integers but stop here.
    if (!value || *value <= 0) return std::nullopt;
    return unsupportedFigures(*value);
}

QString ReduceGapCause::userMessage() const {
    switch (kind) {
    case Kind::unsupportedFigures:
        if (count == 1)
            return QCoreApplication::translate(
                context, "One entry stated a figure the recording does not contain — it was removed. Check the transcript.");
        return pluralFiguresTemplate().arg(count);
    case Kind::recapOnly:
        return QCoreApplication::translate(
            context, "The model returned only a recap — notes and action items are missing from this summary.");
    case Kind::missingActionItems:
        return QCoreApplication::translate(context,
                                           "The recording states at least one task with an owner and a deadline, but "
                                           "the model listed no action items — check the transcript.");
    case Kind::uncheckedTaskList:
        return QCoreApplication::translate(context,
                                           "The task list could not be checked against what was said later — it may "
                                           "still list cancelled or duplicate tasks. Check the transcript.");
    }
    return {};
}

std::optional<ReduceGapCause> ReduceGapCause::fromLegacyMessage(const std::optional<QString>& message) {
    if (!message) return std::nullopt;
    const QString text = message->trimmed();
    if (text.isEmpty()) return std::nullopt;
    // A prefix match, so text after the sentence is tolerated. The count of 1 selects the singular
    // sentence, which the plural template below would not match.
    for (const ReduceGapCause& cause : {recapOnly(), missingActionItems(), unsupportedFigures(1)})
        if (text.startsWith(cause.userMessage())) return cause;
    // In English the first piece is empty and the second starts with " entries". For "3 entries
    // stated…" the digit scan stops at index 1, and the rest must equal the second piece to the
    // end.
    const QStringList pieces = pluralFiguresTemplate().split(QStringLiteral("%1"));
    if (pieces.size() != 2 || !text.startsWith(pieces[0])) return std::nullopt;
    qsizetype end = pieces[0].size();
    while (end < text.size() && text[end] >= u'0' && text[end] <= u'9') ++end;
    const QStringView digits = QStringView(text).mid(pieces[0].size(), end - pieces[0].size());
    const auto value = digits.isEmpty() ? std::nullopt : strictInteger(digits);
    if (!value || QStringView(text).mid(end) != pieces[1]) return std::nullopt;
    return unsupportedFigures(*value);
}

}  // namespace mb
