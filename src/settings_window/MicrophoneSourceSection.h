#pragma once

#include <QWidget>

class QComboBox;

namespace mb {

class AudioDeviceManager;

// The General tab's microphone choice: "System Default" and the input devices as the
// device manager lists them, showing the remembered device while it is attached, and a
// note while the chosen device is a phone used as a microphone. The list and the choice
// follow the manager live; a choice is written back to it. Main thread only.
class MicrophoneSourceSection : public QWidget {
    Q_OBJECT
public:
    explicit MicrophoneSourceSection(AudioDeviceManager& deviceManager, QWidget* parent = nullptr);

    // The picker's value: a uid, or empty for "System Default".
    QString pickerSelection() const;
    void setPickerSelection(const QString& uid);

    QComboBox* picker() const { return picker_; }
    QWidget* continuityNote() const { return continuityNote_; }

private:
    void rebuild();

    AudioDeviceManager& deviceManager_;
    QComboBox* picker_ = nullptr;
    QWidget* continuityNote_ = nullptr;
};

}  // namespace mb
