#include "platform/clipboard/fakes/InMemoryPasteboard.h"

namespace mb {

namespace {
const QString plainText = QStringLiteral("text/plain");
}

void InMemoryPasteboard::replaceWithString(const QString& text) {
    items_ = {PasteboardItem{{plainText, text.toUtf8()}}};
    ++changeCount_;
}

std::optional<QString> InMemoryPasteboard::string() const {
    for (const PasteboardItem& item : items_)
        for (const PasteboardRepresentation& r : item)
            if (r.type == plainText) return QString::fromUtf8(r.data);
    return std::nullopt;
}

QList<QStringList> InMemoryPasteboard::itemTypes() const {
    QList<QStringList> out;
    for (const PasteboardItem& item : items_) {
        QStringList types;
        for (const PasteboardRepresentation& r : item) types << r.type;
        out << types;
    }
    return out;
}

std::optional<QByteArray> InMemoryPasteboard::data(qsizetype item, const QString& type) const {
    if (item < 0 || item >= items_.size()) return std::nullopt;
    for (const PasteboardRepresentation& r : items_[item])
        if (r.type == type) return r.data;
    return std::nullopt;
}

void InMemoryPasteboard::replaceWithItems(const QList<PasteboardItem>& items) {
    items_ = items;
    ++changeCount_;
}

}  // namespace mb
