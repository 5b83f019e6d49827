#pragma once

#include "platform/keys/KeyCode.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace mb {

struct LocalKeyEvent;

// Captures the next key the user presses in one of this program's windows, for the
// screens that choose the Talk key or the Session key. Also names key codes for display
// and tells whether global key access works. Main thread only.
class HotkeyRecorder : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
public:
    using KeyCallback = std::function<void(KeyCode, const QString&)>;
    // A monitor's handler takes the key and returns whether the event is swallowed.
    using MonitorHandler = std::function<bool(const LocalKeyEvent&)>;
    using MonitorToken = std::shared_ptr<void>;

    // How a key monitor is added and removed; replaceable.
    struct Monitors {
        std::function<MonitorToken(MonitorHandler)> add;
        std::function<void(const MonitorToken&)> remove;
        // This program's windows: key downs and modifier changes.
        static Monitors applicationLocal();
    };

    explicit HotkeyRecorder(QObject* parent = nullptr);
    ~HotkeyRecorder() override;

    bool isRecording() const { return isRecording_; }

    // The callback receives (key code, key name) once; a capture already running keeps its own.
    void start(KeyCallback onKey);
    // Ends the capture without a result.
    void stop();

    Monitors monitors;

    // The probe of global key access: creates a key tap and removes it at once.
    static bool canCreateEventTap();
    // The fixed name of the key, else its character in the current layout, else "Key " and the code.
    static QString keyDisplayName(KeyCode code);
    // The upper-cased character the key types without modifiers in the current layout.
    static std::optional<QString> layoutCharacterName(KeyCode code);
    // The fixed names of the keys that type no character, in table order.
    static const std::vector<std::pair<KeyCode, QString>>& keyNameTable();

    // What the monitor does with one key while a capture runs.
    void handleKeyEvent(KeyCode code, std::uint64_t modifierFlags);

Q_SIGNALS:
    void isRecordingChanged();

private:
    void setRecording(bool recording);

    bool isRecording_ = false;
    MonitorToken monitor_;
    KeyCallback onKey_;
};

}  // namespace mb
