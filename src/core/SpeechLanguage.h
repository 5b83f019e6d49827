#pragma once

#include <QList>
#include <QSet>
#include <QString>

namespace mb {

// One row of the speech-language table: a two-letter code, the language's own name and a flag.
struct SpeechLanguage {
    QString code;
    QString name;
    QString flag;
};

// The 38 speech languages the program offers, in the order the pickers show them.
const QList<SpeechLanguage>& supportedSpeechLanguages();

// The 25 codes whose automatic engine choice is Parakeet; the other 13 go to Whisper.
const QSet<QString>& parakeetLanguageCodes();

}  // namespace mb
