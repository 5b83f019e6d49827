#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QUuid>

#include <chrono>
#include <optional>


namespace mb {

// One running job as the menu, the activity row and the session window show it.
// Equal when every field is equal, the phase's data included.
struct ProcessingActivity {
    // What the job is doing now; some steps carry what they work on.
    class Phase {
    public:
        enum class Case {
            translating,
            formatting,
            readingNotesPart,
            transcribing,
            cleaningUp,
            identifyingSpeakers,
            writingNotes,
            tidyingTasks,
            writingRecap,
        };

        static Phase translating(QString targetLanguage) { return Phase(Case::translating, std::move(targetLanguage)); }
        static Phase formatting(QString formatName) { return Phase(Case::formatting, std::move(formatName)); }
        static Phase readingNotesPart(int part, int partCount) { return Phase(Case::readingNotesPart, {}, part, partCount); }
        static Phase transcribing() { return Phase(Case::transcribing); }
        static Phase cleaningUp() { return Phase(Case::cleaningUp); }
        static Phase identifyingSpeakers() { return Phase(Case::identifyingSpeakers); }
        static Phase writingNotes() { return Phase(Case::writingNotes); }
        static Phase tidyingTasks() { return Phase(Case::tidyingTasks); }
        static Phase writingRecap() { return Phase(Case::writingRecap); }

        Case kind() const { return case_; }
        // The target language of translating, the format name of formatting.
        const QString& text() const { return text_; }
        int part() const { return part_; }
        int partCount() const { return partCount_; }
        // The case name, as the timing log writes it.
        QString caseName() const;
        // What the menu and the activity row say the job is doing.
        QString title() const;

        friend bool operator==(const Phase&, const Phase&) = default;

    private:
        explicit Phase(Case c, QString text = {}, int part = 0, int partCount = 0)
            : case_(c), text_(std::move(text)), part_(part), partCount_(partCount) {}
        Case case_;
        QString text_;
        int part_;
        int partCount_;
    };

    // Who does the work.
    class Provider {
    public:
        enum class Case { other, thisMac, codex, claude };

        static Provider other(QString name) { return Provider(Case::other, std::move(name)); }
        static Provider thisMac() { return Provider(Case::thisMac); }
        static Provider codex() { return Provider(Case::codex); }
        static Provider claude() { return Provider(Case::claude); }

        Case kind() const { return case_; }
        // The provider's name for other; empty otherwise.
        const QString& name() const { return name_; }
        QString caseName() const;
        // The provider of an engine by its provider name (exact): none is this computer,
        // "OpenAI" Codex, "Anthropic" Claude, any other name itself.
        static Provider fromProviderName(const std::optional<QString>& providerName);
        // "this computer", "Codex", "Claude" or the other provider's name.
        QString displayName() const;

        friend bool operator==(const Provider&, const Provider&) = default;

    private:
        explicit Provider(Case c, QString name = {}) : case_(c), name_(std::move(name)) {}
        Case case_;
        QString name_;
    };

    QUuid id;
    Phase phase = Phase::transcribing();
    Provider provider = Provider::thisMac();
    QDateTime startedAt;
    QDateTime phaseStartedAt;
    std::optional<std::chrono::milliseconds> expected;
    std::optional<QString> notice;
    bool canCancel = false;

    // What the second line says at a moment.
    struct StatusLine {
        enum class Case { notice, usually, overdue };
        Case kind = Case::overdue;
        QString notice;
        std::chrono::milliseconds usually{0};

        static StatusLine makeNotice(QString text) { return {Case::notice, std::move(text), {}}; }
        static StatusLine makeUsually(std::chrono::milliseconds d) { return {Case::usually, {}, d}; }
        static StatusLine makeOverdue() { return {Case::overdue, {}, {}}; }
        friend bool operator==(const StatusLine&, const StatusLine&) = default;
    };
    // A duration as shown: shortened unit names on screen, full ones read aloud.
    enum class TextForm { display, spoken };
    struct RoundedDuration {
        enum class Unit { seconds, minutes };
        qint64 value = 0;
        Unit unit = Unit::seconds;
        friend bool operator==(const RoundedDuration&, const RoundedDuration&) = default;
    };

    // "<phase title> · <provider>".
    QString headline() const;
    // Overdue once the elapsed time passes max(3 × expected, 10 s), whatever the notice;
    // else the notice, else the usual duration; none without either.
    std::optional<StatusLine> statusLine(const QDateTime& now) const;
    static QString expectationText(const StatusLine& line, TextForm form, const QLocale& locale);
    // Whole seconds below 9.5 s (at least 1), steps of 5 s below 57.5 s, else whole minutes.
    static RoundedDuration roundedExpectation(std::chrono::duration<double> d);
    static QString formatExpectedDuration(std::chrono::duration<double> d, TextForm form, const QLocale& locale);
    // Phase, provider, elapsed time and, when there is one, the status line, read aloud.
    QString accessibilityText(const QDateTime& now, const QLocale& locale) const;
    // How long the notes of a session of the given audio length usually take.
    static std::optional<std::chrono::milliseconds> expectedNotesDuration(const Provider& provider, bool largeModel,
                                                                          double audioMinutes);

    // "⏱ phase=<case> provider=<case> s=<seconds in this phase, one decimal>" at the given time.
    QString logDescription(const QDateTime& now) const;

    // How long a dictation text job of n words usually takes with the provider; none
    // for a provider without an estimate.
    static std::optional<std::chrono::milliseconds> expectedDictationDuration(int words, bool translating,
                                                                              const Provider& provider);
    // "<failed> didn't answer — switched to <next>".
    static QString switchNotice(const Provider& failed, const Provider& next);

    friend bool operator==(const ProcessingActivity&, const ProcessingActivity&) = default;
};

}  // namespace mb
