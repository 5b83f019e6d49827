/*
 * Makes each error through one factory per kind, which fills only the payload that kind uses, and
 * renders its text once, at construction.
 */
#include "llm/accelerators/LocalCLIProcessError.h"

namespace mb {

// what_ is built by textForm(), which reads the other three members, so it must stay declared
// after them.
LocalCLIProcessError::LocalCLIProcessError(Kind kind, QString description, qint64 bytes)
    : kind_(kind), description_(std::move(description)), bytes_(bytes), what_(textForm().toStdString()) {}

LocalCLIProcessError LocalCLIProcessError::launchFailed(QString description) {
    return LocalCLIProcessError(Kind::launchFailed, std::move(description), 0);
}

LocalCLIProcessError LocalCLIProcessError::outputTooLarge(qint64 bytes) {
    return LocalCLIProcessError(Kind::outputTooLarge, {}, bytes);
}

QString LocalCLIProcessError::textForm() const {
    switch (kind_) {
    case Kind::launchFailed: return QStringLiteral("launchFailed(%1)").arg(description_);
    case Kind::outputTooLarge: return QStringLiteral("outputTooLarge(bytes: %1)").arg(bytes_);
    }
    return {};
}

}  // namespace mb
