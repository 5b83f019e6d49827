#include "preview/ResultPreviewController.h"

namespace mb {

ResultPreviewController::ResultPreviewController(QObject* parent) : QObject(parent) {}

QCoro::Task<ResultPreviewController::Outcome> ResultPreviewController::showPreview(QString text, QString contextLabel,
                                                                                    QString rawText, Reprocess reprocess) {
    if (presenter) co_return co_await presenter(std::move(text), std::move(contextLabel), std::move(rawText),
                                                 std::move(reprocess));
    // No panel to show it in: deliver the text as it stands rather than drop it.
    co_return Outcome{ResultAction::paste, std::move(text), Format::verbatim};
}

void ResultPreviewController::dismiss() {
    if (closePanel) closePanel();
}

}  // namespace mb
