#include "formats/FormatPromptComposer.h"

#include "core/SummaryHeadingAliases.h"
#include "platform/text/Graphemes.h"

#include <QCoreApplication>

namespace mb {

QString FormatPromptComposer::removeControlCharacters(const QString& text) {
    QString kept;
    kept.reserve(text.size());
    for (const char32_t scalar : text.toUcs4()) {
        if (scalar <= 31 || (scalar >= 127 && scalar <= 159)) continue;
        kept.append(QString::fromUcs4(&scalar, 1));
    }
    return kept;
}

QString FormatPromptComposer::sanitizeAnswerText(const QString& text, int maxLength) {
    QString s = text;
    s.replace(QLatin1String("\r\n"), QLatin1String(" "));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    s.replace(QLatin1Char('\t'), QLatin1Char(' '));
    s = removeControlCharacters(s);
    s.replace(QLatin1Char('"'), QLatin1Char('\''));
    s = s.trimmed();
    if (Graphemes::count(s) > maxLength) s = Graphemes::prefix(s, maxLength);
    return s;
}

QString FormatPromptComposer::purposePhrase(const FormatAssistantAnswers& answers) {
    switch (answers.purpose) {
    case FormatPurpose::email: return QStringLiteral("an e-mail");
    case FormatPurpose::note: return QStringLiteral("a note");
    case FormatPurpose::tasks: return QStringLiteral("a list of concrete tasks");
    case FormatPurpose::summary: return QStringLiteral("a short summary");
    case FormatPurpose::minutes: return QStringLiteral("structured minutes");
    case FormatPurpose::message: return QStringLiteral("a short chat message");
    case FormatPurpose::custom: {
        const QString custom = sanitizeAnswerText(answers.customPurpose, customPurposeLimit);
        return custom.isEmpty() ? QStringLiteral("a note") : custom;
    }
    }
    return QStringLiteral("a note");
}

QString FormatPromptComposer::audiencePhrase(FormatAudience audience) {
    switch (audience) {
    case FormatAudience::colleagues: return QStringLiteral("colleagues");
    case FormatAudience::customer: return QStringLiteral("a customer");
    case FormatAudience::myself: return QStringLiteral("myself");
    case FormatAudience::publicAudience: return QStringLiteral("a public audience");
    }
    return {};
}

QString FormatPromptComposer::tonePhrase(FormatTone tone) {
    switch (tone) {
    case FormatTone::neutral: return QStringLiteral("a neutral, matter-of-fact tone");
    case FormatTone::friendly: return QStringLiteral("a warm, friendly tone");
    case FormatTone::concise: return QStringLiteral("a terse, to-the-point tone");
    case FormatTone::formal: return QStringLiteral("a formal, professional tone");
    }
    return {};
}

QString FormatPromptComposer::shapeInstruction(FormatShape shape) {
    switch (shape) {
    case FormatShape::prose: return QStringLiteral("Write flowing text in complete sentences; do not use bullet points.");
    case FormatShape::bullets:
        return QStringLiteral("Write bullet points, one item per line, each starting with \"- \".");
    case FormatShape::numbered: return QStringLiteral("Write a numbered list, one item per line, starting at 1.");
    case FormatShape::sections:
        return QStringLiteral("Group the content into short sections, each with its own heading line.");
    case FormatShape::table: return QStringLiteral("Write a Markdown table with a header row and one row per item.");
    }
    return {};
}

QString FormatPromptComposer::lengthInstruction(FormatLength length) {
    switch (length) {
    case FormatLength::shorter:
        return QStringLiteral("Be clearly shorter than the spoken input; drop repetition and filler.");
    case FormatLength::same: return QStringLiteral("Stay roughly as long as the spoken input.");
    case FormatLength::longer: return QStringLiteral("You may phrase it out more fully, but add no new information.");
    }
    return {};
}

const QStringList& FormatPromptComposer::sessionNotesSpec() {
    static const QStringList lines{
        QString(),
        QStringLiteral("Produce exactly these sections, each introduced by its marker on its own line, in this order:"),
        QString(),
        QStringLiteral("## PROTOCOL"),
        QStringLiteral("A short chronological recap of what was discussed and decided."),
        QString(),
        QStringLiteral("## NOTES"),
        QStringLiteral("The main points, one per line, each starting with \"- \"."),
        QString(),
        QStringLiteral("## ACTION ITEMS"),
        QStringLiteral("Assigned tasks, one per line, each starting with \"- \". Prefix the owner when one was named. "
                       "If there are none, write \"- None\"."),
        QString(),
        QStringLiteral("Use the markers EXACTLY as written (") +
            SummaryHeadingAliases::markdownHeadingList(
                {QStringLiteral("PROTOCOL"), QStringLiteral("NOTES"), QStringLiteral("ACTION ITEMS")}) +
            QStringLiteral("). Do not add other sections."),
    };
    return lines;
}

QString FormatPromptComposer::composeRewritePrompt(const FormatAssistantAnswers& answers) {
    QStringList lines{
        QStringLiteral("Rewrite the dictated text as ") + purposePhrase(answers) + QStringLiteral(" for ") +
            audiencePhrase(answers.audience) + QStringLiteral(", in ") + tonePhrase(answers.tone) +
            QStringLiteral("."),
        shapeInstruction(answers.shape),
        lengthInstruction(answers.length),
    };
    if (answers.purpose == FormatPurpose::minutes) lines += sessionNotesSpec();
    lines << QStringLiteral("Keep the language of the input; do not switch languages.")
          << QStringLiteral("Use only what was actually said \u2014 never invent facts, names, numbers, or dates.")
          << QStringLiteral("Output only the result: no preamble, no explanation, no commentary.");
    if (answers.hasExample()) {
        lines << QString()
              << QStringLiteral("Example \u2014 spoken: \"") + sanitizeAnswerText(answers.exampleSpoken, exampleLimit) +
                     QLatin1Char('"')
              << QStringLiteral("Example \u2014 expected result: \"") +
                     sanitizeAnswerText(answers.exampleResult, exampleLimit) + QLatin1Char('"');
    }
    return lines.join(QLatin1Char('\n'));
}

QString FormatPromptComposer::defaultName(const FormatAssistantAnswers& answers) {
    const auto tr = [](const char* text) { return QCoreApplication::translate("FormatAssistant", text); };
    switch (answers.purpose) {
    case FormatPurpose::email:
        return answers.audience == FormatAudience::customer ? tr("Customer mail") : tr("E-mail");
    case FormatPurpose::note: return tr("My note");
    case FormatPurpose::tasks: return tr("Tasks");
    case FormatPurpose::summary: return tr("Summary");
    case FormatPurpose::minutes: return tr("Minutes");
    case FormatPurpose::message: return tr("Message");
    case FormatPurpose::custom: {
        const QString custom = sanitizeAnswerText(answers.customPurpose, nameLimit);
        return custom.isEmpty() ? tr("My format") : custom;
    }
    }
    return tr("My format");
}

}  // namespace mb
