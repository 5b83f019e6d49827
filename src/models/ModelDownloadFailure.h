#pragma once

#include <QString>

namespace mb {

// Why a model download failed or was refused, with its user text.
class ModelDownloadFailure {
public:
    enum class Kind { insufficientDiskSpace, noInternet, network, failed };

    // `failed`, for containers that need a default.
    ModelDownloadFailure() : ModelDownloadFailure(Kind::failed, 0) {}

    static ModelDownloadFailure insufficientDiskSpace(double requiredGB) { return {Kind::insufficientDiskSpace, requiredGB}; }
    static ModelDownloadFailure noInternet() { return {Kind::noInternet, 0}; }
    static ModelDownloadFailure network() { return {Kind::network, 0}; }
    static ModelDownloadFailure failed() { return {Kind::failed, 0}; }

    Kind kind() const { return kind_; }
    // The model's size in GB; only insufficientDiskSpace carries one.
    double requiredGB() const { return requiredGB_; }

    // Same case and, for insufficientDiskSpace, the same size.
    bool operator==(const ModelDownloadFailure& other) const {
        return kind_ == other.kind_ && (kind_ != Kind::insufficientDiskSpace || requiredGB_ == other.requiredGB_);
    }

    QString message() const;

private:
    ModelDownloadFailure(Kind kind, double requiredGB) : kind_(kind), requiredGB_(requiredGB) {}

    Kind kind_;
    double requiredGB_;
};

// A size to the nearest tenth with exactly one digit after the separator, in the user's
// current locale at the time of the call (5.57 gives "5.6", a comma locale "5,6").
QString oneFractionDigit(double value);

}  // namespace mb
