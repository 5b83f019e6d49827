#include "history/TranscriptionHistory.h"

#include "platform/text/Graphemes.h"

namespace mb {

namespace {

QString builtInFormatID(Format engine) {
    switch (engine) {
    case Format::verbatim: return QStringLiteral("raw");
    case Format::clean: return QStringLiteral("clean");
    case Format::translate: return QStringLiteral("translate");
    case Format::meeting: return QStringLiteral("meeting");
    }
    return {};
}

bool qualifies(const TranscriptionHistory::Entry& e, const QString& modePrefix,
               const std::optional<OutputFormat>& format, const std::optional<QString>& language,
               const std::optional<QString>& outputLanguage) {
    if (!e.mode.startsWith(modePrefix)) return false;
    if (e.text == e.rawText || e.rawText.isEmpty()) return false;
    const int r = Graphemes::count(e.rawText);
    const int c = Graphemes::count(e.text);
    if (r < 1 || c < 1 || r <= 9) return false;
    const double ratio = double(c) / double(r);
    if (!(ratio > 0.5 && ratio < 1.5)) return false;
    if (format) {
        if (e.appliedFormat != format->engine) return false;
        if (e.formatID.value_or(builtInFormatID(e.appliedFormat)) != format->id) return false;
    }
    if (language && e.language != *language) return false;
    if (outputLanguage && e.language != *outputLanguage) return false;
    return true;
}

}  // namespace

void TranscriptionHistory::add(Entry entry) {
    entries_.prepend(std::move(entry));
    if (entries_.size() > capacity) entries_.resize(capacity);
    Q_EMIT entriesChanged();
}

QList<StyleExample> TranscriptionHistory::styleExamples(LLMMode mode, const std::optional<OutputFormat>& format,
                                                        const std::optional<QString>& language,
                                                        const std::optional<QString>& outputLanguage,
                                                        int limit) const {
    const QString prefix = mode == LLMMode::raw ? QStringLiteral("raw") : QStringLiteral("cleanup");
    QList<StyleExample> out;
    for (const Entry& e : entries_) {
        if (out.size() >= limit) break;
        if (qualifies(e, prefix, format, language, outputLanguage)) out.append({e.rawText, e.text});
    }
    return out;
}

}  // namespace mb
