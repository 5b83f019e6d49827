#include "speech/APIError.h"

#include <QCoreApplication>

namespace mb {

APIError::APIError(Kind kind, QString message)
    : kind_(kind), message_(std::move(message)), what_(errorDescription().toStdString()) {}

QString APIError::errorDescription() const {
    if (kind_ == Kind::networkError) return QCoreApplication::translate("APIError", "Network error: %1").arg(message_);
    return QCoreApplication::translate("APIError", "Failed to parse API response: %1").arg(message_);
}

}  // namespace mb
