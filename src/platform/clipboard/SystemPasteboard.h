#pragma once

#include "platform/clipboard/PasteboardWriting.h"

#include <QObject>

class QClipboard;

namespace mb {

// The desktop's clipboard (the X11 CLIPBOARD selection through Qt). X11 clipboards hold
// one item in many formats; every format the owner offers is one representation. An image
// this program put there itself is read as PNG, the form other programs receive.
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
    QClipboard* clipboard_ = nullptr;
    qint64 changeCount_ = 0;
};

}  // namespace mb
