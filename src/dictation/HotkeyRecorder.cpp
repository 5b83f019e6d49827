#include "dictation/HotkeyRecorder.h"

#include "platform/keys/GlobalKeyTap.h"
#include "platform/keys/KeyboardLayoutSource.h"
#include "platform/keys/LocalKeyMonitor.h"

#include <QCoreApplication>
#include <QPointer>

namespace mb {

HotkeyRecorder::Monitors HotkeyRecorder::Monitors::applicationLocal() {
    Monitors m;
    m.add = [](MonitorHandler handler) -> MonitorToken {
        // Every press is the recorder's while it runs, so no menu shortcut takes one either.
        std::shared_ptr<LocalKeyMonitor> monitor = LocalKeyMonitor::add(
            LocalKeyMonitor::keyDown | LocalKeyMonitor::flagsChanged,
            [handler](const LocalKeyEvent& e, bool deliver) { return deliver ? handler(e) : true; });
        return monitor;
    };
    m.remove = [](const MonitorToken&) {
        // The monitor goes with its last token.
    };
    return m;
}

HotkeyRecorder::HotkeyRecorder(QObject* parent) : QObject(parent), monitors(Monitors::applicationLocal()) {}

HotkeyRecorder::~HotkeyRecorder() {
    if (monitor_ && monitors.remove) monitors.remove(monitor_);
    monitor_.reset();
}

void HotkeyRecorder::setRecording(bool recording) {
    if (isRecording_ == recording) return;
    isRecording_ = recording;
    Q_EMIT isRecordingChanged();
}

void HotkeyRecorder::start(KeyCallback onKey) {
    if (monitor_) return;
    onKey_ = std::move(onKey);
    setRecording(true);
    QPointer<HotkeyRecorder> self(this);
    if (monitors.add)
        monitor_ = monitors.add([self](const LocalKeyEvent& e) {
            if (!self) return false;
            self->handleKeyEvent(e.keyCode, e.modifierFlags);
            return true;
        });
}

void HotkeyRecorder::stop() {
    setRecording(false);
    onKey_ = nullptr;
    if (monitor_) {
        MonitorToken token = std::move(monitor_);
        monitor_.reset();
        if (monitors.remove) monitors.remove(token);
    }
}

void HotkeyRecorder::handleKeyEvent(KeyCode code, std::uint64_t) {
    // A key we have no code for cannot be stored: the capture waits for another.
    if (code == KeyCodes::capsLock || code == KeyCodes::unknown) return;
    KeyCallback callback = onKey_;
    stop();
    if (code == KeyCodes::escape) return;
    if (callback) callback(code, keyDisplayName(code));
}

bool HotkeyRecorder::canCreateEventTap() { return canCreateGlobalKeyTap(); }

const std::vector<std::pair<KeyCode, QString>>& HotkeyRecorder::keyNameTable() {
    // The other platform's Option and Command keys are Alt and Super here; its Delete
    // key is Backspace and its Forward Delete is Delete, its Help key sits where Insert is.
    static const std::vector<std::pair<KeyCode, QString>> table = {
        {58, tr("Left Alt")},     {61, tr("Right Alt")},      {59, tr("Left Control")}, {62, tr("Right Control")},
        {56, tr("Left Shift")},   {60, tr("Right Shift")},    {55, tr("Left Super")},   {54, tr("Right Super")},
        {57, tr("Caps Lock")},    {63, tr("fn")},             {49, tr("Space")},        {36, tr("Return")},
        {48, tr("Tab")},          {53, tr("Escape")},         {51, tr("Backspace")},    {117, tr("Delete")},
        {76, tr("Enter (Numpad)")}, {123, QStringLiteral("←")}, {124, QStringLiteral("→")}, {125, QStringLiteral("↓")},
        {126, QStringLiteral("↑")}, {115, tr("Home")},        {119, tr("End")},         {116, tr("Page Up")},
        {121, tr("Page Down")},   {122, QStringLiteral("F1")}, {120, QStringLiteral("F2")}, {99, QStringLiteral("F3")},
        {118, QStringLiteral("F4")}, {96, QStringLiteral("F5")}, {97, QStringLiteral("F6")}, {98, QStringLiteral("F7")},
        {100, QStringLiteral("F8")}, {101, QStringLiteral("F9")}, {109, QStringLiteral("F10")},
        {103, QStringLiteral("F11")}, {111, QStringLiteral("F12")}, {105, QStringLiteral("F13")},
        {107, QStringLiteral("F14")}, {113, QStringLiteral("F15")}, {106, QStringLiteral("F16")},
        {64, QStringLiteral("F17")}, {79, QStringLiteral("F18")}, {80, QStringLiteral("F19")}, {90, QStringLiteral("F20")},
        {82, tr("Numpad 0")},     {83, tr("Numpad 1")},       {84, tr("Numpad 2")},     {85, tr("Numpad 3")},
        {86, tr("Numpad 4")},     {87, tr("Numpad 5")},       {88, tr("Numpad 6")},     {89, tr("Numpad 7")},
        {91, tr("Numpad 8")},     {92, tr("Numpad 9")},       {65, tr("Numpad .")},     {67, tr("Numpad *")},
        {69, tr("Numpad +")},     {75, tr("Numpad /")},       {78, tr("Numpad -")},     {81, tr("Numpad =")},
        {71, tr("Clear")},        {114, tr("Insert")},        {110, tr("Menu")},
    };
    return table;
}

std::optional<QString> HotkeyRecorder::layoutCharacterName(KeyCode code) {
    const auto layout = KeyboardLayoutSource::shared().currentLayout();
    if (!layout) return std::nullopt;
    const std::optional<QString> text = layout->translate(code, 0);
    if (!text) return std::nullopt;
    qsizetype from = 0;
    qsizetype to = text->size();
    while (from < to && text->at(from).category() == QChar::Other_Control) ++from;
    while (to > from && text->at(to - 1).category() == QChar::Other_Control) --to;
    const QString trimmed = text->mid(from, to - from);
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed.toUpper();
}

QString HotkeyRecorder::keyDisplayName(KeyCode code) {
    // Where the desktop binds the key itself, its name is the one the desktop shows.
    if (auto bound = boundKeyName(code)) return *bound;
    for (const auto& [c, name] : keyNameTable())
        if (c == code) return name;
    if (auto name = layoutCharacterName(code)) return *name;
    return QStringLiteral("Key %1").arg(code);
}

}  // namespace mb
