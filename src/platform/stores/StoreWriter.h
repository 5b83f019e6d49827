#pragma once

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QThreadPool>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace mb {

// Writes one store's file away from the thread that owns the store, so that encoding and
// syncing a large file never holds up the event loop: one write after another, in the order
// they were asked for, and each outcome handed back on the owner's thread in that order.
// Going away waits for every write asked for (their outcomes are then dropped).
// The store's load runs on the same thread, so no write can overtake it.
// Owner's thread only; the writes run on one thread of the writer's own.
class StoreWriter : public QObject {
    Q_OBJECT
public:
    // Nothing on success, else the failure's text.
    using Outcome = std::optional<QString>;
    using WriteFile = std::function<Outcome(const QString& path, const QByteArray& bytes)>;

    explicit StoreWriter(QObject* parent = nullptr);
    ~StoreWriter() override;

    // Queues the write of the bytes encode builds (on the writer's thread) through
    // writeFile. Once this write and every earlier one have landed, done runs here with the
    // outcome, and then the future finishes with it. An exception out of encode or
    // writeFile is a failed write with its text.
    QFuture<Outcome> write(QString path, std::function<QByteArray()> encode, WriteFile writeFile,
                           std::function<void(const Outcome&)> done = {});
    // The same with a job that encodes and writes the file itself (a large file, written as
    // it is encoded).
    QFuture<Outcome> write(std::function<Outcome()> job, std::function<void(const Outcome&)> done = {});

    // Runs the job there in its turn (the store's load, before any write); done runs here
    // once it and everything asked for before it have been handed back.
    void run(std::function<void()> job, std::function<void()> done);

    // Blocks until every queued write has landed, then hands their outcomes back here.
    void waitForWrites();
    // Writes asked for whose outcome has not been handed back yet.
    int pendingWrites() const { return int(queue_.size()); }

private:
    struct Pending {
        std::function<void(const Outcome&)> done;
        QPromise<Outcome> promise;
        bool finished = false;  // guarded by mutex_
        Outcome outcome;        // guarded by mutex_
    };
    QFuture<Outcome> enqueue(std::function<Outcome()> work, std::function<void(const Outcome&)> done);
    void handBack();

    std::deque<std::shared_ptr<Pending>> queue_;
    std::mutex mutex_;
    QThreadPool pool_;
    bool handingBack_ = false;
};

}  // namespace mb
