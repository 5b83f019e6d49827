#include "dictation/DetachedTask.h"

#include "platform/log/Logger.h"

#include <exception>

namespace mb {

namespace {

QCoro::Task<void> runDetached(std::function<QCoro::Task<void>(CancellationToken)> body, CancellationToken token,
                              std::shared_ptr<AsyncEvent> ended) {
    try {
        co_await body(token);
    } catch (const CancellationError&) {
    } catch (const std::exception& e) {
        Logger::general().error("A background task ended with an error: {}", pub(QString::fromUtf8(e.what())));
    } catch (...) {
        Logger::general().error("A background task ended with an unknown error");
    }
    ended->set();
}

}  // namespace

DetachedTask startDetachedTask(std::function<QCoro::Task<void>(CancellationToken)> body) {
    DetachedTask handle{CancellationToken(), std::make_shared<AsyncEvent>()};
    runDetached(std::move(body), handle.token, handle.ended);
    return handle;
}

}  // namespace mb
