#pragma once

#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace mb {

class AppSettings;
class CustomToggle;
class SectionHeading;

// A one-row General section: the heading on the leading side and a switch named by the
// title on the trailing side. The switch shows the setting it reads; a flip by the user
// is handed to the writer, and the switch then shows the setting again (so a write that
// did not take springs back). Main thread only.
class SwitchRowSection : public QWidget {
    Q_OBJECT
public:
    SwitchRowSection(const QString& title, const QString& description, std::function<bool()> read,
                     std::function<void(bool)> write, QWidget* parent = nullptr);

    CustomToggle* toggle() const { return toggle_; }
    SectionHeading* heading() const { return heading_; }
    // The heading's column, for a line under the description.
    QVBoxLayout* textColumn() const;

    // Shows the setting again.
    void refresh();

private:
    std::function<bool()> read_;
    std::function<void(bool)> write_;
    SectionHeading* heading_ = nullptr;
    CustomToggle* toggle_ = nullptr;
};

// "Preview Before Pasting": the result panel before a Talk text is pasted.
class OutputDeliverySection : public SwitchRowSection {
    Q_OBJECT
public:
    explicit OutputDeliverySection(AppSettings& settings, QWidget* parent = nullptr);
};

// "Sound Feedback": the start and stop sounds.
class SoundFeedbackSection : public SwitchRowSection {
    Q_OBJECT
public:
    explicit SoundFeedbackSection(AppSettings& settings, QWidget* parent = nullptr);
};

}  // namespace mb
