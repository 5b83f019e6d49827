#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>

#include <functional>

namespace mb::test {

// A model hub on 127.0.0.1 that speaks just enough HTTP/1.1 for the hub client: canned
// answers per request target, plus answers that stall or break off mid-way.
// Main thread only.
class FakeHub : public QObject {
    Q_OBJECT
public:
    enum class Behaviour {
        normal,        // status, headers and the whole body, then close
        stall,         // headers and the first `cutAt` body bytes, then silence
        drop,          // headers (with the full length) and `cutAt` body bytes, then close
        slow,          // the whole body in pieces of `cutAt` bytes, one every `intervalMs`
    };
    struct Answer {
        Answer(int s = 200, QByteArray b = {}, QList<QPair<QByteArray, QByteArray>> h = {},
               Behaviour how = Behaviour::normal, qsizetype cut = 0, int interval = 0)
            : status(s), body(std::move(b)), headers(std::move(h)), behaviour(how), cutAt(cut), intervalMs(interval) {}
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        Behaviour behaviour = Behaviour::normal;
        qsizetype cutAt = 0;
        int intervalMs = 0;
    };
    struct RepoFile {
        RepoFile(QByteArray c = {}, qint64 size = -1, QString sha = {})
            : content(std::move(c)), listedSize(size), listedSha256(std::move(sha)) {}
        QByteArray content;
        qint64 listedSize = -1;   // -1: the real size
        QString listedSha256;     // empty: the real digest; "-" lists none
    };

    FakeHub();
    ~FakeHub() override;

    QUrl url() const;
    // Points HF_ENDPOINT at this hub while it lives.
    void becomeEndpoint();

    // An answer for a request target (path and query, as sent).
    void answer(const QString& target, Answer a);
    // A repository at a revision: its listing and every file's resolve answer.
    void addRepository(const QString& repo, const QString& revision, const QMap<QString, RepoFile>& files);
    // A branch (or tag) of a repository that names the commit.
    void addBranch(const QString& repo, const QString& branch, const QString& commit);
    // The listing entry objects, for listings a test writes by hand.
    static QByteArray listingJson(const QMap<QString, RepoFile>& files);
    static QString treeTarget(const QString& repo, const QString& revision);
    static QString revisionTarget(const QString& repo, const QString& revision);
    static QString fileTarget(const QString& repo, const QString& revision, const QString& path);

    // Every request target received, in order.
    const QStringList& requests() const { return requests_; }
    int count(const QString& target) const { return requests_.count(target); }
    // Called with each request target once its answer is chosen (changes apply to later requests).
    std::function<void(const QString&)> onRequest;

private:
    void serve(QTcpSocket* socket);

    QTcpServer server_;
    QHash<QString, Answer> answers_;
    QStringList requests_;
    QByteArray previousEndpoint_;
    bool setEndpoint_ = false;
};

}  // namespace mb::test
