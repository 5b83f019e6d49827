#pragma once

#include "core/MeetingSummary.h"
#include "platform/mail/MailLinkOpening.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QTranslator>

#include <functional>
#include <memory>
#include <optional>

namespace mb {

// The session notes as an e-mail draft in the language of the notes, packed into a mailto:
// link for the attendees and handed to the desktop's mail program. A body too long for a
// link is shortened section by section, least important first, so the draft keeps its
// summary and action items. The draft and the link are pure; opening is main thread only.
namespace MeetingEmail {

struct Draft {
    QString subject;
    QString body;
    friend bool operator==(const Draft&, const Draft&) = default;
};

struct Context {
    QDateTime recordedAt;
    double durationSeconds = 0;
    QString notesLanguage;
    QTimeZone timeZone;
    // The language of the program's own texts.
    QString uiLanguage;
};

// The body limit in user-perceived characters, for the shortening and for the link.
inline constexpr int bodyCharacterLimit = 8000;

// The texts of one shipped translation and its language code; the built-in English texts
// when there is no translator.
struct Bundle {
    QString code;
    std::shared_ptr<const QTranslator> translator;

    QString text(const char* source) const;
};

// The translation the program ships for a language code, or nothing.
using BundleLoader = std::function<std::shared_ptr<const QTranslator>(const QString& code)>;
// The program's own translations (Qt translation files among its resources).
BundleLoader shippedBundles();

// The code as given, then "pt-BR" for exactly "pt", "zh-Hans" for exactly "zh", else the base
// code in lower case; empty ones left out.
QStringList bundleCandidates(const QString& code);
// The first candidate of the notes language, then of the interface language, then "en"
// that has a translation; else the built-in texts as "en".
Bundle localizedBundle(const QString& notesLanguage, const QString& uiLanguage, const BundleLoader& load);
// The first of the user's interface languages the program has texts for; "en" when none.
QString preferredUILanguage(const BundleLoader& load = shippedBundles());

// Whole seconds up to 59 s, else whole minutes shown in hours and minutes, in the locale's
// words with full unit names; negative or not finite counts as 0.
QString durationText(double seconds, const QString& localeCode);

Draft makeDraft(const MeetingSummary& summary, const Context& context, const BundleLoader& load = shippedBundles());

// "mailto:" + recipients + "?subject=" + subject + "&body=" + body, every part percent-encoded;
// a body over the limit is cut hard with a marker. Nothing when the text cannot be encoded.
std::optional<QString> mailtoURL(const QString& subject, const QString& body, const QStringList& recipients);

// Hands the link to the mail program; true when one took it. No link, or a refusal, is
// logged and answers false.
QCoro::Task<bool> open(std::optional<QString> link, std::shared_ptr<MailLinkOpening> opener);
// The link of the draft for the recipients, opened with the desktop's mail program.
QCoro::Task<bool> openDraft(Draft draft, QStringList recipients);

}  // namespace MeetingEmail
}  // namespace mb
