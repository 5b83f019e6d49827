#pragma once

#include "platform/clipboard/PasteboardWriting.h"

namespace mb {

// A clipboard in memory: tests, and the change count of a simulated other program.
class InMemoryPasteboard : public PasteboardWriting {
public:
    qint64 changeCount() const override { return changeCount_; }
    void replaceWithString(const QString& text) override;
    std::optional<QString> string() const override;
    QList<QStringList> itemTypes() const override;
    std::optional<QByteArray> data(qsizetype item, const QString& type) const override;
    void replaceWithItems(const QList<PasteboardItem>& items) override;

    const QList<PasteboardItem>& items() const { return items_; }

private:
    QList<PasteboardItem> items_;
    qint64 changeCount_ = 0;
};

}  // namespace mb
