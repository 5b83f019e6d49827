#pragma once

#include "core/OutputFormat.h"
#include "ui/AccessibleView.h"

#include <QWidget>

class QHBoxLayout;

namespace mb {

class AppSettings;
class ThemeLabel;

// A note that summarising a session into a language other than the one spoken is
// experimental on the on-device model. It shows itself only for a session-notes format
// whose pinned notes language differs from the speech language while no consented
// command-line accelerator is set; otherwise it is hidden. It follows the settings.
// Main thread only.
class SummaryLanguageExperimentalNote : public QWidget, public AccessibleView {
    Q_OBJECT
public:
    SummaryLanguageExperimentalNote(OutputFormat format, AppSettings& settings, bool compact,
                                    QWidget* parent = nullptr);

    void setFormat(const OutputFormat& format);
    const OutputFormat& format() const { return format_; }
    bool compact() const { return compact_; }
    // Whether the note has something to say for the format and the settings.
    bool showsNote() const;

    static bool showsNote(const OutputFormat& format, const AppSettings& settings);
    // The rule itself: a session format pinning a notes language other than the spoken
    // one, with no accelerator that counts.
    static bool isShown(const OutputFormat& format, const QString& spokenLanguage, bool acceleratorActive);
    static QString longText();
    static QString compactText();

    AccessibleFacts accessibleFacts() const override;

private:
    void refresh();

    OutputFormat format_;
    AppSettings& settings_;
    bool compact_;
};

}  // namespace mb
