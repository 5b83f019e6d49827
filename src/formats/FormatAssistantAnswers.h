#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace mb {

// The five questions of the format assistant, each listed in chip order.
enum class FormatPurpose { email, note, tasks, summary, minutes, message, custom };
enum class FormatAudience { colleagues, customer, myself, publicAudience };
enum class FormatTone { neutral, friendly, concise, formal };
enum class FormatShape { prose, bullets, numbered, sections, table };
enum class FormatLength { shorter, same, longer };

// Every case in declaration order.
template <class E> const QList<E>& allCases();
template <> const QList<FormatPurpose>& allCases<FormatPurpose>();
template <> const QList<FormatAudience>& allCases<FormatAudience>();
template <> const QList<FormatTone>& allCases<FormatTone>();
template <> const QList<FormatShape>& allCases<FormatShape>();
template <> const QList<FormatLength>& allCases<FormatLength>();

// The raw value (the case name) and the localised chip text of each choice.
QString rawValue(FormatPurpose v);
QString rawValue(FormatAudience v);
QString rawValue(FormatTone v);
QString rawValue(FormatShape v);
QString rawValue(FormatLength v);
QString label(FormatPurpose v);
QString label(FormatAudience v);
QString label(FormatTone v);
QString label(FormatShape v);
QString label(FormatLength v);

// What the user answered in the format assistant.
struct FormatAssistantAnswers {
    FormatPurpose purpose = FormatPurpose::note;
    QString customPurpose;
    FormatAudience audience = FormatAudience::myself;
    FormatTone tone = FormatTone::neutral;
    FormatShape shape = FormatShape::prose;
    FormatLength length = FormatLength::same;
    QString exampleSpoken;
    QString exampleResult;

    // Both example fields hold more than white space; one alone is no example.
    bool hasExample() const;

    // One key per field, choices as raw values.
    QJsonObject encode() const;
    // Needs every key and known raw values; none otherwise.
    static std::optional<FormatAssistantAnswers> decode(const QJsonObject& object);

    friend bool operator==(const FormatAssistantAnswers&, const FormatAssistantAnswers&) = default;
};

}  // namespace mb
