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

    std::optional<qint64> contentReadCount() const override { return contentReads; }
    void offerAsPrimary(const QString& text) override { primary = text; }
    // The primary selection holds plain text only here.
    std::optional<PasteboardItem> primaryItem() const override {
        if (!primary) return std::nullopt;
        return PasteboardItem{{QStringLiteral("text/plain"), primary->toUtf8()}};
    }
    void replacePrimaryWithItem(const PasteboardItem& item) override {
        primary = item.isEmpty() ? std::nullopt : std::optional<QString>(QString::fromUtf8(item.front().data));
    }

    // Tests stand in for the programs that read: nothing means reads cannot be seen.
    std::optional<qint64> contentReads;
    std::optional<QString> primary;

private:
    QList<PasteboardItem> items_;
    qint64 changeCount_ = 0;
};

}  // namespace mb
