#pragma once

#include <QDialog>

#include <functional>

class QCheckBox;

namespace mb {

class PrimaryButton;
class SecondaryButton;

// The notice shown before the first session recording: the user promises to tell everyone
// present. "Continue" stays disabled (and dimmed to half) until the box is ticked. It only
// reports the choice; whoever presents it closes it. Built anew, unticked, for every
// presentation. Main thread only.
class RecordingConsentSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 420;
    static constexpr int inset = 24;
    static constexpr int spacing = 16;
    static constexpr qreal dimmedOpacity = 0.5;

    RecordingConsentSheet(std::function<void()> onContinue, std::function<void()> onCancel,
                          QWidget* parent = nullptr);

    bool willInform() const;
    QCheckBox* informBox() const { return informBox_; }
    SecondaryButton* cancelButton() const { return cancelButton_; }
    PrimaryButton* continueButton() const { return continueButton_; }
    // The opacity "Continue" is drawn at now.
    qreal continueOpacity() const;

protected:
    // Escape and the window's close button cancel, like "Cancel"; the presenter closes it.
    void reject() override;
    void paintEvent(QPaintEvent* event) override;
    // Return is "Continue", the sheet's main action, once the box is ticked.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void updateContinue();

    std::function<void()> onContinue_;
    std::function<void()> onCancel_;
    QCheckBox* informBox_ = nullptr;
    SecondaryButton* cancelButton_ = nullptr;
    PrimaryButton* continueButton_ = nullptr;
};

}  // namespace mb
