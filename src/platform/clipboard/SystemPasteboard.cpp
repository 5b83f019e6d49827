/*
 * Reads and writes the clipboard and the primary selection through QClipboard, and checks after
 * each write that the selection was really taken. Content goes out as CountedMimeData, which
 * shares a ReadCounter with the pasteboard. The pasteboard's own looks at that content take the
 * same route as anyone else's, so the methods that touch it set an OwnRead mark first. All writers
 * end in write(), while the change count moves only through QClipboard's changed signal.
 */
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

// Content this program put on a selection. Every read answered from it, be it another
// program's selection request or a widget of ours pasting, passes through here.
class CountedMimeData : public QMimeData {
public:
    explicit CountedMimeData(std::shared_ptr<SystemPasteboard::ReadCounter> counter) : counter_(std::move(counter)) {}

protected:
    QVariant retrieveData(const QString& type, QMetaType preferred) const override {
        // This counts requests, not programs: a reader that asks for two types moves the number by
        // at least two.
        if (!counter_->ownRead) ++counter_->reads;
        return QMimeData::retrieveData(type, preferred);
    }

private:
    // Shared, because the clipboard may still hold this object after the pasteboard is gone.
    std::shared_ptr<SystemPasteboard::ReadCounter> counter_;
};

// Marks the pasteboard's own reads while it looks at the clipboard.
class OwnRead {
public:
    // The former value is kept so that marks can nest: a string() call made while write()
    // processes events must not clear the mark write() set.
    explicit OwnRead(SystemPasteboard::ReadCounter& c) : counter_(c), before_(c.ownRead) { counter_.ownRead = true; }
    ~OwnRead() { counter_.ownRead = before_; }

private:
    SystemPasteboard::ReadCounter& counter_;
    bool before_;
};
}  // namespace

SystemPasteboard::SystemPasteboard(QObject* parent) : QObject(parent), clipboard_(QGuiApplication::clipboard()) {
    // Changes of the primary selection do not move the count.
    connect(clipboard_, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard) ++changeCount_;
    });
}

// For a selection this program holds, Qt hands back the very object that was set, so comparing
// pointers shows whether the claim succeeded.
bool SystemPasteboard::owns(const QMimeData* data, QClipboard::Mode mode) const {
    return clipboard_->mimeData(mode) == data;
}

QMimeData* SystemPasteboard::newData() const { return new CountedMimeData(reads_); }

std::optional<qint64> SystemPasteboard::contentReadCount() const { return reads_->reads; }

// QClipboard takes ownership of the object it is given, so a further attempt needs a new one. That
// is why the caller passes a function that makes the data and not the data itself.
void SystemPasteboard::write(const std::function<QMimeData*()>& make, QClipboard::Mode mode) {
    OwnRead own(*reads_);
    QMimeData* data = make();
    clipboard_->setMimeData(data, mode);
    if (owns(data, mode) || QGuiApplication::platformName() != QLatin1String("xcb")) return;

    // Touching a property of one of Qt's windows makes the server send Qt's connection
    // an event with the current time, which Qt's next claim then carries.
    X11Connection* x = X11Connection::shared();
    if (!x) return;
    Logger::general().debug("⌨️ Clipboard: claim refused as older than the owner's — again with a fresh server time");
    // The window is never shown; create() gives it the native id needed below. It is made at the
    // first refused claim and used again for later ones.
    if (!stampWindow_) {
        stampWindow_ = new QWindow();
        stampWindow_->create();
    }
    // The property is written with no content, since the event it causes matters and not its
    // value.
    xcb_change_property(x->raw(), XCB_PROP_MODE_REPLACE, xcb_window_t(stampWindow_->winId()),
                        x->atom("_MURMURBRIDGE_SERVER_TIME"), XCB_ATOM_CARDINAL, 32, 0, nullptr);
    x->sync();
    QDeadlineTimer deadline(500);
    // Each pass lets Qt take in the new time and then claims again, for half a second at most.
    // User input is held back, but other events are delivered, so other code of the program can
    // run in the middle of a write.
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
        data = make();
        clipboard_->setMimeData(data, mode);
        if (owns(data, mode)) return;
    }
    Logger::general().error("⌨️ Clipboard: the X server did not let this program take the clipboard");
}

void SystemPasteboard::writeText(const QString& text, QClipboard::Mode mode) {
    write(
        [&] {
            QMimeData* mime = newData();
            mime->setText(text);
            return mime;
        },
        mode);
}

void SystemPasteboard::replaceWithString(const QString& text) { writeText(text, QClipboard::Clipboard); }

void SystemPasteboard::offerAsPrimary(const QString& text) {
    if (clipboard_->supportsSelection()) writeText(text, QClipboard::Selection);
}

std::optional<PasteboardItem> SystemPasteboard::primaryItem() const {
    if (!clipboard_->supportsSelection()) return std::nullopt;
    OwnRead own(*reads_);
    const QMimeData* mime = clipboard_->mimeData(QClipboard::Selection);
    if (!mime) return std::nullopt;
    PasteboardItem item;
    for (const QString& type : mime->formats()) {
        if (type == qtImageType) continue;
        const QByteArray bytes = mime->data(type);
        // Types without bytes are left out, and an item with none left counts as an empty
        // selection.
        if (!bytes.isEmpty()) item.append({type, bytes});
    }
    if (item.isEmpty()) return std::nullopt;
    return item;
}

void SystemPasteboard::replacePrimaryWithItem(const PasteboardItem& item) {
    if (!clipboard_->supportsSelection()) return;
    write(
        [&] {
            QMimeData* mime = newData();
            for (const PasteboardRepresentation& r : item)
                if (!mime->hasFormat(r.type)) mime->setData(r.type, r.data);
            return mime;
        },
        QClipboard::Selection);
}

std::optional<QString> SystemPasteboard::string() const {
    OwnRead own(*reads_);
    const QMimeData* mime = clipboard_->mimeData(QClipboard::Clipboard);
    if (!mime || !mime->hasText()) return std::nullopt;
    return mime->text();
}

QList<QStringList> SystemPasteboard::itemTypes() const {
    OwnRead own(*reads_);
    const QMimeData* mime = clipboard_->mimeData(QClipboard::Clipboard);
    if (!mime) return {};
    QStringList types;
    for (const QString& f : mime->formats()) {
        // Qt's own image type is listed as PNG, which data() can produce. If image/png is offered
        // as well, the check below keeps it from being listed twice.
        const QString t = f == qtImageType ? pngType : f;
        if (!types.contains(t)) types << t;
    }
    if (types.isEmpty()) return {};
    return {types};
}

std::optional<QByteArray> SystemPasteboard::data(qsizetype item, const QString& type) const {
    OwnRead own(*reads_);
    const QMimeData* mime = clipboard_->mimeData(QClipboard::Clipboard);
    if (!mime || item != 0) return std::nullopt;
    QByteArray bytes = mime->data(type);
    // The image is encoded only when PNG was asked for and there are no ready PNG bytes. If
    // encoding fails, the bytes stay empty and the caller gets nothing.
    if (bytes.isEmpty() && type == pngType && mime->hasImage()) {
        const QImage image = qvariant_cast<QImage>(mime->imageData());
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }
    if (bytes.isEmpty()) return std::nullopt;
    return bytes;
}

// For a first item with text/plain "a" and a second with text/plain "b" and text/html "c", the
// clipboard gets "a" and "c".
void SystemPasteboard::replaceWithItems(const QList<PasteboardItem>& items) {
    write(
        [&] {
            QMimeData* mime = newData();
            // The clipboard holds one item; later items' formats join it unless already there.
            for (const PasteboardItem& item : items)
                for (const PasteboardRepresentation& r : item)
                    if (!mime->hasFormat(r.type)) mime->setData(r.type, r.data);
            return mime;
        },
        QClipboard::Clipboard);
}

}  // namespace mb
