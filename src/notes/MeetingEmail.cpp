/*
 * Turns a meeting summary into a plain-text mail draft and passes it to a mail program as a
 * mailto: link. makeDraft() picks a translation, renders the sections in reading order and, if the
 * body is over bodyCharacterLimit, shortens them one kind at a time. mailtoURL() then encodes the
 * draft, and open() waits for the opener's answer. Translations and the opener are passed in, and
 * the functions share no mutable state. A link that cannot be built travels as an empty optional
 * to open(), which logs it and answers false.
 */
#include "notes/MeetingEmail.h"

#include "platform/log/Logger.h"
#include "platform/mail/XdgMailLinkOpener.h"
#include "platform/text/Graphemes.h"

#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QUrl>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <unicode/simpletz.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace mb::MeetingEmail {

namespace {

// Must equal the first argument of the QT_TRANSLATE_NOOP calls below, because that is the context
// under which the texts are stored. With a mismatch each lookup would fail and the English source
// would appear.
constexpr const char* textContext = "MeetingEmail";
// The number of characters that cutting leaves of a summary, counted with length().
constexpr int summaryMinimum = 200;

// Both sides hold UTF-16, so the units can be read as they are. The length is passed because the
// ICU buffer need not end in a null, and QString copies the units, so the result outlives s.
QString fromIcu(const icu::UnicodeString& s) {
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

// The unit of the limits and cuts below: a character as a reader sees it, not a UTF-16 unit. An
// emoji with a surrogate pair counts 1 here but 2 in QString::size(), so the two must not be
// mixed.
int length(QStringView text) { return Graphemes::count(text); }

// --- Dates and durations -----------------------------------------------------------------

icu::Locale formattingLocale(const QString& code) {
    UErrorCode status = U_ZERO_ERROR;
    QString tag = code;
    // Accepts both spellings, so "pt_BR" is read as "pt-BR". replace() changes the string in
    // place, hence the copy.
    icu::Locale locale = icu::Locale::forLanguageTag(tag.replace(u'_', u'-').toStdString(), status);
    // A code that cannot be parsed, or that names no language, falls back to English rather than
    // to the system's locale.
    if (U_FAILURE(status) || locale.isBogus() || *locale.getLanguage() == '\0') locale = icu::Locale("en");
    // ICU calls do nothing when handed a status that already failed, so it has to be cleared after
    // a failed parse.
    status = U_ZERO_ERROR;
    // Some locales default to another calendar; Thai would otherwise give 2567 for the year 2024.
    locale.setKeywordValue("calendar", "gregorian", status);
    return locale;
}

// ICU knows the zones by their IANA names; a zone Qt knows only by its offset gets a fixed one.
icu::TimeZone* icuZone(const QTimeZone& zone, const QDateTime& at) {
    // The caller owns the returned zone. An invalid zone is replaced by the system's.
    const QTimeZone z = zone.isValid() ? zone : QTimeZone::systemTimeZone();
    const QByteArray id = z.id();
    icu::TimeZone* tz = icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id.toStdString()));
    icu::UnicodeString found;
    tz->getID(found);
    if (found == icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID)) {
        delete tz;
        // ICU wants milliseconds where Qt gives seconds: two hours are 7200 and become 7200000.
        // The offset is the one in force at the given moment, so the zone suits that date and
        // knows no daylight saving changes.
        tz = new icu::SimpleTimeZone(z.offsetFromUtc(at) * 1000, icu::UnicodeString::fromUTF8(id.toStdString()));
    }
    return tz;
}

QString formatDate(const QDateTime& date, const QTimeZone& zone, const QString& code, bool withTime) {
    const icu::Locale locale = formattingLocale(code);
    std::unique_ptr<icu::DateFormat> format(
        withTime ? icu::DateFormat::createDateTimeInstance(icu::DateFormat::kLong, icu::DateFormat::kShort, locale)
                 : icu::DateFormat::createDateInstance(icu::DateFormat::kLong, locale));
    // If ICU can make no formatter, the date still appears, in ISO form.
    if (!format) return date.toTimeZone(zone).toString(Qt::ISODate);
    // The formatter takes ownership of the zone, so it must not be deleted here.
    format->adoptTimeZone(icuZone(zone, date));
    icu::UnicodeString out;
    format->format(UDate(date.toMSecsSinceEpoch()), out);
    return fromIcu(out);
}

// Each icu::Measure adopts the unit pointer it is given, so the units in amounts are used up by
// this call and the list must not be passed in twice.
QString formatMeasures(const std::vector<std::pair<qint64, icu::MeasureUnit*>>& amounts, const QString& code) {
    UErrorCode status = U_ZERO_ERROR;
    icu::MeasureFormat format(formattingLocale(code), UMEASFMT_WIDTH_WIDE, status);
    std::vector<icu::Measure> measures;
    measures.reserve(amounts.size());
    for (const auto& [value, unit] : amounts) measures.emplace_back(icu::Formattable(int64_t(value)), unit, status);
    icu::UnicodeString out;
    icu::FieldPosition pos(icu::FieldPosition::DONT_CARE);
    if (U_SUCCESS(status)) format.formatMeasures(measures.data(), int32_t(measures.size()), out, pos, status);
    // If ICU fails, the bare numbers remain: 1 hour and 5 minutes become "1 5".
    if (U_FAILURE(status)) {
        QStringList parts;
        for (const auto& m : measures) parts << QString::number(m.getNumber().getInt64());
        return parts.join(u' ');
    }
    return fromIcu(out);
}

// --- Sections ----------------------------------------------------------------------------

struct Section {
    enum class Kind { summary, notes, keyTerms, actionItems };
    Kind kind;
    // Is not cut, so it remains even when every line below it has gone. For a raw transcript it
    // holds two lines, the second being the notice.
    QString heading;
    QStringList lines;
    // Set by cutSection(); rendering then adds the truncation marker after the last line.
    bool isCut = false;
};

// Drops blank entries but returns the others as they were, with their outer spaces. An empty
// result makes makeDraft() leave the whole section out.
QStringList cleanLines(const QStringList& entries) {
    QStringList kept;
    for (const QString& e : entries)
        if (!e.trimmed().isEmpty()) kept << e;
    return kept;
}

// With lines "- a" and "- b" under "Notes", the result is those three joined by line breaks, and a
// cut section has the marker appended. cutSection() measures with this same function, so its count
// matches the text that is sent.
QString renderSection(const QString& heading, const QStringList& lines, bool isCut, const QString& marker) {
    QStringList parts{heading};
    parts += lines;
    return parts.join(u'\n') + (isCut ? marker : QString());
}

QString renderSection(const Section& s, const QString& marker) { return renderSection(s.heading, s.lines, s.isCut, marker); }

// Parts are separated by a blank line. Since a cut leaves the number of parts unchanged, the
// characters saved in one section are the characters saved in the whole body.
QString renderBody(const QString& greeting, const std::vector<Section>& sections, const QString& signOff,
                   const QString& marker) {
    QStringList parts{greeting};
    for (const Section& s : sections) parts << renderSection(s, marker);
    parts << signOff;
    return parts.join(QStringLiteral("\n\n"));
}

// Shortens the section by up to `excess` characters, never below `minimum` for a summary;
// the characters saved.
int cutSection(Section& section, int excess, int minimum, const QString& marker) {
    const int oldLength = length(renderSection(section, marker));
    QStringList lines = section.lines;
    if (section.kind == Section::Kind::summary) {
        if (lines.isEmpty()) return 0;
        const QString summary = lines.first();
        const int summaryLength = length(summary);
        // Works backwards from the wanted length. Heading "Summary" (7), a line break and 1000
        // characters make 1008; with an excess of 100 and a marker of 13 the target is 1008 - 100
        // - 7 - 1 - 13 = 887, and the new section has 7 + 1 + 887 + 13 = 908. With an excess of
        // 900 the target would be 87, so the minimum of 200 applies and the section saves 787.
        const int target = oldLength - excess - length(section.heading) - 1 - length(marker);
        const int kept = std::max(target, std::min(summaryLength, minimum));
        // A summary no longer than the minimum ends here: with 150 characters, kept is 150 and
        // nothing is cut.
        if (kept >= summaryLength) return 0;
        QString cut = Graphemes::prefix(summary, kept);
        // From here on the count is in UTF-16 units, as QString indexes by them. Dropping trailing
        // spaces can save a little more than was asked for.
        qsizetype end = cut.size();
        while (end > 0 && cut[end - 1].isSpace()) --end;
        lines = {cut.left(end)};
    } else {
        // Lines come off the end until the text fits. Its length only grows with the lines
        // kept, so the most that fit are found by halving instead of one line at a time.
        const auto fits = [&](qsizetype kept) {
            // Measures with the marker included, because a shortened section will carry it.
            return length(renderSection(section.heading, lines.mid(0, kept), true, marker)) <= oldLength - excess;
        };
        // Zero lines are taken as the answer without a test. If even that does not fit, the
        // heading and the marker remain and the caller goes on to the next kind.
        qsizetype low = 0, high = lines.size();  // the answer lies in [low, high]
        while (low < high) {
            // Rounds up so that the loop ends: with low 3 and high 4 it tries 4. Rounding down
            // would try 3, and a fit would leave low at 3 for ever.
            const qsizetype mid = (low + high + 1) / 2;
            if (fits(mid))
                low = mid;
            else
                high = mid - 1;
        }
        lines = lines.mid(0, low);
    }
    const int newLength = length(renderSection(section.heading, lines, true, marker));
    // The marker can cost more than the cut saves. A summary of 205 characters under a heading of
    // 7 makes 213, but 200 characters with the marker make 221. The section is then left whole and
    // unmarked.
    if (newLength >= oldLength) return 0;
    section.lines = lines;
    section.isCut = true;
    return oldLength - newLength;
}

// --- The link ----------------------------------------------------------------------------

// The characters a URL query allows (RFC 3986), less the four that would end a field.
bool leftAsIs(uchar c) {
    // Works on single UTF-8 bytes and compares ASCII ranges, so every byte of a non-ASCII
    // character is escaped. The characters &, =, + and ? are absent from the list below and get
    // escaped too, as do % and #.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!$'()*,-./:;@_~").find(char(c)) != std::string_view::npos;
}

// A surrogate without its partner has no UTF-8 form, and toUtf8() would put something else in its
// place. Such text is refused before encoding instead of being altered unnoticed.
bool isWellFormed(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate()) {
            if (i + 1 >= text.size() || !text[i + 1].isLowSurrogate()) return false;
            // Steps over the low half of a valid pair, which the next round would otherwise take
            // for a stray one.
            ++i;
        } else if (text[i].isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

// "ä b" has the bytes C3 A4 20 62 and becomes "%C3%A4%20b"; a line break becomes "%0A". Malformed
// text gives no result, while empty text gives an empty string, so callers must test the optional
// and not the string.
std::optional<QString> percentEncoded(const QString& text, bool encodeComma) {
    if (!isWellFormed(text)) return std::nullopt;
    static constexpr char hex[] = "0123456789ABCDEF";
    QString out;
    for (const char ch : text.toUtf8()) {
        // char may be signed, and a byte above 7F would then give a negative index into hex.
        const auto c = uchar(ch);
        if (leftAsIs(c) && !(encodeComma && c == ',')) {
            out += QChar(c);
        } else {
            out += u'%';
            out += QChar(hex[c >> 4]);
            out += QChar(hex[c & 0xF]);
        }
    }
    return out;
}

}  // namespace

// --- Translations ----------------------------------------------------------------------------

QString Bundle::text(const char* source) const {
    // translate() returns an empty string for a text it does not know, so a gap in a translation
    // shows the English source for that text alone. Without a translator all texts are in English.
    if (translator) {
        const QString translated = translator->translate(textContext, source);
        if (!translated.isEmpty()) return translated;
    }
    return QString::fromUtf8(source);
}

// A null result from the returned loader means that there is no such translation, and callers go
// on to their next candidate.
BundleLoader shippedBundles() {
    return [](const QString& code) -> std::shared_ptr<const QTranslator> {
        // The exact file only: QTranslator would otherwise fall back from "pt_BR" to "pt" itself.
        const QString path = QStringLiteral(":/mb/translations/") + code + QStringLiteral(".qm");
        if (code.isEmpty() || !QFile::exists(path)) return nullptr;
        auto translator = std::make_shared<QTranslator>();
        if (!translator->load(path)) return nullptr;
        return translator;
    };
}

// Gives the exact code first and a broader one second: "de-AT" yields "de-AT" and "de", while "pt"
// yields "pt" and "pt-BR". A plain "de" appears twice, which costs a second lookup at most. An
// empty code yields nothing.
QStringList bundleCandidates(const QString& code) {
    QString second;
    if (code == QStringLiteral("pt"))
        second = QStringLiteral("pt-BR");
    else if (code == QStringLiteral("zh"))
        second = QStringLiteral("zh-Hans");
    else
        second = code.section(QRegularExpression(QStringLiteral("[-_]")), 0, 0).toLower();
    QStringList candidates;
    for (const QString& c : {code, second})
        if (!c.isEmpty()) candidates << c;
    return candidates;
}

// Tries the language of the notes, then that of the interface, then English. The returned code is
// the one that loaded, not the one asked for, so dates and durations formatted with it match the
// language of the text.
Bundle localizedBundle(const QString& notesLanguage, const QString& uiLanguage, const BundleLoader& load) {
    QStringList candidates = bundleCandidates(notesLanguage) + bundleCandidates(uiLanguage);
    candidates << QStringLiteral("en");
    for (const QString& code : candidates)
        if (std::shared_ptr<const QTranslator> translator = load ? load(code) : nullptr) return {code, translator};
    // Reached when no candidate loads or the loader is empty; the English source texts then serve.
    return {QStringLiteral("en"), nullptr};
}

QString preferredUILanguage(const BundleLoader& load) {
    for (const QString& language : QLocale::system().uiLanguages())
        for (const QString& code : bundleCandidates(language))
            if (code == QStringLiteral("en") || (load && load(code))) return code;
    return QStringLiteral("en");
}

// --- The draft ---------------------------------------------------------------------------------

QString durationText(double seconds, const QString& localeCode) {
    // NaN and infinity count as 0, and the clamp below turns a negative length into 0 too.
    double rounded = std::isfinite(seconds) ? std::round(seconds) : 0;
    // Beyond any real recording capped, so the whole-second count cannot overflow.
    rounded = std::clamp(rounded, 0.0, 1e15);
    const auto total = qint64(rounded);
    UErrorCode status = U_ZERO_ERROR;
    // 59.4 rounds to 59 and reads as seconds, and so does 0. At 60 and above only hours and
    // minutes are given.
    if (total < 60) return formatMeasures({{total, icu::MeasureUnit::createSecond(status)}}, localeCode);
    // Rounds to the nearest minute before splitting, so 3599 seconds give (3599 + 30) / 60 = 60
    // minutes and read as one hour, not as 59 minutes. Since total is at least 60 here, minutes is
    // at least 1 and the list below cannot stay empty.
    const qint64 minutes = (total + 30) / 60;
    std::vector<std::pair<qint64, icu::MeasureUnit*>> amounts;
    // A zero part is left out, so 3600 seconds name no minutes. The new units belong to
    // formatMeasures() once they are passed on.
    if (minutes / 60 > 0) amounts.emplace_back(minutes / 60, icu::MeasureUnit::createHour(status));
    if (minutes % 60 > 0) amounts.emplace_back(minutes % 60, icu::MeasureUnit::createMinute(status));
    return formatMeasures(amounts, localeCode);
}

// Adds the sections in reading order; the order in which they are shortened is a different one,
// further down. A summary with no content still gives a draft with greeting and sign-off.
Draft makeDraft(const MeetingSummary& summary, const Context& context, const BundleLoader& load) {
    const Bundle bundle = localizedBundle(context.notesLanguage, context.uiLanguage, load);
    // QT_TRANSLATE_NOOP returns its text unchanged and merely marks it for the translation tools;
    // this lambda does the lookup at run time.
    const auto L = [&bundle](const char* source) { return bundle.text(source); };

    std::vector<Section> sections;
    const QString trimmedSummary = summary.summary.trimmed();
    // The raw transcript gets its section even when it is empty, so that the notice still reaches
    // the reader. The notice is part of the heading, which keeps it out of reach of cutSection(),
    // and the kind is summary, so the 200-character minimum holds here too.
    if (summary.degradedToRaw) {
        Section s{Section::Kind::summary,
                  L(QT_TRANSLATE_NOOP("MeetingEmail", "Transcript (not summarized)")) + u'\n' +
                      L(QT_TRANSLATE_NOOP("MeetingEmail",
                                          "No summary was created — the text below is the unprocessed transcript.")),
                  {}};
        if (!trimmedSummary.isEmpty()) s.lines << trimmedSummary;
        sections.push_back(std::move(s));
    } else if (!trimmedSummary.isEmpty()) {
        sections.push_back({Section::Kind::summary, L(QT_TRANSLATE_NOOP("MeetingEmail", "Summary")), {trimmedSummary}});
    }
    if (const QStringList notes = cleanLines(summary.notes); !notes.isEmpty()) {
        Section s{Section::Kind::notes, L(QT_TRANSLATE_NOOP("MeetingEmail", "Notes")), {}};
        for (const QString& note : notes) s.lines << QStringLiteral("- ") + note;
        sections.push_back(std::move(s));
    }
    if (const QStringList terms = cleanLines(summary.keyTerms.value_or(QStringList{})); !terms.isEmpty()) {
        Section s{Section::Kind::keyTerms, L(QT_TRANSLATE_NOOP("MeetingEmail", "Key Terms")), {}};
        for (const QString& entry : terms) {
            const auto [term, definition] = MeetingSummary::splitKeyTerm(entry);
            // An entry without a definition becomes a bare bullet, with no colon left hanging.
            s.lines << (definition ? QStringLiteral("- ") + term + QStringLiteral(": ") + *definition
                                   : QStringLiteral("- ") + term);
        }
        sections.push_back(std::move(s));
    }
    if (const QStringList items = cleanLines(summary.actionItems); !items.isEmpty()) {
        Section s{Section::Kind::actionItems, L(QT_TRANSLATE_NOOP("MeetingEmail", "Action Items")), {}};
        // Blank items are already gone, so the numbers run from 1 without gaps.
        for (qsizetype i = 0; i < items.size(); ++i) s.lines << QString::number(i + 1) + QStringLiteral(". ") + items[i];
        sections.push_back(std::move(s));
    }

    // Begins with a line break, so it stands on a line of its own below the last one kept.
    const QString marker = QStringLiteral("\n…") + L(QT_TRANSLATE_NOOP("MeetingEmail", "(truncated)"));
    // Uses the code of the bundle found, so the date is in the language of the sentence around it.
    const QString dateTime = formatDate(context.recordedAt, context.timeZone, bundle.code, true);
    const QString greeting = L(QT_TRANSLATE_NOOP("MeetingEmail", "Hello everyone,")) + QStringLiteral("\n\n") +
                             L(QT_TRANSLATE_NOOP("MeetingEmail", "Here are the notes from our session on %1 (%2)."))
                                 .arg(dateTime, durationText(context.durationSeconds, bundle.code));
    const QString signOff = L(QT_TRANSLATE_NOOP("MeetingEmail", "Best regards"));

    // Least important first: key terms, notes, then the summary down to its first 200
    // characters, the action items last.
    int excess = length(renderBody(greeting, sections, signOff, marker)) - bodyCharacterLimit;
    // A body of exactly the limit is left alone.
    if (excess >= 1) {
        const std::pair<Section::Kind, int> order[] = {{Section::Kind::keyTerms, 0},
                                                       {Section::Kind::notes, 0},
                                                       {Section::Kind::summary, summaryMinimum},
                                                       {Section::Kind::actionItems, 0}};
        // Each kind has one turn, and its real saving is subtracted, so a kind that saves too
        // little passes the rest on to the next. If excess is still positive after all four, the
        // body stays over the limit and mailtoURL() caps it.
        for (const auto& [kind, minimum] : order) {
            if (excess <= 0) break;
            // Each kind is added at most once above, so the first match is the only one.
            const auto found = std::find_if(sections.begin(), sections.end(),
                                            [kind = kind](const Section& s) { return s.kind == kind; });
            if (found != sections.end()) excess -= cutSection(*found, excess, minimum, marker);
        }
    }
    const QString subject = L(QT_TRANSLATE_NOOP("MeetingEmail", "Session Notes – %1"))
                                .arg(formatDate(context.recordedAt, context.timeZone, bundle.code, false));
    // Rendered again because the sections may have been cut since they were measured.
    return {subject, renderBody(greeting, sections, signOff, marker)};
}

// --- The link and the mail program -----------------------------------------------------------

std::optional<QString> mailtoURL(const QString& subject, const QString& body, const QStringList& recipients) {
    // Each address encoded on its own, its commas too, so a comma inside one stays in it.
    QStringList to;
    for (const QString& r : recipients) {
        const QString trimmed = r.trimmed();
        // Blank recipients are passed over, but one with malformed text fails the whole link, so
        // that nobody drops off the list unnoticed.
        if (trimmed.isEmpty()) continue;
        const std::optional<QString> encoded = percentEncoded(trimmed, true);
        if (!encoded) return std::nullopt;
        to << *encoded;
    }
    // Also covers bodies that did not come from makeDraft() or that it could not shorten enough.
    // The marker comes on top of the limit, so the result is slightly longer than the limit.
    QString cappedBody = body;
    if (length(body) > bodyCharacterLimit)
        cappedBody = Graphemes::prefix(body, bodyCharacterLimit) + QStringLiteral("\n…(truncated)");
    const std::optional<QString> encodedSubject = percentEncoded(subject, false);
    const std::optional<QString> encodedBody = percentEncoded(cappedBody, false);
    if (!encodedSubject || !encodedBody) return std::nullopt;
    // The commas added here stay bare and separate the recipients, whereas one inside an address
    // has become "%2C". With no recipients the link starts with "mailto:?subject=", which leaves
    // the address for the user to fill in.
    const QString link = QStringLiteral("mailto:") + to.join(u',') + QStringLiteral("?subject=") + *encodedSubject +
                         QStringLiteral("&body=") + *encodedBody;
    // A last check in strict mode, so that a link Qt itself would reject does not reach the
    // opener.
    if (!QUrl(link, QUrl::StrictMode).isValid()) return std::nullopt;
    return link;
}

// The parameters are taken by value because the coroutine can be suspended while it waits. Its
// frame then keeps the link and a share of the opener alive, even if the caller has let go of
// both.
QCoro::Task<bool> open(std::optional<QString> link, std::shared_ptr<MailLinkOpening> opener) {
    const Logger& log = Logger::general();
    if (!link) {
        log.error("Mail draft not opened: no mailto: URL could be built");
        co_return false;
    }
    bool accepted = false;
    // Without an opener the result stays false and is logged like a refusal.
    if (opener) accepted = co_await opener->open(*link);
    // The message leaves out the link, which holds the recipients and the meeting's text.
    if (!accepted) log.error("Mail draft not opened: no mail client accepted the mailto: URL");
    co_return accepted;
}

// Takes its arguments by value for the same reason as open(). A link that cannot be built is not
// handled here but passed on empty, so that open() reports it.
QCoro::Task<bool> openDraft(Draft draft, QStringList recipients) {
    co_return co_await open(mailtoURL(draft.subject, draft.body, recipients), std::make_shared<XdgMailLinkOpener>());
}

}  // namespace mb::MeetingEmail
