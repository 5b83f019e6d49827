#pragma once

#include "formats/CaptureProfile.h"
#include "core/OutputFormat.h"

#include <QList>
#include <QObject>

namespace mb {

class AppSettings;

// The formats the user can pick and the choice of the active one, mirrored into the
// settings. This holds the six built-in formats; the user's own formats and the stored
// overrides arrive with the store behind it. Main thread only.
class FormatLibrary : public QObject {
    Q_OBJECT
public:
    explicit FormatLibrary(AppSettings& settings, QObject* parent = nullptr);

    // Over the shared settings; made on first use.
    static FormatLibrary& shared();
    // The built-ins in their fixed order: raw, clean, translate, email, todo, meeting.
    static const QList<OutputFormat>& builtIns();

    // The built-in formats first, then the user's.
    const QList<OutputFormat>& formats() const { return formats_; }
    // The format of the setting activeFormatID (retired ids remapped), else "clean", else the first.
    OutputFormat activeFormat() const;
    // Copies the active format into the settings' snapshot (id, engine, prompt, text mode).
    void syncActiveFormatToSettings();
    // Makes the format with that id the active one (an unknown id resolves to the fallback),
    // copies it into the settings and remembers it as the last format of its profile.
    OutputFormat chooseFormat(const QString& id);
    // Makes the format last used with the profile active; whether the active format changed.
    bool activateLastFormat(CaptureProfile profile);

Q_SIGNALS:
    void formatsChanged();

private:
    AppSettings& settings_;
    QList<OutputFormat> formats_;
};

}  // namespace mb
