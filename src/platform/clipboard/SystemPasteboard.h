#pragma once

#include "platform/clipboard/PasteboardWriting.h"

#include <QClipboard>
#include <QObject>

#include <memory>

#include <functional>

class QMimeData;
class QWindow;

namespace mb {

// The desktop's clipboard (the X11 CLIPBOARD selection through Qt). X11 clipboards hold
// one item in many formats; every format the owner offers is one representation. An image
// this program put there itself is read as PNG, the form other programs receive.
// Writes are checked: the X server refuses a claim of the clipboard stamped older than the
// current owner's, and Qt stamps its claims with the latest time its own connection saw,
// which can predate another program's copy; such a write is repeated with a fresh time.
// Main thread only.
class SystemPasteboard : public QObject, public PasteboardWriting {
    Q_OBJECT
public:
    explicit SystemPasteboard(QObject* parent = nullptr);

    qint64 changeCount() const override { return changeCount_; }
    void replaceWithString(const QString& text) override;
    std::optional<QString> string() const override;
    QList<QStringList> itemTypes() const override;
    std::optional<QByteArray> data(qsizetype item, const QString& type) const override;
    void replaceWithItems(const QList<PasteboardItem>& items) override;
    std::optional<qint64> contentReadCount() const override;
    void offerAsPrimary(const QString& text) override;
    std::optional<PasteboardItem> primaryItem() const override;
    void replacePrimaryWithItem(const PasteboardItem& item) override;

    // Reads of content this pasteboard wrote, and whether the pasteboard itself is reading.
    struct ReadCounter {
        qint64 reads = 0;
        bool ownRead = false;
    };

private:
    // Hands the data to the selection and makes sure this program really owns it.
    void write(const std::function<QMimeData*()>& make, QClipboard::Mode mode);
    bool owns(const QMimeData* data, QClipboard::Mode mode) const;
    QMimeData* newData() const;
    void writeText(const QString& text, QClipboard::Mode mode);

    QClipboard* clipboard_ = nullptr;
    QWindow* stampWindow_ = nullptr;
    qint64 changeCount_ = 0;
    std::shared_ptr<ReadCounter> reads_ = std::make_shared<ReadCounter>();
};

}  // namespace mb
