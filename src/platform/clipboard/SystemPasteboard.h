#pragma once

#include "platform/clipboard/PasteboardWriting.h"

#include <QObject>

#include <functional>

class QClipboard;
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

private:
    // Hands the data to the clipboard and makes sure this program really owns it.
    void write(const std::function<QMimeData*()>& make);
    bool owns(const QMimeData* data) const;

    QClipboard* clipboard_ = nullptr;
    QWindow* stampWindow_ = nullptr;
    qint64 changeCount_ = 0;
};

}  // namespace mb
