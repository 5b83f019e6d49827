#include "runtimes/hub/HubError.h"

#include <QCoreApplication>

namespace mb {

HubError::HubError(Kind kind, QString detail, int httpStatus)
    : kind_(kind), detail_(std::move(detail)), httpStatus_(httpStatus), what_(logText().toStdString()) {}

QString HubError::userText() const {
    const auto tr = [](const char* s) { return QCoreApplication::translate("HubError", s); };
    switch (kind_) {
    case Kind::network: return tr("The download failed because of a network error: %1").arg(detail_);
    case Kind::notFound: return tr("The model server does not have the requested model files.");
    case Kind::httpStatus: return tr("The model server refused the download (error %1).").arg(httpStatus_);
    case Kind::stalled: return tr("The download stopped receiving data. Please check your connection and try again.");
    case Kind::invalidListing: return tr("The model server sent a file list that could not be read.");
    case Kind::unsafePath: return tr("The model server listed a file with an unsafe name; the download was refused.");
    case Kind::missingFile: return tr("The model server does not offer the file %1.").arg(detail_);
    case Kind::sizeMismatch: return tr("A downloaded model file is incomplete. Please try again.");
    case Kind::digestMismatch: return tr("A downloaded model file is damaged (its checksum does not match). Please try again.");
    case Kind::fileSystem: return tr("The model file could not be saved: %1").arg(detail_);
    }
    return {};
}

QString HubError::logText() const {
    static const char* const names[] = {"network", "notFound", "httpStatus", "stalled", "invalidListing",
                                        "unsafePath", "missingFile", "sizeMismatch", "digestMismatch", "fileSystem"};
    QString text = QStringLiteral("HubError.%1").arg(QLatin1String(names[int(kind_)]));
    if (httpStatus_) text += QStringLiteral(" (HTTP %1)").arg(httpStatus_);
    if (!detail_.isEmpty()) text += QStringLiteral(": ") + detail_;
    return text;
}

}  // namespace mb
