#include "formats/FormatAssistantAnswers.h"

#include <QCoreApplication>

#include <array>
#include <utility>

namespace mb {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("FormatAssistant", text); }

template <class E, std::size_t N> using Table = std::array<std::pair<E, const char*>, N>;

const Table<FormatPurpose, 7> purposeNames{{{FormatPurpose::email, "email"},
                                            {FormatPurpose::note, "note"},
                                            {FormatPurpose::tasks, "tasks"},
                                            {FormatPurpose::summary, "summary"},
                                            {FormatPurpose::minutes, "minutes"},
                                            {FormatPurpose::message, "message"},
                                            {FormatPurpose::custom, "custom"}}};
const Table<FormatAudience, 4> audienceNames{{{FormatAudience::colleagues, "colleagues"},
                                              {FormatAudience::customer, "customer"},
                                              {FormatAudience::myself, "myself"},
                                              {FormatAudience::publicAudience, "publicAudience"}}};
const Table<FormatTone, 4> toneNames{{{FormatTone::neutral, "neutral"},
                                      {FormatTone::friendly, "friendly"},
                                      {FormatTone::concise, "concise"},
                                      {FormatTone::formal, "formal"}}};
const Table<FormatShape, 5> shapeNames{{{FormatShape::prose, "prose"},
                                        {FormatShape::bullets, "bullets"},
                                        {FormatShape::numbered, "numbered"},
                                        {FormatShape::sections, "sections"},
                                        {FormatShape::table, "table"}}};
const Table<FormatLength, 3> lengthNames{
    {{FormatLength::shorter, "shorter"}, {FormatLength::same, "same"}, {FormatLength::longer, "longer"}}};

template <class E, std::size_t N> QString nameIn(const Table<E, N>& table, E value) {
    for (const auto& [v, name] : table)
        if (v == value) return QString::fromLatin1(name);
    return {};
}

template <class E, std::size_t N> QList<E> casesOf(const Table<E, N>& table) {
    QList<E> cases;
    for (const auto& entry : table) cases.append(entry.first);
    return cases;
}

template <class E, std::size_t N> std::optional<E> caseNamed(const Table<E, N>& table, const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    for (const auto& [v, name] : table)
        if (value.toString() == QLatin1String(name)) return v;
    return std::nullopt;
}

}  // namespace

template <> const QList<FormatPurpose>& allCases<FormatPurpose>() {
    static const QList<FormatPurpose> cases = casesOf(purposeNames);
    return cases;
}
template <> const QList<FormatAudience>& allCases<FormatAudience>() {
    static const QList<FormatAudience> cases = casesOf(audienceNames);
    return cases;
}
template <> const QList<FormatTone>& allCases<FormatTone>() {
    static const QList<FormatTone> cases = casesOf(toneNames);
    return cases;
}
template <> const QList<FormatShape>& allCases<FormatShape>() {
    static const QList<FormatShape> cases = casesOf(shapeNames);
    return cases;
}
template <> const QList<FormatLength>& allCases<FormatLength>() {
    static const QList<FormatLength> cases = casesOf(lengthNames);
    return cases;
}

QString rawValue(FormatPurpose v) { return nameIn(purposeNames, v); }
QString rawValue(FormatAudience v) { return nameIn(audienceNames, v); }
QString rawValue(FormatTone v) { return nameIn(toneNames, v); }
QString rawValue(FormatShape v) { return nameIn(shapeNames, v); }
QString rawValue(FormatLength v) { return nameIn(lengthNames, v); }

QString label(FormatPurpose v) {
    switch (v) {
    case FormatPurpose::email: return tr("E-mail");
    case FormatPurpose::note: return tr("Note");
    case FormatPurpose::tasks: return tr("Tasks");
    case FormatPurpose::summary: return tr("Summary");
    case FormatPurpose::minutes: return tr("Minutes");
    case FormatPurpose::message: return tr("Message");
    case FormatPurpose::custom: return tr("Custom\u2026");
    }
    return {};
}

QString label(FormatAudience v) {
    switch (v) {
    case FormatAudience::colleagues: return tr("Colleagues");
    case FormatAudience::customer: return tr("Customer");
    case FormatAudience::myself: return tr("Myself");
    case FormatAudience::publicAudience: return tr("Public");
    }
    return {};
}

QString label(FormatTone v) {
    switch (v) {
    case FormatTone::neutral: return tr("Neutral");
    case FormatTone::friendly: return tr("Friendly");
    case FormatTone::concise: return tr("Concise");
    case FormatTone::formal: return tr("Formal");
    }
    return {};
}

QString label(FormatShape v) {
    switch (v) {
    case FormatShape::prose: return tr("Flowing text");
    case FormatShape::bullets: return tr("Bullet points");
    case FormatShape::numbered: return tr("Numbered list");
    case FormatShape::sections: return tr("Sections with headings");
    case FormatShape::table: return tr("Table");
    }
    return {};
}

QString label(FormatLength v) {
    switch (v) {
    case FormatLength::shorter: return tr("Shorter than spoken");
    case FormatLength::same: return tr("About the same");
    case FormatLength::longer: return tr("More detailed");
    }
    return {};
}

bool FormatAssistantAnswers::hasExample() const {
    return !exampleSpoken.trimmed().isEmpty() && !exampleResult.trimmed().isEmpty();
}

QJsonObject FormatAssistantAnswers::encode() const {
    return QJsonObject{{QStringLiteral("purpose"), rawValue(purpose)},
                       {QStringLiteral("customPurpose"), customPurpose},
                       {QStringLiteral("audience"), rawValue(audience)},
                       {QStringLiteral("tone"), rawValue(tone)},
                       {QStringLiteral("shape"), rawValue(shape)},
                       {QStringLiteral("length"), rawValue(length)},
                       {QStringLiteral("exampleSpoken"), exampleSpoken},
                       {QStringLiteral("exampleResult"), exampleResult}};
}

std::optional<FormatAssistantAnswers> FormatAssistantAnswers::decode(const QJsonObject& o) {
    const auto purpose = caseNamed(purposeNames, o.value(QLatin1String("purpose")));
    const auto audience = caseNamed(audienceNames, o.value(QLatin1String("audience")));
    const auto tone = caseNamed(toneNames, o.value(QLatin1String("tone")));
    const auto shape = caseNamed(shapeNames, o.value(QLatin1String("shape")));
    const auto length = caseNamed(lengthNames, o.value(QLatin1String("length")));
    const QJsonValue customPurpose = o.value(QLatin1String("customPurpose"));
    const QJsonValue spoken = o.value(QLatin1String("exampleSpoken"));
    const QJsonValue result = o.value(QLatin1String("exampleResult"));
    if (!purpose || !audience || !tone || !shape || !length || !customPurpose.isString() || !spoken.isString() ||
        !result.isString())
        return std::nullopt;
    return FormatAssistantAnswers{*purpose,        customPurpose.toString(), *audience, *tone, *shape, *length,
                                  spoken.toString(), result.toString()};
}

}  // namespace mb
