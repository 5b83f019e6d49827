#pragma once

#include "core/Format.h"
#include "core/OutputFormat.h"
#include "speech/LanguageMismatchDetector.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace mb {

// What the user did with a previewed dictation.
enum class ResultAction { paste, copy, cancel };

// Shows a finished dictation before it goes anywhere (the Talk result panel) and hosts the
// session result window. Main thread only.
class ResultPreviewController : public QObject {
    Q_OBJECT
public:
    struct Outcome {
        ResultAction action = ResultAction::cancel;
        QString text;
        Format format = Format::verbatim;
    };
    // Converts the raw transcript with another format (and target language); may throw.
    using Reprocess = std::function<QCoro::Task<QString>(OutputFormat format, std::optional<QString> targetLanguage)>;
    using Presenter = std::function<QCoro::Task<Outcome>(QString text, QString contextLabel, QString rawText,
                                                         Reprocess reprocess)>;

    explicit ResultPreviewController(QObject* parent = nullptr);

    // Opens the Talk result panel and answers when the user acts. For copy the panel has
    // already put the text on the clipboard. Without a panel the text is pasted as shown.
    QCoro::Task<Outcome> showPreview(QString text, QString contextLabel, QString rawText, Reprocess reprocess);
    // Closes what is shown and answers a waiting result with cancel.
    void dismiss();

    // The mismatch the panel shows; set before showPreview and cleared after it.
    std::optional<LanguageMismatchDetector::DictationMismatch> languageMismatch;
    // The panel; set by the result panel's view.
    Presenter presenter;
    std::function<void()> closePanel;
};

}  // namespace mb
