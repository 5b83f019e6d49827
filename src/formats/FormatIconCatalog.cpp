/*
 * Offers a fixed table of symbol names with translatable labels. entries() keeps the table's order
 * for pickers, while label() looks names up in a hash built from the same table, so a new row
 * serves both.
 */
#include "formats/FormatIconCatalog.h"

#include <QCoreApplication>
#include <QHash>

#include <utility>

namespace mb {

namespace {

// The first text is the stored name and is not translated. QT_TRANSLATE_NOOP only marks the second
// for the translation tools; label() does the translating, and its context must match the one
// here.
constexpr std::pair<const char*, const char*> kCatalog[] = {
    {"waveform", QT_TRANSLATE_NOOP("FormatIconCatalog", "Waveform")},
    {"sparkles", QT_TRANSLATE_NOOP("FormatIconCatalog", "Sparkles")},
    {"globe", QT_TRANSLATE_NOOP("FormatIconCatalog", "Globe")},
    {"envelope", QT_TRANSLATE_NOOP("FormatIconCatalog", "Envelope")},
    {"message", QT_TRANSLATE_NOOP("FormatIconCatalog", "Speech bubble")},
    {"checklist", QT_TRANSLATE_NOOP("FormatIconCatalog", "Checklist")},
    {"list.bullet", QT_TRANSLATE_NOOP("FormatIconCatalog", "Bulleted list")},
    {"megaphone", QT_TRANSLATE_NOOP("FormatIconCatalog", "Megaphone")},
    {"person.3", QT_TRANSLATE_NOOP("FormatIconCatalog", "Group of people")},
    {"stethoscope", QT_TRANSLATE_NOOP("FormatIconCatalog", "Stethoscope")},
    {"graduationcap", QT_TRANSLATE_NOOP("FormatIconCatalog", "Graduation cap")},
    {"star", QT_TRANSLATE_NOOP("FormatIconCatalog", "Star")},
    {"text.bubble", QT_TRANSLATE_NOOP("FormatIconCatalog", "Text bubble")},
    {"doc.text", QT_TRANSLATE_NOOP("FormatIconCatalog", "Document")},
    {"bolt", QT_TRANSLATE_NOOP("FormatIconCatalog", "Lightning bolt")},
};

}  // namespace

const QList<QString>& FormatIconCatalog::entries() {
    // Built at the first call and kept, so the returned reference stays valid.
    static const QList<QString> names = [] {
        QList<QString> list;
        for (const auto& [symbol, label] : kCatalog) list << QString::fromLatin1(symbol);
        return list;
    }();
    return names;
}

QString FormatIconCatalog::label(const QString& symbolName) {
    // Built once, so the labels keep the language the program started in.
    static const QHash<QString, QString> labels = [] {
        QHash<QString, QString> map;
        for (const auto& [symbol, label] : kCatalog)
            map.insert(QString::fromLatin1(symbol), QCoreApplication::translate("FormatIconCatalog", label));
        return map;
    }();
    const auto it = labels.constFind(symbolName);
    if (it != labels.constEnd()) return *it;
    // A name outside the table still gets readable text: "arrow.up.circle" becomes "arrow up
    // circle". The copy is needed because replace() edits in place.
    return QString(symbolName).replace(QLatin1Char('.'), QLatin1Char(' '));
}

}  // namespace mb
