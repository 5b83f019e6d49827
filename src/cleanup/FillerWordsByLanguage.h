#pragma once

#include <QHash>
#include <QString>

namespace mb {

// Two-letter language code → the comma-separated filler words the clean-up prompt names
// for that language (12 languages). Built once; any thread.
const QHash<QString, QString>& fillerWordsByLanguage();

}  // namespace mb
