#pragma once

#include "formats/OutputFormat.h"

#include <QList>
#include <QObject>

namespace mb {

class AppSettings;

// The ordered list of output formats and which of them is active. Built here from the
// list it is given; loading, storing and editing formats are the format side's own.
// Main thread only.
class FormatLibrary : public QObject {
    Q_OBJECT
public:
    FormatLibrary(AppSettings& settings, QList<OutputFormat> formats, QObject* parent = nullptr);

    const QList<OutputFormat>& formats() const { return formats_; }
    void setFormats(QList<OutputFormat> formats);

    // The format of the setting activeFormatID, else "clean", else the first format,
    // else the built-in raw format.
    OutputFormat activeFormat() const;
    // Writes the active format's id, engine and prompt into the settings.
    void syncActiveFormatToSettings();

    // The raw format: the transcript as spoken.
    static OutputFormat builtInRaw();

Q_SIGNALS:
    void formatsChanged();

private:
    AppSettings& settings_;
    QList<OutputFormat> formats_;
};

}  // namespace mb
