#pragma once

#include "platform/clipboard/PasteboardWriting.h"
#include "platform/keys/KeyCode.h"
#include "platform/keys/PasteChord.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace mb {

class KeyboardLayoutData;

// What a key types with a modifier state (LayoutModifiers bits), in the current layout.
using KeyTranslator = std::function<std::optional<QString>(KeyCode, std::uint32_t)>;

// Types a finished dictation into the application that has the keyboard focus: the text
// goes on the clipboard, the window's paste chord follows (Ctrl+V; Ctrl+Shift+V or
// Shift+Insert in terminals), and after a grace window the user's previous clipboard comes
// back unless another program wrote to it meanwhile, or nothing read the dictation (it
// cannot have landed, so it stays for the user to paste).
// Where keys may not or should not be posted, the text stays on the clipboard and a notice
// says to paste by hand. Static state only. Main thread only.
class TextInjector {
public:
    // keepUnreadDictation: nothing read the dictation after the paste chord, so it cannot
    // have landed; it stays on the clipboard for the user to paste.
    enum class RestoreDecision { restore, abandonForeignContent, keepWaiting, keepUnreadDictation };

    struct Snapshot {
        QUuid id;
        const PasteboardWriting* pasteboardID = nullptr;
        QString text;
        qint64 changeCount = 0;
        // One list of representations per item; absent when nothing is to be restored.
        std::optional<QList<PasteboardItem>> previousContents;
        // The chord that was posted, and the pasteboard's read count when it was.
        PasteChord chord = PasteChord::controlV;
        std::optional<qint64> readsAtPaste;
        // The window in front named no class or app id, so the chord was a guess.
        bool windowUnknown = false;
        // The primary selection before the dictation was offered there (for a chord that
        // pastes it); put back with the clipboard.
        std::optional<PasteboardItem> previousPrimary;
    };

    // The one injection whose restore has not finished.
    class ClipboardInjectionSequence {
    public:
        std::optional<Snapshot> pending;
        void finish(const QUuid& id);
    };

    static constexpr std::chrono::milliseconds graceWindow{1500};
    static constexpr std::chrono::milliseconds pollInterval{100};
    static constexpr std::chrono::milliseconds longestRead{150};
    static constexpr qint64 largestPreviousContents = 52428800;
    static constexpr KeyCode fallbackPasteKeyCode = KeyCodes::v;
    static constexpr int searchedKeyCodes = 128;

    // The services the injector uses; tests replace them and call resetEnvironment().
    struct Environment {
        std::function<bool()> isTestHost;
        std::function<bool()> isAccessibilityTrusted;
        std::function<std::optional<qint64>()> frontmostProcessID;
        std::function<qint64()> ownProcessID;
        std::function<PasteboardWriting&()> pasteboard;
        std::function<std::optional<KeyTranslator>()> makeKeyTranslator;
        // Posts the paste chord (with the key that types "v"); false when nothing could be posted.
        std::function<bool(PasteChord, KeyCode)> postPasteChord;
        // WM_CLASS names of the window in front, which decide the chord.
        std::function<QStringList()> frontmostWindowClasses;
        std::function<void(const QString&)> showNotice;
        // Sleeps on the monotonic clock; false when the wait was cancelled.
        std::function<QCoro::Task<bool>(std::chrono::milliseconds)> sleep;
        std::function<std::chrono::steady_clock::time_point()> monotonicNow;
    };
    static Environment& environment();
    static void resetEnvironment();

    // The process of the application in front when the last Talk capture stopped; taken
    // by the next injection of a non-empty text.
    static inline std::optional<qint64> targetProcessID;

    static ClipboardInjectionSequence& sequence();

    static void inject(const QString& text, bool checkTarget);
    // The text on the clipboard and the notice to paste it by hand, as for a changed target;
    // no keys. Takes the captured target like an injection.
    static void copyForManualPaste(const QString& text);

    static Snapshot snapshotPasteboard(const QString& text, PasteboardWriting& pasteboard);
    static std::optional<QList<PasteboardItem>> readPasteboardContents(PasteboardWriting& pasteboard);
    // The primary selection within the same bounds as the clipboard; nothing past them.
    static std::optional<PasteboardItem> readPrimaryContents(PasteboardWriting& pasteboard);
    static void restorePasteboard(const QList<PasteboardItem>& contents, PasteboardWriting& pasteboard);
    static QCoro::Task<RestoreDecision> runRestoreLoop(Snapshot snapshot, PasteboardWriting* pasteboard);
    static RestoreDecision restoreDecision(const Snapshot& snapshot, qint64 changeCount,
                                           const std::optional<QString>& string, std::chrono::milliseconds waited);
    static std::optional<QString> copiedNotice(bool accessibilityGranted, bool targetChanged,
                                               PasteChord chord = PasteChord::controlV);
    // The notice for a dictation nothing read: it names the chord, or both the ordinary and
    // the terminal chord when the window in front was unknown.
    static QString unreadNotice(PasteChord chord, bool windowUnknown);
    static std::optional<KeyTranslator> makeKeyTranslator();
    static std::optional<QString> translateKeyCode(KeyCode code, std::uint32_t modifierState,
                                                   const KeyboardLayoutData& layout);
    // The key that types "v" with the shortcut modifier held.
    static KeyCode pasteKeyCode(const std::optional<KeyTranslator>& translator);

private:
    static bool testHost();
};

}  // namespace mb
