#pragma once

#include <QString>

#include <exception>
#include <string>

namespace mb {

// A model file the engine refuses to load from, named with its model.
class ModelIntegrityError : public std::exception {
public:
    // datalessWeights stays for the shape of the error: Linux has no evicted-file flag, so
    // the check never raises it.
    enum class Kind { datalessWeights, unreadableWeights };

    ModelIntegrityError(Kind kind, QString file, QString modelId);

    Kind kind() const { return kind_; }
    const QString& file() const { return file_; }
    const QString& modelId() const { return modelId_; }
    QString errorDescription() const;
    const char* what() const noexcept override { return what_.c_str(); }

private:
    Kind kind_;
    QString file_;
    QString modelId_;
    std::string what_;
};

}  // namespace mb
