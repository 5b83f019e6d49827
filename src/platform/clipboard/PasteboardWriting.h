#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace mb {

// One format of one clipboard item: its type (a MIME type here) and its bytes.
struct PasteboardRepresentation {
    QString type;
    QByteArray data;

    friend bool operator==(const PasteboardRepresentation&, const PasteboardRepresentation&) = default;
};

using PasteboardItem = QList<PasteboardRepresentation>;

// The general clipboard as the text injector works on it. Main thread only.
class PasteboardWriting {
public:
    virtual ~PasteboardWriting() = default;

    // Moves on every write, ours or another program's.
    virtual qint64 changeCount() const = 0;

    // Replaces the whole content with one plain-text item.
    virtual void replaceWithString(const QString& text) = 0;

    // The plain-text content, when there is one.
    virtual std::optional<QString> string() const = 0;

    // The types of each item, in item order; an empty list for an empty clipboard.
    virtual QList<QStringList> itemTypes() const = 0;

    // The bytes of one type of one item; nothing when the owner gives none.
    virtual std::optional<QByteArray> data(qsizetype item, const QString& type) const = 0;

    // Replaces the whole content with these items in one write.
    virtual void replaceWithItems(const QList<PasteboardItem>& items) = 0;

    // How many times other programs (or other parts of this one) read content this
    // pasteboard wrote, from the clipboard or the primary selection; the pasteboard's own
    // reads never count. Nothing when reads cannot be seen.
    virtual std::optional<qint64> contentReadCount() const { return std::nullopt; }

    // Offers the text as the primary selection as well, for windows that paste that one.
    virtual void offerAsPrimary(const QString& text) { (void)text; }

    // The primary selection's content as one item of every type it offers; nothing when it
    // is empty or cannot be read. Reads by the pasteboard itself never count.
    virtual std::optional<PasteboardItem> primaryItem() const { return std::nullopt; }
    // Puts an item back as the primary selection.
    virtual void replacePrimaryWithItem(const PasteboardItem& item) { (void)item; }
};

}  // namespace mb
