/*
 * Plays a model hub over local HTTP for tests. A test registers canned answers under exact request
 * targets, directly or through the repository and branch helpers, which build targets and JSON
 * bodies. Each connection is read until its header block is complete, then gets the answer stored
 * for its target, or a 404, in the way its behaviour sets. It all runs on the event loop, so the
 * thread that owns the hub has to keep processing events for requests to be answered.
 */
#include "support/fakes/FakeHub.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace mb::test {

namespace {

// Encodes segment by segment so the slashes stay separators: "org/my model" becomes
// "org/my%20model".
QString encodedSegments(const QString& path) {
    QStringList parts;
    for (const QString& p : path.split(QLatin1Char('/'))) parts << QString::fromLatin1(QUrl::toPercentEncoding(p));
    return parts.join(QLatin1Char('/'));
}

QByteArray reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    // Other codes get a placeholder phrase; the number is what carries the meaning.
    default: return "Status";
    }
}

}  // namespace

FakeHub::FakeHub() {
    // Port 0 lets the system pick a free port, which url() then reads back from the server.
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied each time.
        while (QTcpSocket* s = server_.nextPendingConnection()) {
            s->setParent(this);
            connect(s, &QTcpSocket::readyRead, this, [this, s] { serve(s); });
            connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });
}

FakeHub::~FakeHub() {
    if (setEndpoint_) {
        // A null array stands for a variable that was not set, so it is removed again rather than
        // left empty.
        if (previousEndpoint_.isNull()) qunsetenv("HF_ENDPOINT");
        else qputenv("HF_ENDPOINT", previousEndpoint_);
    }
}

QUrl FakeHub::url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort())); }

void FakeHub::becomeEndpoint() {
    // Only the first call saves the old value; a second one would otherwise save the hub's own
    // address and restore that.
    if (!setEndpoint_) previousEndpoint_ = qEnvironmentVariableIsSet("HF_ENDPOINT") ? qgetenv("HF_ENDPOINT") : QByteArray();
    setEndpoint_ = true;
    qputenv("HF_ENDPOINT", url().toEncoded());
}

// A second answer for the same target replaces the first, so a test can change a reply midway.
void FakeHub::answer(const QString& target, Answer a) { answers_.insert(target, std::move(a)); }

QString FakeHub::treeTarget(const QString& repo, const QString& revision) {
    // Both values go into one arg() call, which fills the markers in a single pass; chained calls
    // could take the "%20" of an encoded name for a marker. The revision is encoded whole, so
    // "refs/pr/1" becomes "refs%2Fpr%2F1".
    return QStringLiteral("/api/models/%1/tree/%2?recursive=true")
        .arg(encodedSegments(repo), QString::fromLatin1(QUrl::toPercentEncoding(revision)));
}

QString FakeHub::revisionTarget(const QString& repo, const QString& revision) {
    return QStringLiteral("/api/models/%1/revision/%2")
        .arg(encodedSegments(repo), QString::fromLatin1(QUrl::toPercentEncoding(revision)));
}

QString FakeHub::fileTarget(const QString& repo, const QString& revision, const QString& path) {
    return QStringLiteral("/%1/resolve/%2/%3")
        .arg(encodedSegments(repo), QString::fromLatin1(QUrl::toPercentEncoding(revision)), encodedSegments(path));
}

QByteArray FakeHub::listingJson(const QMap<QString, RepoFile>& files) {
    QJsonArray entries;
    QStringList folders;
    for (auto it = files.begin(); it != files.end(); ++it) {
        // Everything before the last slash: "a/b/c.bin" gives "a/b", listed once ahead of its
        // first file, and "c.bin" gives an empty folder, which is not listed.
        const QString folder = it.key().section(QLatin1Char('/'), 0, -2);
        if (!folder.isEmpty() && !folders.contains(folder)) {
            folders << folder;
            entries.append(QJsonObject{{"type", "directory"}, {"path", folder}, {"oid", "0"}, {"size", 0}});
        }
        // A listed size of 0 is taken as given; only a negative one means the content's own size.
        const qint64 size = it->listedSize >= 0 ? it->listedSize : it->content.size();
        QJsonObject e{{"type", "file"}, {"path", it.key()}, {"oid", "1234abcd"}, {"size", double(size)}};
        if (it->listedSha256 != QLatin1String("-")) {
            const QString sha = it->listedSha256.isEmpty()
                                    ? QString::fromLatin1(QCryptographicHash::hash(it->content, QCryptographicHash::Sha256).toHex())
                                    : it->listedSha256;
            e.insert("lfs", QJsonObject{{"oid", sha}, {"size", double(size)}, {"pointerSize", 134}});
        }
        entries.append(e);
    }
    return QJsonDocument(entries).toJson(QJsonDocument::Compact);
}

void FakeHub::addRepository(const QString& repo, const QString& revision, const QMap<QString, RepoFile>& files) {
    answer(treeTarget(repo, revision), Answer{200, listingJson(files), {{"Content-Type", "application/json"}}});
    // The body served is always the real content, so a listed size or digest set by the test can
    // disagree with it on purpose.
    for (auto it = files.begin(); it != files.end(); ++it) answer(fileTarget(repo, revision, it.key()), Answer{200, it->content});
}

void FakeHub::addBranch(const QString& repo, const QString& branch, const QString& commit) {
    answer(revisionTarget(repo, branch),
           Answer{200, QJsonDocument(QJsonObject{{"id", repo}, {"sha", commit}}).toJson(QJsonDocument::Compact),
                  {{"Content-Type", "application/json"}}});
}

void FakeHub::serve(QTcpSocket* socket) {
    // One request per connection: read until the header block ends.
    QByteArray request = socket->property("pending").toByteArray() + socket->readAll();
    // Headers may arrive in several pieces; what came so far waits in a property of the socket
    // until the blank line is there.
    if (!request.contains("\r\n\r\n")) {
        socket->setProperty("pending", request);
        return;
    }
    socket->setProperty("pending", QVariant());
    // Stops listening to this socket, so bytes arriving later cannot trigger a second answer.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    const QList<QByteArray> requestLine = request.left(request.indexOf("\r\n")).split(' ');
    const QString target = requestLine.size() > 1 ? QString::fromLatin1(requestLine.at(1)) : QString();
    requests_ << target;
    // Copied before onRequest runs, so a callback that replaces the answer leaves this reply
    // unchanged.
    const Answer a = answers_.value(target, Answer{404, "Entry not found"});
    if (onRequest) onRequest(target);

    QByteArray head = "HTTP/1.1 " + QByteArray::number(a.status) + ' ' + reason(a.status) + "\r\n";
    // The full body length even when less will be sent, which lets the client notice a body that
    // was cut short.
    head += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\n";
    for (const auto& h : a.headers) head += h.first + ": " + h.second + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    switch (a.behaviour) {
    case Behaviour::normal:
        socket->write(a.body);
        // Closes only after the bytes already queued have been written.
        socket->disconnectFromHost();
        break;
    case Behaviour::stall:
        socket->write(a.body.left(a.cutAt));
        // The connection stays open from here, leaving the client to wait or give up.
        socket->flush();
        break;
    case Behaviour::drop:
        socket->write(a.body.left(a.cutAt));
        socket->flush();
        socket->disconnectFromHost();
        break;
    case Behaviour::slow: {
        // As a child of the socket the timer goes away with it, also when the client hangs up
        // first.
        auto* timer = new QTimer(socket);
        auto sent = std::make_shared<qsizetype>(0);
        // The body is captured by value because `a` ends with this call. A piece is at least 1
        // byte, or a `cutAt` of 0 would never finish. With 10 bytes and a `cutAt` of 4, the ticks
        // send 4, 4 and 2 bytes, and the third closes the connection as 12 is past 10.
        connect(timer, &QTimer::timeout, socket, [socket, timer, sent, body = a.body, piece = std::max<qsizetype>(1, a.cutAt)] {
            socket->write(body.mid(*sent, piece));
            *sent += piece;
            if (*sent >= body.size()) {
                timer->stop();
                socket->disconnectFromHost();
            }
        });
        timer->start(a.intervalMs);
        break;
    }
    }
}

}  // namespace mb::test
