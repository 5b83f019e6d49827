/*
 * Holds two fixed tables: the speech languages on offer, and the subset of their codes that lead
 * to Parakeet. The two are linked only by the code strings, and nothing checks them against each
 * other. A language added to the first table alone is therefore offered but absent from the
 * Parakeet set, while a code added to the set alone has no name or flag to show.
 */
#include "core/SpeechLanguage.h"

namespace mb {

// Built on the first call, which C++ makes safe against concurrent first calls, and then kept
// until the program ends, so callers may hold the reference.
const QList<SpeechLanguage>& supportedSpeechLanguages() {
    // Nothing sorts the rows, so their order here is the order callers get. They form two runs,
    // each alphabetical by English language name: 18 rows from Arabic to Vietnamese, then 20 from
    // Bulgarian to Urdu, with "fa" placed as Farsi. Names are written in the language itself and
    // do not pass through translation. A flag stands for a language by way of one country, such as
    // the United Kingdom for "en" and Portugal for "pt".
    static const QList<SpeechLanguage> table{
        {QStringLiteral("ar"), QStringLiteral("العربية"), QStringLiteral("🇸🇦")},
        {QStringLiteral("zh"), QStringLiteral("中文"), QStringLiteral("🇨🇳")},
        {QStringLiteral("nl"), QStringLiteral("Nederlands"), QStringLiteral("🇳🇱")},
        {QStringLiteral("en"), QStringLiteral("English"), QStringLiteral("🇬🇧")},
        {QStringLiteral("fr"), QStringLiteral("Français"), QStringLiteral("🇫🇷")},
        {QStringLiteral("de"), QStringLiteral("Deutsch"), QStringLiteral("🇩🇪")},
        {QStringLiteral("hi"), QStringLiteral("हिन्दी"), QStringLiteral("🇮🇳")},
        {QStringLiteral("id"), QStringLiteral("Bahasa Indonesia"), QStringLiteral("🇮🇩")},
        {QStringLiteral("it"), QStringLiteral("Italiano"), QStringLiteral("🇮🇹")},
        {QStringLiteral("ja"), QStringLiteral("日本語"), QStringLiteral("🇯🇵")},
        {QStringLiteral("ko"), QStringLiteral("한국어"), QStringLiteral("🇰🇷")},
        {QStringLiteral("pl"), QStringLiteral("Polski"), QStringLiteral("🇵🇱")},
        {QStringLiteral("pt"), QStringLiteral("Português"), QStringLiteral("🇵🇹")},
        {QStringLiteral("ru"), QStringLiteral("Русский"), QStringLiteral("🇷🇺")},
        {QStringLiteral("es"), QStringLiteral("Español"), QStringLiteral("🇪🇸")},
        {QStringLiteral("th"), QStringLiteral("ไทย"), QStringLiteral("🇹🇭")},
        {QStringLiteral("tr"), QStringLiteral("Türkçe"), QStringLiteral("🇹🇷")},
        {QStringLiteral("vi"), QStringLiteral("Tiếng Việt"), QStringLiteral("🇻🇳")},
        {QStringLiteral("bg"), QStringLiteral("Български"), QStringLiteral("🇧🇬")},
        {QStringLiteral("hr"), QStringLiteral("Hrvatski"), QStringLiteral("🇭🇷")},
        {QStringLiteral("cs"), QStringLiteral("Čeština"), QStringLiteral("🇨🇿")},
        {QStringLiteral("da"), QStringLiteral("Dansk"), QStringLiteral("🇩🇰")},
        {QStringLiteral("et"), QStringLiteral("Eesti"), QStringLiteral("🇪🇪")},
        {QStringLiteral("fa"), QStringLiteral("فارسی"), QStringLiteral("🇮🇷")},
        {QStringLiteral("fi"), QStringLiteral("Suomi"), QStringLiteral("🇫🇮")},
        {QStringLiteral("el"), QStringLiteral("Ελληνικά"), QStringLiteral("🇬🇷")},
        {QStringLiteral("he"), QStringLiteral("עברית"), QStringLiteral("🇮🇱")},
        {QStringLiteral("hu"), QStringLiteral("Magyar"), QStringLiteral("🇭🇺")},
        {QStringLiteral("lv"), QStringLiteral("Latviešu"), QStringLiteral("🇱🇻")},
        {QStringLiteral("lt"), QStringLiteral("Lietuvių"), QStringLiteral("🇱🇹")},
        {QStringLiteral("ms"), QStringLiteral("Bahasa Melayu"), QStringLiteral("🇲🇾")},
        {QStringLiteral("no"), QStringLiteral("Norsk"), QStringLiteral("🇳🇴")},
        {QStringLiteral("ro"), QStringLiteral("Română"), QStringLiteral("🇷🇴")},
        {QStringLiteral("sk"), QStringLiteral("Slovenčina"), QStringLiteral("🇸🇰")},
        {QStringLiteral("sl"), QStringLiteral("Slovenščina"), QStringLiteral("🇸🇮")},
        {QStringLiteral("sv"), QStringLiteral("Svenska"), QStringLiteral("🇸🇪")},
        {QStringLiteral("uk"), QStringLiteral("Українська"), QStringLiteral("🇺🇦")},
        {QStringLiteral("ur"), QStringLiteral("اردو"), QStringLiteral("🇵🇰")},
    };
    return table;
}

// Membership is an exact string match: "en" is found, while "EN" or "en-US" is not. A QSet has no
// dependable order, so a list for display should come from the table above.
const QSet<QString>& parakeetLanguageCodes() {
    static const QSet<QString> codes{
        QStringLiteral("bg"), QStringLiteral("hr"), QStringLiteral("cs"), QStringLiteral("da"), QStringLiteral("nl"),
        QStringLiteral("en"), QStringLiteral("et"), QStringLiteral("fi"), QStringLiteral("fr"), QStringLiteral("de"),
        QStringLiteral("el"), QStringLiteral("hu"), QStringLiteral("it"), QStringLiteral("lv"), QStringLiteral("lt"),
        QStringLiteral("no"), QStringLiteral("pl"), QStringLiteral("pt"), QStringLiteral("ro"), QStringLiteral("ru"),
        QStringLiteral("sk"), QStringLiteral("sl"), QStringLiteral("es"), QStringLiteral("sv"), QStringLiteral("uk"),
    };
    return codes;
}

}  // namespace mb
