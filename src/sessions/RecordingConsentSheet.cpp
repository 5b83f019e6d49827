#include "sessions/RecordingConsentSheet.h"

#include "ui/PrimaryButton.h"
#include "ui/SecondaryButton.h"
#include "ui/SymbolView.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace mb {

namespace {

// A click on the wrapped label ticks the box beside it, as a checkbox's own text would.
class ToggleOnClick : public QObject {
public:
    ToggleOnClick(QCheckBox* box, QObject* parent) : QObject(parent), box_(box) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && box_->isEnabled()) {
            box_->toggle();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QCheckBox* box_;
};

}  // namespace

RecordingConsentSheet::RecordingConsentSheet(std::function<void()> onContinue, std::function<void()> onCancel,
                                             QWidget* parent)
    : QDialog(parent), onContinue_(std::move(onContinue)), onCancel_(std::move(onCancel)) {
    setWindowTitle(tr("Announce the recording"));
    setFixedWidth(sheetWidth);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(inset, inset, inset, inset);
    column->setSpacing(spacing);
    column->setSizeConstraint(QLayout::SetFixedSize);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    // The symbol is set in the large-title font: its size in points.
    const QFont& large = ThemeTokens::fontLargeTitle();
    const int symbolSize = large.pixelSize() > 0 ? large.pixelSize() : qRound(large.pointSizeF());
    header->addWidget(new SymbolView(QStringLiteral("person.2.wave.2"), symbolSize, ThemeTokens::attention(), this));
    header->addWidget(new ThemeLabel(tr("Announce the recording"), ThemeTokens::textPrimary(), ThemeTokens::fontTitle(), this));
    header->addStretch(1);
    column->addLayout(header);

    auto* paragraph = new ThemeLabel(
        tr("Session Notes records this computer's microphone. In Austria (§ 120(2) StGB) and Germany (§ 201 StGB), "
           "recording a confidential conversation without the participants' knowledge is a criminal offence. Tell "
           "everyone in the room before you start."),
        ThemeTokens::textSecondary(), ThemeTokens::fontBodyLarge(), this);
    paragraph->setWordWrap(true);
    paragraph->setFixedWidth(sheetWidth - 2 * inset);
    column->addWidget(paragraph);

    const QString promise = tr("I will inform everyone present that the conversation is being recorded.");
    auto* toggleRow = new QHBoxLayout;
    toggleRow->setSpacing(8);
    informBox_ = new QCheckBox(this);
    informBox_->setAccessibleName(promise);
    informBox_->setChecked(false);
    auto* promiseLabel = new ThemeLabel(promise, ThemeTokens::textPrimary(), ThemeTokens::fontBody(), this);
    promiseLabel->setWordWrap(true);  // keeps its full height instead of being cut off
    promiseLabel->installEventFilter(new ToggleOnClick(informBox_, promiseLabel));
    toggleRow->addWidget(informBox_, 0, Qt::AlignTop);
    toggleRow->addWidget(promiseLabel, 1);
    column->addLayout(toggleRow);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    cancelButton_ = new SecondaryButton(tr("Cancel"), [this] {
        if (onCancel_) onCancel_();
    }, this);
    continueButton_ = new PrimaryButton(tr("Continue"), [this] {
        if (willInform() && onContinue_) onContinue_();
    }, this);
    continueButton_->setDisabledOpacity(dimmedOpacity);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(continueButton_);
    column->addLayout(buttons);

    connect(informBox_, &QCheckBox::toggled, this, [this] { updateContinue(); });
    updateContinue();
    informBox_->setFocus();
}

bool RecordingConsentSheet::willInform() const { return informBox_->isChecked(); }

qreal RecordingConsentSheet::continueOpacity() const {
    return continueButton_->isEnabled() ? 1.0 : continueButton_->disabledOpacity();
}

void RecordingConsentSheet::reject() {
    if (onCancel_) onCancel_();
}

void RecordingConsentSheet::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (continueButton_->isEnabled()) continueButton_->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void RecordingConsentSheet::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ThemeTokens::background().in(this));
}

void RecordingConsentSheet::updateContinue() { continueButton_->setEnabled(willInform()); }

}  // namespace mb
