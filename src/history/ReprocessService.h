#pragma once

#include "core/DictionaryTerm.h"
#include "core/Format.h"
#include "core/MeetingSummary.h"
#include "core/OutputFormat.h"
#include "history/ReprocessProvider.h"
#include "history/SessionNotesOutcome.h"
#include "llm/LLMEngineProtocol.h"
#include "llm/MeetingSummaryLLMReadiness.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace mb {

class RecordingLibrary;
struct Recording;

// A re-run that stored nothing: the stored result was better, or the model is not ready.
class ReprocessError : public std::exception {
public:
    enum class Kind { keptPreviousVersion, modelNotReady };

    static ReprocessError keptPreviousVersion(std::optional<QString> reason) {
        return ReprocessError(Kind::keptPreviousVersion, std::move(reason));
    }
    static ReprocessError modelNotReady(QString reason) { return ReprocessError(Kind::modelNotReady, std::move(reason)); }

    Kind kind() const { return kind_; }
    // The new result's degradation reason, or the not-ready reason.
    const std::optional<QString>& reason() const { return reason_; }
    // "The requested format could not be applied", or the not-ready reason itself.
    QString errorDescription() const;

    const char* what() const noexcept override { return what_.c_str(); }
    friend bool operator==(const ReprocessError& a, const ReprocessError& b) {
        return a.kind_ == b.kind_ && a.reason_ == b.reason_;
    }

private:
    ReprocessError(Kind kind, std::optional<QString> reason);
    Kind kind_;
    std::optional<QString> reason_;
    std::string what_;
};

// The recording a run was made for is no longer in either store; nothing was written.
class RecordingNoLongerStoredError : public std::exception {
public:
    const char* what() const noexcept override { return "the recording is no longer stored"; }
};

// Re-runs an output format on a stored recording and writes the accepted result back into
// the store it came from; the same format run serves the Talk preview's conversion.
// Keeps nothing between calls. Main thread only.
struct ReprocessService {
    // The result of one format run.
    struct FormattedOutput {
        QString text;
        bool didFallBackToRaw = false;
        std::optional<QString> degradationReason;
        bool isPartial = false;
        SessionNotesOutcome session;

        friend bool operator==(const FormattedOutput&, const FormattedOutput&) = default;
    };

    // What a Session Notes run builds its summariser with.
    struct SummarizerSettings {
        std::shared_ptr<LLMEngineProtocol> llmEngine;
        std::optional<int> singleCallTokenLimit;
        std::chrono::milliseconds callTimeout{60'000};
        std::chrono::milliseconds onDeviceSingleCallTimeout{240'000};
        std::chrono::milliseconds extractCallTimeout{180'000};
    };
    // Writes the notes of one transcript: (settings, transcript, notes language, prompt,
    // spoken language). The live one builds a fresh summariser per run.
    using Summarize = std::function<QCoro::Task<MeetingSummary>(SummarizerSettings, QString, std::optional<QString>,
                                                                std::optional<QString>, std::optional<QString>)>;
    static Summarize liveSummarize();

    // The inputs of one format run, in their documented order.
    struct FormatRun {
        QString text;
        Format kind = Format::verbatim;
        std::optional<QString> prompt;  // absent when the format has none
        std::shared_ptr<LLMEngineProtocol> engine;
        std::optional<QString> targetLanguage;
        std::optional<QString> notesLanguage;
        std::optional<QString> spokenLanguage;
        std::optional<QString> rawFallback;  // absent: the input text stands in
        std::optional<int> singleCallTokenLimit;
        QList<DictionaryTerm> dictionaryTerms;
        Summarize summarize;  // empty: the live summariser
    };

    static constexpr std::chrono::milliseconds localModelWait{180'000};
    // "The language model is still loading — try again in a moment."
    static QString notReadyText();

    ReprocessProvider provider;
    RecordingLibrary* library = nullptr;
    // How Session Notes are written; empty: the live summariser.
    Summarize summarize;

    // Runs the format on the recording's transcript, keeps a better stored result, labels
    // the provider, writes back and returns the updated recording. Throws ReprocessError,
    // RecordingNoLongerStoredError, CancellationError, or what the run rethrows.
    QCoro::Task<Recording> reprocess(Recording recording, OutputFormat format) const;

    // Waits for the on-device model before a run that needs it; throws CancellationError
    // or ReprocessError::modelNotReady.
    static QCoro::Task<void> awaitLocalModelIfNeeded(
        Format kind, std::shared_ptr<LLMEngineProtocol> engine,
        std::function<QCoro::Task<MeetingSummaryLLMReadiness>(std::chrono::milliseconds)> ensureLocalModelReady);
    static std::optional<QString> notReadyMessage(const MeetingSummaryLLMReadiness& readiness);

    // The text a format runs on: for session notes the speaker-attributed lines with the
    // user's names applied (else the stored attributed transcript), otherwise and as the last
    // resort the raw transcript.
    static QString sourceTranscript(const Recording& recording, Format format);
    // The spoken-language hint: the recording's language, none for "" and "auto".
    static std::optional<QString> inputLanguage(const Recording& recording);
    // The new output lost parts where the stored notes were complete.
    static bool wouldDropCompleteSummary(const FormattedOutput& output, const Recording& stored);

    // Turns one text into the format's output; absorbs only an empty answer, Clean Up's
    // fidelity outcomes and an empty summary.
    static QCoro::Task<FormattedOutput> runFormat(FormatRun run);
    // An answer of only white space gives the fallback text, marked as a raw fallback.
    static FormattedOutput fallingBackIfEmpty(const QString& answer, const QString& fallback, Format kind);
};

}  // namespace mb
