/*
 * Builds the error's message once, at construction, so what() can return a pointer that stays
 * valid as long as the error itself.
 */
#include "llm/ModelIntegrityError.h"

namespace mb {

// The message is built from the other three fields, so what_ must stay declared after them:
// members initialise in declaration order.
ModelIntegrityError::ModelIntegrityError(Kind kind, QString file, QString modelId)
    : kind_(kind), file_(std::move(file)), modelId_(std::move(modelId)), what_(errorDescription().toStdString()) {}

QString ModelIntegrityError::errorDescription() const {
    switch (kind_) {
    case Kind::datalessWeights:
        return QStringLiteral("Model ") + modelId_ + QStringLiteral(" has an evicted (iCloud dataless) file: ") + file_ +
               QStringLiteral(". Re-download required.");
    case Kind::unreadableWeights:
        return QStringLiteral("Model ") + modelId_ + QStringLiteral(" has an unreadable file: ") + file_ +
               QStringLiteral(". Re-download required.");
    }
    return {};
}

}  // namespace mb
