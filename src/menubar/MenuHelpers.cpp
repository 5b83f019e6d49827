/*
 * Turns the status, the settings and a folder of dumps into the words and small actions that menu
 * views use. The functions keep no state: each reads what it is handed at the time of the call, so
 * a view has to ask again after a change. Revealing a dump builds on the search for the newest
 * one, and the language groups are split by code first and then sorted with ICU.
 */
#include "menubar/MenuHelpers.h"

#include "platform/accessibility/AccessibilityAnnouncer.h"
#include "platform/accessibility/QtAccessibilityAnnouncer.h"
#include "platform/filemanager/FileManager.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>

#include <unicode/coll.h>

#include <memory>

#include <algorithm>

namespace mb {

namespace {
QString tr(const char* text) { return QCoreApplication::translate("MenuHelpers", text); }
}  // namespace

QString menuStatusText(const StatusManager& status) {
    // Only the ready status gives way to the model warning; while recording or processing, a
    // missing model is not mentioned.
    if (status.status().is(AppStatus::Case::ready) && status.llmUnavailable()) return tr("Ready — model not loaded");
    return status.status().displayText();
}

QString meetingHotkeyName(const AppSettings& settings) {
    return settings.defaults().stringValue(QStringLiteral("meetingHotkeyName")).value_or(QStringLiteral("F7"));
}

QString menuStatusHint(const StatusManager& status, const AppSettings& settings) {
    const QString talk = settings.hotkeyName();
    const bool toggle = settings.hotkeyToggleMode();
    switch (status.status().kind()) {
    case AppStatus::Case::launching:
    case AppStatus::Case::processing: return tr("Please wait");
    case AppStatus::Case::error: return {};
    case AppStatus::Case::ready:
        // A session has its own key, so the talk key and its toggle mode play no part here.
        if (status.recordingMode() == RecordingMode::meeting)
            return tr("Press %1 to record a session").arg(meetingHotkeyName(settings));
        // With F5 as the talk key, toggle mode gives "Press F5 to talk" and later "Press F5 to
        // stop"; without it the pair is "Hold F5 to talk" and "Release F5 to stop".
        return toggle ? tr("Press %1 to talk").arg(talk) : tr("Hold %1 to talk").arg(talk);
    case AppStatus::Case::recording:
        return toggle ? tr("Press %1 to stop").arg(talk) : tr("Release %1 to stop").arg(talk);
    }
    return {};
}

QString deliveryExplanationText(CaptureProfile profile) {
    return profile == CaptureProfile::session ? tr("Notes open in a window when you stop")
                                              : tr("Text is inserted where your cursor is");
}

void announceCopiedToClipboard(AccessibilityAnnouncer* announcer) {
    if (!announcer) announcer = QtAccessibilityAnnouncer::forApplication();
    if (announcer) announcer->announce(tr("Copied to clipboard"), AccessibilityPriority::medium);
}

std::optional<QString> newestDiagnosticsDump(const QString& folder) {
    QStringList names;
    // Names are matched by hand because QDir's own name filters ignore case by default. A folder
    // that is missing or unreadable lists nothing and so ends in nullopt.
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot))
        if (name.startsWith(QLatin1String("diagnostics-")) && name.endsWith(QLatin1String(".log"))) names << name;
    if (names.isEmpty()) return std::nullopt;
    // QString compares code units, not numbers: "diagnostics-9.log" would land after
    // "diagnostics-10.log", so the order of time holds only for stamps of fixed width.
    std::sort(names.begin(), names.end());  // the time stamp in the name makes the last one the newest
    return QDir(folder).filePath(names.last());
}

FileReveal FileReveal::desktop() { return {&FileManager::showItem, &FileManager::openFolder}; }

void revealDiagnosticsLog(const QString& folder, const FileReveal& reveal) {
    // Ends here only if a dump exists, showItem is set and it reports success; each other case
    // falls through to opening the folder, whose result is dropped.
    if (const auto dump = newestDiagnosticsDump(folder); dump && reveal.showItem && reveal.showItem(*dump)) return;
    if (reveal.openFolder) reveal.openFolder(folder);
}

QList<SpeechLanguageGroup> speechLanguageGroups(const QList<SpeechLanguage>& languages, const QSet<QString>& fastCodes,
                                                const QLocale& locale) {
    SpeechLanguageGroup fast{tr("Fast engine (Parakeet)"), {}};
    SpeechLanguageGroup wide{tr("Wide engine (Whisper)"), {}};
    for (const SpeechLanguage& l : languages) (fastCodes.contains(l.code) ? fast : wide).items << l;
    // The locale's collation with numbers compared by value, as file managers order
    // names; the root collation under the C locale, so accents still sort beside their letter.
    QString name = locale.name();
    if (name == QLatin1String("C") || name == QLatin1String("POSIX")) name.clear();
    UErrorCode error = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale(name.toLatin1().constData()), error));
    if (U_FAILURE(error) || !collator) {
        // ICU calls do nothing when handed a code that already holds a failure, so it is reset
        // before the second try.
        error = U_ZERO_ERROR;
        collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), error));
    }
    // The collator can still be null after both tries; byName then compares plain code units.
    // Numeric collation puts "Item 2" before "Item 10".
    if (collator) collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, error);
    const auto text = [](const QString& s) { return icu::UnicodeString(reinterpret_cast<const UChar*>(s.utf16()), int32_t(s.size())); };
    const auto byName = [&](const SpeechLanguage& a, const SpeechLanguage& b) {
        if (!collator) return a.name < b.name;
        UErrorCode e = U_ZERO_ERROR;
        // Names the collator finds equal are not less either way round, so the stable sort leaves
        // them in the order of the input.
        return collator->compare(text(a.name), text(b.name), e) == UCOL_LESS;
    };
    std::stable_sort(fast.items.begin(), fast.items.end(), byName);
    std::stable_sort(wide.items.begin(), wide.items.end(), byName);
    return {fast, wide};
}

}  // namespace mb
