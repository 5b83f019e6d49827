#pragma once

#include <QCoreApplication>
#include <QString>

namespace mb {

// The application status every surface shows. A tagged value with no equality:
// callers compare cases (and, where needed, the text).
class AppStatus {
public:
    enum class Case { launching, error, ready, recording, processing };

    static AppStatus launching(QString text = {}) { return AppStatus(Case::launching, std::move(text)); }
    static AppStatus error(QString message) { return AppStatus(Case::error, std::move(message)); }
    static AppStatus ready() { return AppStatus(Case::ready, {}); }
    static AppStatus recording() { return AppStatus(Case::recording, {}); }
    static AppStatus processing() { return AppStatus(Case::processing, {}); }

    Case kind() const { return case_; }
    bool is(Case c) const { return case_ == c; }
    // The launching text or the error message; empty for the other cases.
    const QString& text() const { return text_; }

    // What the menu bar shows. A launching text is shown as it was set.
    QString displayText() const {
        switch (case_) {
        case Case::launching:
            return text_.isEmpty() ? QCoreApplication::translate("AppStatus", "Starting...") : text_;
        case Case::error: return QCoreApplication::translate("AppStatus", "Error");
        case Case::ready: return QCoreApplication::translate("AppStatus", "Ready");
        case Case::recording: return QCoreApplication::translate("AppStatus", "Recording...");
        case Case::processing: return QCoreApplication::translate("AppStatus", "Processing audio...");
        }
        return {};
    }

private:
    AppStatus(Case c, QString text) : case_(c), text_(std::move(text)) {}
    Case case_;
    QString text_;
};

// The case name, with the text in parentheses for launching and error: how logs show a status.
inline QString statusLogText(const AppStatus& s) {
    switch (s.kind()) {
    case AppStatus::Case::launching: return QStringLiteral("launching(%1)").arg(s.text());
    case AppStatus::Case::error: return QStringLiteral("error(%1)").arg(s.text());
    case AppStatus::Case::ready: return QStringLiteral("ready");
    case AppStatus::Case::recording: return QStringLiteral("recording");
    case AppStatus::Case::processing: return QStringLiteral("processing");
    }
    return {};
}

// Launch progress steps, in this order.
enum class LaunchPhase { downloading, compilingSpeech, loadingLLM, ready };

}  // namespace mb
