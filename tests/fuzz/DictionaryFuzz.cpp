// "custom-dictionary.json" and an imported dictionary file: a stored file that decodes is
// written back and read again unchanged; an import adds only new entries, a refused one
// changes nothing, and what it saves reads back as the list in memory.
#include "FuzzQt.h"

#include "cleanup/CustomDictionary.h"

#include <QDateTime>
#include <QFile>

using namespace mb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Entries = QList<CustomDictionary::Entry>;
    QString error;
    if (const auto entries = CustomDictionary::decodeEntries(fuzz::bytes(data, size), false, error)) {
        fuzz::roundTrip(*entries, CustomDictionary::encodeEntries, [](const QByteArray& json, QString& e) {
            return CustomDictionary::decodeEntries(json, false, e);
        });
    }

    const QString store = QString::fromStdString((fuzz::scratchFolder() / "custom-dictionary.json").string());
    QFile::remove(store);
    CustomDictionary dictionary(store, [] { return QDateTime::fromSecsSinceEpoch(1740830400, Qt::UTC); });
    dictionary.add(QStringLiteral("teh"), QStringLiteral("the"));
    const Entries before = dictionary.entries();
    const std::optional<QString> refused =
        dictionary.importJSON(QString::fromStdString(fuzz::scratchFile(data, size, "import.json")));
    if (refused) fuzz::check(dictionary.entries() == before, "a refused import changed the list");
    const Entries& after = dictionary.entries();
    fuzz::check(after.size() >= before.size() && after.mid(after.size() - before.size()) == before,
                "an import changed or removed entries");
    const CustomDictionary reread(store);
    fuzz::check(reread.entries() == dictionary.entries(), "the saved dictionary reads back otherwise");
    return 0;
}
