#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace mb {

// The language model as the surfaces show it: whether it is unavailable or loading, its
// progress, and which cloud or command-line engine serves. Each value notifies when it
// changes; the availability and loading writes are also logged, every time.
// Main thread only.
class LanguageModelStatus : public QObject {
    Q_OBJECT
public:
    bool llmUnavailable() const { return llmUnavailable_; }
    void setLlmUnavailable(bool unavailable);
    const QString& llmUnavailableReason() const { return llmUnavailableReason_; }
    void setLlmUnavailableReason(const QString& reason);
    bool llmLoading() const { return llmLoading_; }
    void setLlmLoading(bool loading);
    // A fraction from 0 to 1.
    const std::optional<double>& llmProgress() const { return llmProgress_; }
    void setLlmProgress(std::optional<double> progress);
    const std::optional<QString>& llmProgressDetail() const { return llmProgressDetail_; }
    void setLlmProgressDetail(std::optional<QString> detail);

    bool isAPIMode() const { return isAPIMode_; }
    void setIsAPIMode(bool apiMode);
    const std::optional<QString>& llmCloudProviderName() const { return llmCloudProviderName_; }
    void setLlmCloudProviderName(std::optional<QString> name);
    const std::optional<QString>& acceleratorProviderLabel() const { return acceleratorProviderLabel_; }
    void setAcceleratorProviderLabel(std::optional<QString> label);
    bool acceleratorEngineActive() const { return acceleratorEngineActive_; }
    void setAcceleratorEngineActive(bool active);

Q_SIGNALS:
    void llmUnavailableChanged();
    void llmUnavailableReasonChanged();
    void llmLoadingChanged();
    void llmProgressChanged();
    void llmProgressDetailChanged();
    void isAPIModeChanged();
    void llmCloudProviderNameChanged();
    void acceleratorProviderLabelChanged();
    void acceleratorEngineActiveChanged();

private:
    bool llmUnavailable_ = false;
    QString llmUnavailableReason_;
    bool llmLoading_ = false;
    std::optional<double> llmProgress_;
    std::optional<QString> llmProgressDetail_;
    bool isAPIMode_ = false;
    std::optional<QString> llmCloudProviderName_;
    std::optional<QString> acceleratorProviderLabel_;
    bool acceleratorEngineActive_ = false;
};

}  // namespace mb
