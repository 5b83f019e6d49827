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
};

}  // namespace mb
