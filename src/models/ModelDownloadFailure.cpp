#include "models/ModelDownloadFailure.h"

#include <QCoreApplication>
#include <QLocale>

namespace mb {

QString oneFractionDigit(double value) { return QLocale().toString(value, 'f', 1); }

QString ModelDownloadFailure::message() const {
    const auto tr = [](const char* s) { return QCoreApplication::translate("mb::ModelManager", s); };
    switch (kind_) {
    case Kind::insufficientDiskSpace:
        return tr("Error: Insufficient disk space (%1 GB required)").arg(oneFractionDigit(requiredGB_));
    case Kind::noInternet: return tr("Error: No internet connection. Connect to the internet and try again.");
    case Kind::network: return tr("A network error occurred. Check your connection and try again.");
    case Kind::failed: return tr("Download failed. Please try again.");
    }
    return {};
}

}  // namespace mb
