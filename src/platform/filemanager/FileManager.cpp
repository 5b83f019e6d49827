/*
 * Both helpers turn a local path into a file URL and let the desktop act on it: one asks the file
 * manager over the session bus and waits for its answer, the other leaves the choice of program to
 * Qt's opener.
 */
#include "platform/filemanager/FileManager.h"

#include "platform/log/Logger.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QUrl>

namespace mb::FileManager {

bool showItem(const QString& path) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes an array of URIs and then a startup id, so both arguments must be sent for
    // the signature to match.
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // A short wait: without a file manager on the bus the call fails at once.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        Logger::general().info("The file manager cannot show items: {}", pub(reply.errorName()));
        return false;
    }
    return true;
}

bool openFolder(const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

}  // namespace mb::FileManager
