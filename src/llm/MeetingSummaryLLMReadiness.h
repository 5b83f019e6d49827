#pragma once

#include <QString>

#include <optional>

namespace mb {

// How ready the language model that writes session notes is.
struct MeetingSummaryLLMReadiness {
    enum class Case { loading, unavailable, failed, ready, timedOut, cancelled };

    static MeetingSummaryLLMReadiness loading(std::optional<double> progress = std::nullopt,
                                              std::optional<QString> detail = std::nullopt) {
        return {Case::loading, {}, progress, std::move(detail)};
    }
    static MeetingSummaryLLMReadiness unavailable(QString text) { return {Case::unavailable, std::move(text)}; }
    static MeetingSummaryLLMReadiness failed(QString text) { return {Case::failed, std::move(text)}; }
    static MeetingSummaryLLMReadiness ready() { return {Case::ready}; }
    static MeetingSummaryLLMReadiness timedOut() { return {Case::timedOut}; }
    static MeetingSummaryLLMReadiness cancelled() { return {Case::cancelled}; }

    Case kind = Case::ready;
    QString text;                     // of unavailable and failed
    std::optional<double> progress;   // of loading, 0…1
    std::optional<QString> detail;    // of loading

    friend bool operator==(const MeetingSummaryLLMReadiness&, const MeetingSummaryLLMReadiness&) = default;
};

}  // namespace mb
