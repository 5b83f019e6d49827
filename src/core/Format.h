#pragma once

#include <QSet>
#include <QString>

#include <array>

namespace mb {

// The processing engine of an output format.
enum class Format { verbatim, clean, translate, meeting };

// The four cases in their order.
inline constexpr std::array<Format, 4> allFormats{Format::verbatim, Format::clean, Format::translate, Format::meeting};

// "verbatim", "clean", "translate", "meeting".
QString formatRawValue(Format format);
// Never fails: a raw value gives its case, the retired "doctorVisit" and "lecture" give
// meeting, anything else gives clean with an error line in the "settings" category.
Format formatFromPersistedEngine(const QString& stored);
// Engine names of earlier versions that now read as meeting: "doctorVisit", "lecture".
const QSet<QString>& formatRetiredMeetingValues();
// The localised label: "Verbatim", "Clean", "Translate", "Session Notes".
QString formatDisplayName(Format format);

}  // namespace mb
