#pragma once

#include <QString>

#include <optional>

namespace mb {

// How ready the language model is to write session notes.
class MeetingSummaryLLMReadiness {
public:
    enum class Case { loading, unavailable, failed, ready, timedOut, cancelled };

    // A fraction from 0 to 1 and a line on what is loading, each when known.
    static MeetingSummaryLLMReadiness loading(std::optional<double> progress = std::nullopt,
                                              std::optional<QString> detail = std::nullopt) {
        MeetingSummaryLLMReadiness r(Case::loading);
        r.progress_ = progress;
        r.detail_ = std::move(detail);
        return r;
    }
    static MeetingSummaryLLMReadiness unavailable(QString text) { return withText(Case::unavailable, std::move(text)); }
    static MeetingSummaryLLMReadiness failed(QString text) { return withText(Case::failed, std::move(text)); }
    static MeetingSummaryLLMReadiness ready() { return MeetingSummaryLLMReadiness(Case::ready); }
    static MeetingSummaryLLMReadiness timedOut() { return MeetingSummaryLLMReadiness(Case::timedOut); }
    static MeetingSummaryLLMReadiness cancelled() { return MeetingSummaryLLMReadiness(Case::cancelled); }

    Case kind() const { return case_; }
    bool is(Case c) const { return case_ == c; }
    const std::optional<double>& progress() const { return progress_; }
    const std::optional<QString>& detail() const { return detail_; }
    // The text of unavailable and failed; empty otherwise.
    const QString& text() const { return text_; }

    friend bool operator==(const MeetingSummaryLLMReadiness&, const MeetingSummaryLLMReadiness&) = default;

private:
    explicit MeetingSummaryLLMReadiness(Case c) : case_(c) {}
    static MeetingSummaryLLMReadiness withText(Case c, QString text) {
        MeetingSummaryLLMReadiness r(c);
        r.text_ = std::move(text);
        return r;
    }

    Case case_;
    std::optional<double> progress_;
    std::optional<QString> detail_;
    QString text_;
};

}  // namespace mb
