#pragma once

#include "platform/keys/KeyCode.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace mb {

class AppSettings;
class HotkeyRecorder;
class SectionHeading;
class TextLinkButton;
class ThemeLabel;

// A key as a chip: its name in 13-point medium text on the strong surface, in a rounded
// outline. Main thread only.
class KeyChip : public QWidget {
    Q_OBJECT
public:
    explicit KeyChip(QWidget* parent = nullptr);
    const QString& text() const { return text_; }
    void setText(const QString& text);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
};

// A General section that chooses one global hot key: its heading, the key's chip beside
// the button that records the next key press, and the note of a refused key. A key equal
// to the other hot key is refused; any other is stored and the callback runs once. Stops
// its recorder when it is hidden or goes, so a key pressed later is never applied.
// Main thread only.
class HotkeyKeySection : public QWidget {
    Q_OBJECT
public:
    ~HotkeyKeySection() override;

    // The change button's action: clears the note and starts recording (a recording in
    // progress goes on).
    void startRecordingHotkey();
    // What the recorder reports.
    virtual void applyRecordedHotkey(KeyCode code, const QString& name) = 0;

    const std::optional<QString>& clashMessage() const { return clashMessage_; }
    HotkeyRecorder& recorder() const { return recorder_; }
    SectionHeading* heading() const { return heading_; }
    KeyChip* chip() const { return chip_; }
    TextLinkButton* changeButton() const { return changeButton_; }
    ThemeLabel* clashNote() const { return clashNote_; }

protected:
    HotkeyKeySection(AppSettings& settings, HotkeyRecorder& recorder, std::function<void()> onChanged,
                     const QString& title, const QString& description, QWidget* parent);
    // Call once the subclass is ready; adds the consent note first when given.
    void buildKeyRow(const QString& noteAboveRow = {});

    virtual QString keyName() const = 0;
    virtual QString changeLabel(bool recording) const = 0;  // the change button's accessible name
    // Stores the key, or sets the note when it equals the other hot key.
    void apply(KeyCode code, KeyCode otherKey, const QString& clashText,
               const std::function<void()>& store);
    // Redraws the chip and the button from the stored key and the recorder.
    void refresh();

    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

    AppSettings& settings_;

private:
    void setClashMessage(std::optional<QString> message);

    HotkeyRecorder& recorder_;
    std::function<void()> onChanged_;
    std::optional<QString> clashMessage_;
    SectionHeading* heading_ = nullptr;
    KeyChip* chip_ = nullptr;
    TextLinkButton* changeButton_ = nullptr;
    ThemeLabel* clashNote_ = nullptr;
};

// The push-to-talk key: AppSettings' hotkey code and name, refused when it is the Session
// key. Its description follows the toggle mode.
class PushToTalkKeySection : public HotkeyKeySection {
    Q_OBJECT
public:
    PushToTalkKeySection(AppSettings& settings, HotkeyRecorder& hotkeyRecorder, std::function<void()> onHotkeyChanged,
                         QWidget* parent = nullptr);
    void applyRecordedHotkey(KeyCode code, const QString& name) override;
    static QString descriptionText(bool toggleMode);

protected:
    QString keyName() const override;
    QString changeLabel(bool recording) const override;
};

// The Session key: "meetingHotkeyKeyCode" and "meetingHotkeyName" of the store (F7 when
// absent), read each time it is drawn; refused when it is the Talk key.
class MeetingHotkeyKeySection : public HotkeyKeySection {
    Q_OBJECT
public:
    MeetingHotkeyKeySection(AppSettings& settings, HotkeyRecorder& meetingHotkeyRecorder,
                            std::function<void()> onMeetingHotkeyChanged, QWidget* parent = nullptr);
    void applyRecordedHotkey(KeyCode code, const QString& name) override;

protected:
    QString keyName() const override;
    QString changeLabel(bool recording) const override;
};

}  // namespace mb
