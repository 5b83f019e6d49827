#include "platform/language/LanguageRecognizer.h"

#include <cstdio>  // the recogniser's header uses FILE without including it

#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>

#include <QByteArray>

namespace mb::LanguageRecognizer {

namespace {

// The recogniser still names a few languages by their withdrawn ISO 639 codes.
QString currentCode(const char* code) {
    const QString c = QString::fromLatin1(code);
    if (c == QLatin1String("iw")) return QStringLiteral("he");
    if (c == QLatin1String("jw")) return QStringLiteral("jv");
    if (c == QLatin1String("in")) return QStringLiteral("id");
    if (c == QLatin1String("ji")) return QStringLiteral("yi");
    return c;
}

}  // namespace

LanguageHypotheses hypotheses(const QString& text, int maximum) {
    LanguageHypotheses out;
    if (maximum <= 0 || text.isEmpty()) return out;
    const QByteArray utf8 = text.toUtf8();
    CLD2::CLDHints hints{nullptr, "", CLD2::UNKNOWN_ENCODING, CLD2::UNKNOWN_LANGUAGE};
    CLD2::Language languages[3];
    int percents[3];
    double scores[3];
    int textBytes = 0;
    bool reliable = false;
    int validPrefixBytes = 0;
    const CLD2::Language summary = CLD2::ExtDetectLanguageSummaryCheckUTF8(
        utf8.constData(), int(utf8.size()), true, &hints, 0, languages, percents, scores, nullptr, &textBytes,
        &reliable, &validPrefixBytes);
    if (summary == CLD2::UNKNOWN_LANGUAGE || !reliable) return out;
    for (int i = 0; i < 3 && int(out.size()) < maximum; ++i) {
        if (languages[i] == CLD2::UNKNOWN_LANGUAGE || percents[i] <= 0) continue;
        const char* code = CLD2::LanguageCode(languages[i]);
        // Script-only pseudo-languages ("xx-Phnx") name no language.
        if (!code || qstrncmp(code, "xx", 2) == 0) continue;
        out.push_back({currentCode(code), double(percents[i]) / 100.0});
    }
    return out;
}

}  // namespace mb::LanguageRecognizer
