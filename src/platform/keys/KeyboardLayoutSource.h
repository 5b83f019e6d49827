#pragma once

#include "platform/keys/KeyboardLayoutData.h"

#include <QObject>

#include <memory>

namespace mb {

// The current keyboard layout of the desktop and the notice that the user selected another
// one. Main thread only.
class KeyboardLayoutSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The layout in use, or nothing when the desktop offers no layout data.
    virtual std::shared_ptr<const KeyboardLayoutData> currentLayout() = 0;

    // The process-wide source: the X server's keyboard, or one without data when no X
    // display is reachable. Tests replace it with setShared() and restore with nullptr.
    static KeyboardLayoutSource& shared();
    static void setShared(KeyboardLayoutSource* source);

Q_SIGNALS:
    // Another layout or keymap was selected.
    void selectedInputSourceChanged();
};

// A layout fixed by the caller; tests switch it with setLayout().
class StaticKeyboardLayoutSource : public KeyboardLayoutSource {
    Q_OBJECT
public:
    explicit StaticKeyboardLayoutSource(std::shared_ptr<const KeyboardLayoutData> layout = nullptr,
                                        QObject* parent = nullptr)
        : KeyboardLayoutSource(parent), layout_(std::move(layout)) {}

    std::shared_ptr<const KeyboardLayoutData> currentLayout() override { return layout_; }
    void setLayout(std::shared_ptr<const KeyboardLayoutData> layout) {
        layout_ = std::move(layout);
        Q_EMIT selectedInputSourceChanged();
    }

private:
    std::shared_ptr<const KeyboardLayoutData> layout_;
};

}  // namespace mb
