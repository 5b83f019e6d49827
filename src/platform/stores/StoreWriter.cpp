#include "platform/stores/StoreWriter.h"

#include "platform/signals/ThreadSignalStack.h"

#include <exception>

namespace mb {

StoreWriter::StoreWriter(QObject* parent) : QObject(parent) {
    // One thread: a later write never overtakes an earlier one.
    pool_.setMaxThreadCount(1);
}

StoreWriter::~StoreWriter() { pool_.waitForDone(); }

QFuture<StoreWriter::Outcome> StoreWriter::write(QString path, std::function<QByteArray()> encode, WriteFile writeFile,
                                                 std::function<void(const Outcome&)> done) {
    auto job = [path = std::move(path), encode = std::move(encode), writeFile = std::move(writeFile)] {
        const QByteArray bytes = encode();
        return writeFile(path, bytes);
    };
    return write(std::move(job), std::move(done));
}

QFuture<StoreWriter::Outcome> StoreWriter::write(std::function<Outcome()> job, std::function<void(const Outcome&)> done) {
    auto work = [job = std::move(job)]() -> Outcome {
        try {
            return job();
        } catch (const std::exception& e) {
            return QString::fromLocal8Bit(e.what());
        } catch (...) {
            return QStringLiteral("the write failed");
        }
    };
    return enqueue(std::move(work), std::move(done));
}

void StoreWriter::run(std::function<void()> job, std::function<void()> done) {
    auto work = [job = std::move(job)]() -> Outcome {
        job();
        return std::nullopt;
    };
    enqueue(std::move(work), [done = std::move(done)](const Outcome&) {
        if (done) done();
    });
}

QFuture<StoreWriter::Outcome> StoreWriter::enqueue(std::function<Outcome()> work,
                                                   std::function<void(const Outcome&)> done) {
    auto pending = std::make_shared<Pending>();
    pending->done = std::move(done);
    pending->promise.start();
    QFuture<Outcome> future = pending->promise.future();
    queue_.push_back(pending);
    pool_.start([this, pending, work = std::move(work)] {
        ensureThreadSignalStack();
        Outcome outcome = work();
        {
            const std::lock_guard lock(mutex_);
            pending->outcome = std::move(outcome);
            pending->finished = true;
        }
        // Dropped with the writer, whose going waited for this job.
        QMetaObject::invokeMethod(this, [this] { handBack(); }, Qt::QueuedConnection);
    });
    return future;
}

void StoreWriter::waitForWrites() {
    // A done handler may ask for one more write; that one is waited for too.
    do {
        pool_.waitForDone();
        handBack();
    } while (!queue_.empty() && !handingBack_);
}

void StoreWriter::handBack() {
    // A done handler that asks for a write comes back here; the loop below carries on.
    if (handingBack_) return;
    handingBack_ = true;
    while (!queue_.empty()) {
        const std::shared_ptr<Pending> front = queue_.front();
        Outcome outcome;
        {
            const std::lock_guard lock(mutex_);
            if (!front->finished) break;
            outcome = front->outcome;
        }
        queue_.pop_front();
        if (front->done) front->done(outcome);
        front->promise.addResult(outcome);
        front->promise.finish();
    }
    handingBack_ = false;
}

}  // namespace mb
