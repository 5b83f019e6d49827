#pragma once

#include <QWidget>

class QPlainTextEdit;
class QToolButton;

namespace mb {

class FormatAssistantSheetState;

// Step 5: an optional pair of examples behind a chevron disclosure; the hint below stays
// visible either way. Main thread only.
class FormatAssistantExampleStep : public QWidget {
    Q_OBJECT
public:
    FormatAssistantExampleStep(FormatAssistantSheetState& state, QWidget* parent = nullptr);
    void sync();
    QToolButton* disclosure() const { return disclosure_; }
    QWidget* content() const { return content_; }
    QPlainTextEdit* spokenEditor() const { return spoken_; }
    QPlainTextEdit* resultEditor() const { return result_; }

private:
    FormatAssistantSheetState& state_;
    QToolButton* disclosure_;
    QWidget* content_;
    QPlainTextEdit* spoken_;
    QPlainTextEdit* result_;
};

}  // namespace mb
