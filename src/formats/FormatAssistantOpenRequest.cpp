/*
 * Keeps one process-wide pending flag, on an instance that is never deleted, and signals when its
 * value really changes.
 */
#include "formats/FormatAssistantOpenRequest.h"

namespace mb {

FormatAssistantOpenRequest& FormatAssistantOpenRequest::shared() {
    static FormatAssistantOpenRequest* const instance = new FormatAssistantOpenRequest;
    return *instance;
}

void FormatAssistantOpenRequest::setPending(bool pending) {
    if (pending == pending_) return;
    pending_ = pending;
    Q_EMIT isPendingChanged(pending_);
}

}  // namespace mb
