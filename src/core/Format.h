#pragma once

#include <QString>

namespace mb {

// The processing engine of an output format.
enum class Format { verbatim, clean, translate, meeting };

// "verbatim", "clean", "translate", "meeting".
QString formatRawValue(Format format);
// Never fails: a raw value gives its case, the retired "doctorVisit" and "lecture" give
// meeting, anything else gives clean with an error line in the "settings" category.
Format formatFromPersistedEngine(const QString& stored);

}  // namespace mb
