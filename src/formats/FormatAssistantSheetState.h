#pragma once

#include "formats/FormatAssistantAnswers.h"
#include "formats/FormatAssistantGenerator.h"
#include "formats/FormatAssistantPromptResult.h"
#include "core/OutputFormat.h"
#include "platform/async/AsyncClock.h"
#include "platform/async/CancellationToken.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace mb {

class FormatLibrary;

// What the format assistant sheet holds while it is shown: the step, the answers, the
// generated prompt with its refinement in flight, the hand-edited prompt, the name and
// icon, and the test run. The sheet's views read it and write through its setters; every
// change is announced by changed().
// Main thread only.
class FormatAssistantSheetState : public QObject {
    Q_OBJECT
public:
    using EnginePtr = std::shared_ptr<LLMEngineProtocol>;
    using EngineProvider = std::function<EnginePtr()>;

    static constexpr int stepCount = 6;
    static constexpr std::chrono::milliseconds refinementPause{400};

    // tryOutEngineProvider may be empty: no test run is possible then.
    FormatAssistantSheetState(FormatLibrary& library, FormatAssistantGenerator generator,
                              EngineProvider tryOutEngineProvider, std::function<void(const OutputFormat&)> onSaved,
                              std::function<void()> onCancel, QObject* parent = nullptr);
    ~FormatAssistantSheetState() override;

    // Replaceable for tests.
    AsyncClock clock = AsyncClock::continuous();
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    std::function<QString()> newID;

    int step() const { return step_; }
    QString stepTitle() const;
    const FormatAssistantAnswers& answers() const { return answers_; }
    const FormatAssistantPromptResult& result() const { return result_; }
    bool isRefining() const { return isRefining_; }
    bool isEditingPrompt() const { return isEditingPrompt_; }
    const QString& editedPrompt() const { return editedPrompt_; }
    bool exampleExpanded() const { return exampleExpanded_; }
    const QString& nameDraft() const { return nameDraft_; }
    const QString& symbolDraft() const { return symbolDraft_; }
    bool nameTouched() const { return nameTouched_; }
    const QString& tryOutput() const { return tryOutput_; }
    bool isTrying() const { return isTrying_; }
    // The edited prompt while Customize is on, else the generated one.
    QString currentPrompt() const;
    bool canSave() const;
    bool canTry() const;

    // The sample dictation of the test run.
    static QString tryOutSample();
    static QString symbolFor(FormatPurpose purpose);

    // The step views' writes; a change of the answers refreshes the prompt.
    void setAnswers(const FormatAssistantAnswers& answers);
    void setExampleExpanded(bool expanded);
    void setNameDraft(const QString& name);
    void setSymbolDraft(const QString& symbol);
    void setEditedPrompt(const QString& prompt);
    // Customize: switching on copies the generated prompt into the editor.
    void setEditingPrompt(bool on);

    // Runs when the sheet is shown and on every change of the answers.
    void refreshPrompt();
    void suggestNameAndSymbol();
    void goBack();
    void goNext();
    void runTryOut();
    void cancelTryOut();
    void cancelRefinement();
    void saveFormat();
    void cancelAssistant();
    // The sheet went away: both tasks end.
    void cancelTasks();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> refine(FormatAssistantAnswers snapshot, FormatAssistantGenerator generator,
                             CancellationToken token, quint64 generation);
    QCoro::Task<void> tryOut(EnginePtr engine, QString prompt, CancellationToken token, quint64 generation);

    FormatLibrary& library_;
    FormatAssistantGenerator generator_;
    EngineProvider tryOutEngineProvider_;
    std::function<void(const OutputFormat&)> onSaved_;
    std::function<void()> onCancel_;

    int step_ = 1;
    FormatAssistantAnswers answers_;
    FormatAssistantPromptResult result_;
    bool isRefining_ = false;
    std::optional<CancellationToken> refineTask_;
    quint64 refineGeneration_ = 0;
    bool isEditingPrompt_ = false;
    QString editedPrompt_;
    bool exampleExpanded_ = false;
    QString nameDraft_;
    QString symbolDraft_ = QStringLiteral("star");
    bool nameTouched_ = false;
    QString tryOutput_;
    bool isTrying_ = false;
    std::optional<CancellationToken> tryTask_;
    quint64 tryGeneration_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace mb
