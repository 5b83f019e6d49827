#include "dictation/TextInjector.h"

#include "dictation/HotkeyBusyHUD.h"
#include "platform/clipboard/GeneralPasteboard.h"
#include "platform/keys/AccessibilityTrust.h"
#include "platform/keys/KeyboardLayoutSource.h"
#include "platform/keys/PlatformKeyTexts.h"
#include "platform/keys/SyntheticKeyboard.h"
#include "platform/log/Logger.h"
#include "platform/windows/FrontmostApplication.h"
#include "settings/TestHost.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <qcoro/qcorotimer.h>

namespace mb {

namespace {

const Logger& log() { return Logger::general(); }

QString millis(const QElapsedTimer& t) { return QString::number(double(t.nsecsElapsed()) / 1e6, 'f', 1); }

QCoro::Task<bool> preciseSleep(std::chrono::milliseconds duration) {
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
    co_return true;
}

TextInjector::Environment defaultEnvironment() {
    TextInjector::Environment env;
    env.isTestHost = [] { return isTestHost(); };
    env.isAccessibilityTrusted = [] { return AccessibilityTrust::canPostKeys(); };
    env.frontmostProcessID = [] { return FrontmostApplication::processID(); };
    env.ownProcessID = [] { return QCoreApplication::applicationPid(); };
    env.pasteboard = []() -> PasteboardWriting& { return GeneralPasteboard::shared(); };
    env.makeKeyTranslator = [] { return TextInjector::makeKeyTranslator(); };
    env.postPasteChord = [](PasteChord chord, KeyCode key) { return SyntheticKeyboard::postPasteChord(chord, key); };
    env.frontmostWindowClasses = [] { return FrontmostApplication::windowClasses(); };
    env.showNotice = [](const QString& text) { HotkeyBusyHUD::shared().show(text); };
    env.sleep = preciseSleep;
    env.monotonicNow = [] { return std::chrono::steady_clock::now(); };
    return env;
}

std::optional<bool> cachedTestHost;

}  // namespace

TextInjector::Environment& TextInjector::environment() {
    static Environment env = defaultEnvironment();
    return env;
}

void TextInjector::resetEnvironment() {
    environment() = defaultEnvironment();
    cachedTestHost.reset();
    sequence().pending.reset();
    targetProcessID.reset();
}

bool TextInjector::testHost() {
    if (!cachedTestHost) cachedTestHost = environment().isTestHost();
    return *cachedTestHost;
}

TextInjector::ClipboardInjectionSequence& TextInjector::sequence() {
    static ClipboardInjectionSequence s;
    return s;
}

void TextInjector::ClipboardInjectionSequence::finish(const QUuid& id) {
    if (pending && pending->id == id) pending.reset();
}

std::optional<QString> TextInjector::copiedNotice(bool accessibilityGranted, bool targetChanged, PasteChord chord) {
    if (!accessibilityGranted)
        return QCoreApplication::translate("TextInjector", "Text is copied — paste with %1").arg(pasteChordText(chord));
    if (targetChanged)
        return QCoreApplication::translate("TextInjector", "Text copied — the app changed, paste with %1")
            .arg(pasteChordText(chord));
    return std::nullopt;
}

QString TextInjector::unreadNotice(PasteChord chord, bool windowUnknown) {
    if (!windowUnknown) return *copiedNotice(false, false, chord);
    const QString both = QCoreApplication::translate("TextInjector", "%1 or %2")
                             .arg(pasteChordText(PasteChord::controlV), pasteChordText(PasteChord::controlShiftV));
    return QCoreApplication::translate("TextInjector", "Text is copied — paste with %1").arg(both);
}

std::optional<QString> TextInjector::translateKeyCode(KeyCode code, std::uint32_t modifierState,
                                                      const KeyboardLayoutData& layout) {
    return layout.translate(code, modifierState);
}

std::optional<KeyTranslator> TextInjector::makeKeyTranslator() {
    auto layout = KeyboardLayoutSource::shared().currentLayout();
    if (!layout) return std::nullopt;
    return KeyTranslator([layout](KeyCode code, std::uint32_t modifiers) {
        return translateKeyCode(code, modifiers, *layout);
    });
}

KeyCode TextInjector::pasteKeyCode(const std::optional<KeyTranslator>& translator) {
    if (!translator) return fallbackPasteKeyCode;
    const QString v = QStringLiteral("v");
    if ((*translator)(fallbackPasteKeyCode, LayoutModifiers::command) == v) return fallbackPasteKeyCode;
    for (int code = 0; code < searchedKeyCodes; ++code)
        if ((*translator)(KeyCode(code), LayoutModifiers::command) == v) return KeyCode(code);
    return fallbackPasteKeyCode;
}

void TextInjector::inject(const QString& text, bool checkTarget) {
    QElapsedTimer started;
    started.start();
    log().debug("⌨️ TextInjector.inject() ENTER — chars={}", text.size());
    if (text.isEmpty()) return;

    Environment& env = environment();
    const bool testHostNow = testHost();
    const bool accessibilityGranted = !testHostNow && env.isAccessibilityTrusted();
    bool targetChanged = false;
    if (!accessibilityGranted) {
        targetProcessID.reset();
    } else {
        const std::optional<qint64> captured = targetProcessID;
        const std::optional<qint64> frontmost = env.frontmostProcessID();
        const qint64 own = env.ownProcessID();
        targetProcessID.reset();
        targetChanged = checkTarget && captured && frontmost && *captured != own && *frontmost != own &&
                        *frontmost != *captured;
    }

    const QStringList windowClasses = env.frontmostWindowClasses ? env.frontmostWindowClasses() : QStringList();
    const PasteChord chord = pasteChordForWindowClasses(windowClasses);
    PasteboardWriting& pasteboard = env.pasteboard();
    const bool restores = accessibilityGranted && !targetChanged;
    const bool primaryToo = pastesPrimarySelection(chord);
    // Both selections are read before either is written: the program that owns the primary
    // selection may let it go once the clipboard changes hands.
    std::optional<PasteboardItem> previousPrimary;
    if (restores && primaryToo) previousPrimary = readPrimaryContents(pasteboard);
    std::optional<Snapshot> snapshot;
    if (!restores)
        pasteboard.replaceWithString(text);
    else
        snapshot = snapshotPasteboard(text, pasteboard);
    if (primaryToo) {
        if (snapshot) snapshot->previousPrimary = std::move(previousPrimary);
        pasteboard.offerAsPrimary(text);
    }
    log().debug("⌨️ TextInjector: clipboard set in {}ms", pub(millis(started)));

    if (testHostNow) {
        log().info("⌨️ TextInjector: test host detected — skipping synthetic {}", pub(PlatformKeyTexts::pasteShortcut()));
        return;
    }

    if (const auto notice = copiedNotice(accessibilityGranted, targetChanged, chord)) {
        log().info("⌨️ TextInjector: text copied, no {} (accessibility={}, targetChanged={})",
                   pub(PlatformKeyTexts::pasteShortcut()), accessibilityGranted, targetChanged);
        if (env.showNotice) env.showNotice(*notice);
        return;
    }

    const KeyCode key = pasteKeyCode(env.makeKeyTranslator ? env.makeKeyTranslator() : std::nullopt);
    // Reads from here on are the paste answering the chord.
    if (snapshot) {
        snapshot->chord = chord;
        snapshot->readsAtPaste = pasteboard.contentReadCount();
        snapshot->windowUnknown = windowClasses.isEmpty();
    }
    if (!env.postPasteChord(chord, key)) {
        // Nothing reached the application: restoring would take the only copy of the
        // dictation off the clipboard, so it stays there and the user pastes by hand.
        if (snapshot) sequence().finish(snapshot->id);
        log().error("⌨️ TextInjector: synthetic {} could not be posted — text left on the clipboard",
                    pub(pasteChordText(chord)));
        if (env.showNotice) env.showNotice(*copiedNotice(false, false, chord));
        return;
    }
    log().debug("⌨️ TextInjector: {} posted in {}ms", pub(pasteChordText(chord)), pub(millis(started)));

    if (snapshot) {
        [](Snapshot s, PasteboardWriting* p) -> QCoro::Task<> { co_await runRestoreLoop(std::move(s), p); }(
            std::move(*snapshot), &pasteboard);
    }
    log().debug("⌨️ TextInjector.inject() DONE in {}ms", pub(millis(started)));
}

void TextInjector::copyForManualPaste(const QString& text) {
    if (text.isEmpty()) return;
    Environment& env = environment();
    targetProcessID.reset();
    const PasteChord chord =
        pasteChordForWindowClasses(env.frontmostWindowClasses ? env.frontmostWindowClasses() : QStringList());
    PasteboardWriting& pasteboard = env.pasteboard();
    pasteboard.replaceWithString(text);
    if (pastesPrimarySelection(chord)) pasteboard.offerAsPrimary(text);
    if (testHost()) return;
    log().info("⌨️ TextInjector: text copied, no {} (the target window is not in front)",
               pub(PlatformKeyTexts::pasteShortcut()));
    if (env.showNotice) env.showNotice(*copiedNotice(true, true, chord));
}

TextInjector::Snapshot TextInjector::snapshotPasteboard(const QString& text, PasteboardWriting& pasteboard) {
    ClipboardInjectionSequence& seq = sequence();
    std::optional<QList<PasteboardItem>> previous;
    if (seq.pending && seq.pending->pasteboardID == &pasteboard &&
        seq.pending->changeCount == pasteboard.changeCount() && pasteboard.string() == seq.pending->text) {
        // The earlier injected text still shows: the user's contents are the ones it kept.
        previous = seq.pending->previousContents;
    } else {
        previous = readPasteboardContents(pasteboard);
    }
    pasteboard.replaceWithString(text);
    Snapshot snapshot{QUuid::createUuid(), &pasteboard, text, pasteboard.changeCount(), std::move(previous)};
    seq.pending = snapshot;
    return snapshot;
}

std::optional<QList<PasteboardItem>> TextInjector::readPasteboardContents(PasteboardWriting& pasteboard) {
    const QList<QStringList> items = pasteboard.itemTypes();
    if (items.isEmpty()) return std::nullopt;
    const auto& now = environment().monotonicNow;
    const auto start = now();
    qint64 total = 0;
    QList<PasteboardItem> out;
    for (qsizetype i = 0; i < items.size(); ++i) {
        PasteboardItem item;
        for (const QString& type : items[i]) {
            const std::optional<QByteArray> data = pasteboard.data(i, type);
            if (!data) continue;
            total += data->size();
            if (total > largestPreviousContents || now() - start > longestRead) {
                log().info("⌨️ TextInjector: clipboard too large or too slow to read — it is not restored");
                return std::nullopt;
            }
            item.append({type, *data});
        }
        out.append(item);
    }
    for (const PasteboardItem& item : out)
        if (item.isEmpty()) return std::nullopt;
    return out;
}

std::optional<PasteboardItem> TextInjector::readPrimaryContents(PasteboardWriting& pasteboard) {
    const auto& now = environment().monotonicNow;
    const auto start = now();
    std::optional<PasteboardItem> item = pasteboard.primaryItem();
    if (!item) return std::nullopt;
    qint64 total = 0;
    for (const PasteboardRepresentation& r : *item) total += r.data.size();
    if (total > largestPreviousContents || now() - start > longestRead) {
        log().info("⌨️ TextInjector: primary selection too large or too slow to read — it is not restored");
        return std::nullopt;
    }
    return item;
}

void TextInjector::restorePasteboard(const QList<PasteboardItem>& contents, PasteboardWriting& pasteboard) {
    pasteboard.replaceWithItems(contents);
}

TextInjector::RestoreDecision TextInjector::restoreDecision(const Snapshot& snapshot, qint64 changeCount,
                                                            const std::optional<QString>& string,
                                                            std::chrono::milliseconds waited) {
    if (changeCount != snapshot.changeCount || !string || *string != snapshot.text)
        return RestoreDecision::abandonForeignContent;
    if (waited < graceWindow) return RestoreDecision::keepWaiting;
    return RestoreDecision::restore;
}

QCoro::Task<TextInjector::RestoreDecision> TextInjector::runRestoreLoop(Snapshot snapshot,
                                                                        PasteboardWriting* pasteboard) {
    ClipboardInjectionSequence& seq = sequence();
    if (!seq.pending || seq.pending->id != snapshot.id) co_return RestoreDecision::abandonForeignContent;
    if (snapshot.pasteboardID != pasteboard) co_return RestoreDecision::abandonForeignContent;
    if (!snapshot.previousContents) {
        seq.finish(snapshot.id);
        co_return RestoreDecision::abandonForeignContent;
    }
    std::chrono::milliseconds waited{0};
    RestoreDecision decision = RestoreDecision::abandonForeignContent;
    while (true) {
        decision = restoreDecision(snapshot, pasteboard->changeCount(), pasteboard->string(), waited);
        if (decision == RestoreDecision::abandonForeignContent) {
            log().debug("⌨️ TextInjector: clipboard changed by another app — skipping restore");
            break;
        }
        if (decision == RestoreDecision::keepWaiting) {
            const bool slept = co_await environment().sleep(pollInterval);
            if (!slept) {
                log().debug("⌨️ TextInjector: restore wait cancelled — {}", pub(QStringLiteral("cancelled")));
                decision = RestoreDecision::abandonForeignContent;
                break;
            }
            waited += pollInterval;  // counted, not measured
            continue;
        }
        if (const std::optional<qint64> reads = pasteboard->contentReadCount();
            snapshot.readsAtPaste && reads && *reads == *snapshot.readsAtPaste) {
            // Restoring now would take away the only copy of a dictation that never landed.
            decision = RestoreDecision::keepUnreadDictation;
            log().info("⌨️ TextInjector: nothing read the dictation after {} — it stays on the clipboard",
                       pub(pasteChordText(snapshot.chord)));
            if (const auto& show = environment().showNotice) show(unreadNotice(snapshot.chord, snapshot.windowUnknown));
            break;
        }
        restorePasteboard(*snapshot.previousContents, *pasteboard);
        if (snapshot.previousPrimary) pasteboard->replacePrimaryWithItem(*snapshot.previousPrimary);
        log().debug("⌨️ TextInjector: clipboard restored after grace window");
        break;
    }
    seq.finish(snapshot.id);
    co_return decision;
}

}  // namespace mb
