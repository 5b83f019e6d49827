#pragma once

#include <QString>

namespace mb {

// The prompt the assistant offers: the composed template, or a refinement and the engine
// that wrote it.
struct FormatAssistantPromptResult {
    enum class Kind { templatePrompt, refined };

    static FormatAssistantPromptResult makeTemplate(QString text) { return {Kind::templatePrompt, std::move(text), {}}; }
    static FormatAssistantPromptResult refined(QString text, QString engineName) {
        return {Kind::refined, std::move(text), std::move(engineName)};
    }

    Kind kind = Kind::templatePrompt;
    QString prompt;      // the text of either case
    QString engineName;  // refined only

    bool isRefined() const { return kind == Kind::refined; }
    friend bool operator==(const FormatAssistantPromptResult&, const FormatAssistantPromptResult&) = default;
};

}  // namespace mb
