#pragma once

#include <QWidget>

namespace mb {

class AudioDeviceManager;

// "iPhone Microphone" with a check mark, while the chosen input device is an iPhone used
// as a microphone. Linux has no such device, so the row never shows there, but the rule
// stands for any device list that reports one. Main thread only.
class IPhoneMicrophoneRow : public QWidget {
    Q_OBJECT
public:
    // The chosen device is in the current list and is an iPhone.
    static bool isPresent(const AudioDeviceManager* devices);

    explicit IPhoneMicrophoneRow(QWidget* parent = nullptr);
};

}  // namespace mb
