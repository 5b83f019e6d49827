#include "cleanup/CustomDictionary.h"

#include "platform/log/Logger.h"
#include "platform/stores/ApplicationSupportDirectory.h"

#include <QFileInfo>

namespace mb {

QString CustomDictionary::defaultFileURL() {
    return applicationSupportDirectory() + QStringLiteral("/custom-dictionary.json");
}

CustomDictionary::CustomDictionary(QString fileURL, QObject* parent) : QObject(parent), fileURL_(std::move(fileURL)) {}

void CustomDictionary::setEntries(QList<Entry> entries) {
    if (entries_ == entries) return;
    entries_ = std::move(entries);
    Q_EMIT entriesChanged();
}

void CustomDictionary::load() {
    // A file is left untouched: its entries are read by the dictionary's own store.
    if (QFileInfo::exists(fileURL_))
        Logger::settings().info("Custom dictionary file present; its entries are not read by this build");
}

QList<std::pair<QString, QString>> CustomDictionary::dictionaryTerms() const {
    QList<std::pair<QString, QString>> terms;
    for (const Entry& e : entries_) terms.append({e.original, e.replacement});
    return terms;
}

}  // namespace mb
