#pragma once

#include <QString>

namespace mb {

// The one banner shown above the menu. Equal when kind (with its data) and message are equal.
struct ActionBanner {
    class Kind {
    public:
        enum class Case {
            languageMismatch,
            acceleratorStoodDown,
            llmUnavailable,
            cloudBackendRetired,
            speechModelFallback,
            hotkeyInactive,
            microphoneAccess,
        };

        // The language that was heard.
        static Kind languageMismatch(QString detected) { return Kind(Case::languageMismatch, std::move(detected)); }
        // The command-line accelerator that stood down.
        static Kind acceleratorStoodDown(QString provider) { return Kind(Case::acceleratorStoodDown, std::move(provider)); }
        static Kind llmUnavailable() { return Kind(Case::llmUnavailable); }
        static Kind cloudBackendRetired() { return Kind(Case::cloudBackendRetired); }
        static Kind speechModelFallback() { return Kind(Case::speechModelFallback); }
        static Kind hotkeyInactive() { return Kind(Case::hotkeyInactive); }
        static Kind microphoneAccess() { return Kind(Case::microphoneAccess); }

        Case kind() const { return case_; }
        bool is(Case c) const { return case_ == c; }
        // The detected language or the provider; empty for the other cases.
        const QString& data() const { return data_; }

        friend bool operator==(const Kind&, const Kind&) = default;

    private:
        explicit Kind(Case c, QString data = {}) : case_(c), data_(std::move(data)) {}
        Case case_;
        QString data_;
    };

    Kind kind;
    QString message;

    friend bool operator==(const ActionBanner&, const ActionBanner&) = default;
};

}  // namespace mb
