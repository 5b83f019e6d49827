#pragma once

#include "speech/LanguageMismatchDetector.h"

#include <QObject>

#include <optional>

namespace mb {

// Shows the Talk result panel and the session result window. Made empty together with
// the recording controller; the panels themselves are the preview side's.
// Main thread only.
class ResultPreviewController : public QObject {
    Q_OBJECT
public:
    explicit ResultPreviewController(QObject* parent = nullptr) : QObject(parent) {}

    // The language warning the panel shows; set before a preview, cleared after it.
    std::optional<LanguageMismatchDetector::DictationMismatch> languageMismatch;
};

}  // namespace mb
