#pragma once

#include "core/MeetingSummary.h"
#include "core/OutputFormat.h"

#include <QString>

#include <optional>

namespace mb {

// Whether notes written in a format's pinned language need a word to the user because the
// recording was spoken in another language, or its language is unknown. Pure; any thread.
namespace SessionNotesLanguageNotice {

struct Pinned {
    QString code;  // as the format stores it, neither trimmed nor normalised
    QString formatName;

    friend bool operator==(const Pinned&, const Pinned&) = default;
};

// The notice for notes made with the format, or none. The speech language is the
// setting's value; the summary's detected language, when it has one, wins over it.
std::optional<Pinned> pinned(const OutputFormat& format, const MeetingSummary& summary,
                             const QString& speechLanguage);

}  // namespace SessionNotesLanguageNotice

}  // namespace mb
