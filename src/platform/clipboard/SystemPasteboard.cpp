#include "platform/clipboard/SystemPasteboard.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

namespace mb {

namespace {
const QString qtImageType = QStringLiteral("application/x-qt-image");
const QString pngType = QStringLiteral("image/png");
}  // namespace

SystemPasteboard::SystemPasteboard(QObject* parent) : QObject(parent), clipboard_(QGuiApplication::clipboard()) {
    connect(clipboard_, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard) ++changeCount_;
    });
}

void SystemPasteboard::replaceWithString(const QString& text) {
    auto* mime = new QMimeData;
    mime->setText(text);
    clipboard_->setMimeData(mime, QClipboard::Clipboard);
}

std::optional<QString> SystemPasteboard::string() const {
    const QMimeData* mime = clipboard_->mimeData(QClipboard::Clipboard);
    if (!mime || !mime->hasText()) return std::nullopt;
    return mime->text();
}

QList<QStringList> SystemPasteboard::itemTypes() const {
    const QMimeData* mime = clipboard_->mimeData(QClipboard::Clipboard);
    if (!mime) return {};
    QStringList types;
    for (const QString& f : mime->formats()) {
        const QString t = f == qtImageType ? pngType : f;
        if (!types.contains(t)) types << t;
    }
    if (types.isEmpty()) return {};
    return {types};
}

std::optional<QByteArray> SystemPasteboard::data(qsizetype item, const QString& type) const {
    const QMimeData* mime = clipboard_->mimeData(QClipboard::Clipboard);
    if (!mime || item != 0) return std::nullopt;
    QByteArray bytes = mime->data(type);
    if (bytes.isEmpty() && type == pngType && mime->hasImage()) {
        const QImage image = qvariant_cast<QImage>(mime->imageData());
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }
    if (bytes.isEmpty()) return std::nullopt;
    return bytes;
}

void SystemPasteboard::replaceWithItems(const QList<PasteboardItem>& items) {
    auto* mime = new QMimeData;
    // The clipboard holds one item; later items' formats join it unless already there.
    for (const PasteboardItem& item : items)
        for (const PasteboardRepresentation& r : item)
            if (!mime->hasFormat(r.type)) mime->setData(r.type, r.data);
    clipboard_->setMimeData(mime, QClipboard::Clipboard);
}

}  // namespace mb
