#include "platform/clipboard/SystemPasteboard.h"

#include "platform/log/Logger.h"
#include "platform/x11/X11Connection.h"

#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QWindow>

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

bool SystemPasteboard::owns(const QMimeData* data) const {
    return clipboard_->mimeData(QClipboard::Clipboard) == data;
}

void SystemPasteboard::write(const std::function<QMimeData*()>& make) {
    QMimeData* data = make();
    clipboard_->setMimeData(data, QClipboard::Clipboard);
    if (owns(data) || QGuiApplication::platformName() != QLatin1String("xcb")) return;

    // Touching a property of one of Qt's windows makes the server send Qt's connection
    // an event with the current time, which Qt's next claim then carries.
    X11Connection* x = X11Connection::shared();
    if (!x) return;
    Logger::general().debug("⌨️ Clipboard: claim refused as older than the owner's — again with a fresh server time");
    if (!stampWindow_) {
        stampWindow_ = new QWindow();
        stampWindow_->create();
    }
    xcb_change_property(x->raw(), XCB_PROP_MODE_REPLACE, xcb_window_t(stampWindow_->winId()),
                        x->atom("_MURMURBRIDGE_SERVER_TIME"), XCB_ATOM_CARDINAL, 32, 0, nullptr);
    x->sync();
    QDeadlineTimer deadline(500);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
        data = make();
        clipboard_->setMimeData(data, QClipboard::Clipboard);
        if (owns(data)) return;
    }
    Logger::general().error("⌨️ Clipboard: the X server did not let this program take the clipboard");
}

void SystemPasteboard::replaceWithString(const QString& text) {
    write([&] {
        auto* mime = new QMimeData;
        mime->setText(text);
        return mime;
    });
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
    write([&] {
        auto* mime = new QMimeData;
        // The clipboard holds one item; later items' formats join it unless already there.
        for (const PasteboardItem& item : items)
            for (const PasteboardRepresentation& r : item)
                if (!mime->hasFormat(r.type)) mime->setData(r.type, r.data);
        return mime;
    });
}

}  // namespace mb
