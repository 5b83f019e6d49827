#include "menubar/SpillRecoveryCard.h"

#include "dictation/DetachedTask.h"
#include "platform/log/Logger.h"
#include "sessions/SpillRecoveryModel.h"
#include "ui/KitDrawing.h"
#include "ui/ThemeTokens.h"

#include <QMessageBox>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace mb {

namespace {

void paint(QLabel* label, const ThemeColor& color, const QFont& font) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color.in(label));
    label->setPalette(p);
    label->setFont(font);
}

}  // namespace

SpillRecoveryCard* SpillRecoveryCard::make(SpillRecoveryModel& model, Actions actions, QWidget* parent) {
    if (model.spills().isEmpty()) return nullptr;
    return new SpillRecoveryCard(model, std::move(actions), parent);
}

SpillRecoveryCard::SpillRecoveryCard(SpillRecoveryModel& model, Actions actions, QWidget* parent)
    : QWidget(parent), model_(&model), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("SpillRecoveryCard"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(4);
    title_ = new QLabel(this);
    title_->setWordWrap(true);
    paint(title_, ThemeTokens::textPrimary(), ThemeTokens::fontBody());
    more_ = new QLabel(this);
    paint(more_, ThemeTokens::textSecondary(), ThemeTokens::fontCaption());
    failure_ = new QLabel(this);
    failure_->setWordWrap(true);
    paint(failure_, ThemeTokens::errorText(), ThemeTokens::fontCaption());
    column->addWidget(title_);
    column->addWidget(more_);
    column->addWidget(failure_);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    transcribe_ = new QPushButton(tr("Transcribe"), this);
    discard_ = new QPushButton(tr("Discard"), this);
    transcribe_->setObjectName(QStringLiteral("SpillTranscribeButton"));
    discard_->setObjectName(QStringLiteral("SpillDiscardButton"));
    buttons->addStretch(1);
    buttons->addWidget(discard_);
    buttons->addWidget(transcribe_);
    column->addLayout(buttons);
    connect(transcribe_, &QPushButton::clicked, this, &SpillRecoveryCard::transcribeNewest);
    connect(discard_, &QPushButton::clicked, this, &SpillRecoveryCard::discardNewest);

    for (auto signal : {&SpillRecoveryModel::spillsChanged, &SpillRecoveryModel::inFlightChanged,
                        &SpillRecoveryModel::lastFailureMessageChanged})
        connect(&model, signal, this, &SpillRecoveryCard::refresh);
    refresh();
}

void SpillRecoveryCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(ThemeTokens::surface().in(this));
    p.drawPath(KitDrawing::roundedRect(area, cornerRadius));
    KitDrawing::strokeOutline(p, area, cornerRadius, ThemeTokens::border().in(this));
}

QString SpillRecoveryCard::titleText() const { return title_->text(); }
QString SpillRecoveryCard::moreText() const { return more_->isHidden() ? QString() : more_->text(); }
QString SpillRecoveryCard::failureText() const { return failure_->isHidden() ? QString() : failure_->text(); }

void SpillRecoveryCard::refresh() {
    if (!model_) return;
    const std::optional<Spill> newest = SpillRecoveryModel::newestSpill(model_->spills());
    const bool empty = !newest;
    title_->setText(newest ? SpillRecoveryModel::title(*newest, actions_.now()) : QString());
    const std::optional<QString> more = SpillRecoveryModel::moreCountLabel(model_->spills().size());
    more_->setText(more.value_or(QString()));
    more_->setVisible(more.has_value());
    const std::optional<QString>& failure = model_->lastFailureMessage();
    failure_->setText(failure.value_or(QString()));
    failure_->setVisible(failure.has_value() && !failure->isEmpty());
    const bool idle = !model_->hasInFlight() && !empty;
    transcribe_->setEnabled(idle && bool(actions_.transcribe) && (!actions_.isReady || actions_.isReady()));
    discard_->setEnabled(idle && bool(actions_.discard));
    setVisible(!empty);
    setAccessibleName(title_->text());
    if (empty != empty_) {
        empty_ = empty;
        Q_EMIT emptinessChanged();
    }
}

void SpillRecoveryCard::transcribeNewest() {
    if (!model_ || model_->hasInFlight() || !actions_.transcribe || (actions_.isReady && !actions_.isReady())) return;
    const std::optional<Spill> newest = SpillRecoveryModel::newestSpill(model_->spills());
    if (!newest) return;
    transcribe_->setEnabled(false);
    discard_->setEnabled(false);
    // Refreshed at the end also when the model did not change (a refusal while busy).
    startDetachedTask([self = QPointer<SpillRecoveryCard>(this), transcribe = actions_.transcribe,
                       spill = *newest](CancellationToken) {
        return [](QPointer<SpillRecoveryCard> card, std::function<QCoro::Task<void>(Spill)> run,
                  Spill s) -> QCoro::Task<void> {
            co_await run(std::move(s));
            if (card) card->refresh();
        }(self, transcribe, spill);
    });
}

void SpillRecoveryCard::discardNewest() {
    if (!model_ || model_->hasInFlight() || !actions_.discard || confirmation_) return;
    const std::optional<Spill> newest = SpillRecoveryModel::newestSpill(model_->spills());
    if (!newest) return;
    // Window-modal over the menu, so the popover stays while the user decides.
    const QString question = tr("Discard this unfinished recording?");
    confirmation_ = new QMessageBox(QMessageBox::Warning, question, question, QMessageBox::NoButton, window());
    confirmation_->setInformativeText(tr("The audio is deleted permanently and cannot be transcribed later."));
    confirmation_->setAttribute(Qt::WA_DeleteOnClose);
    confirmation_->setWindowModality(Qt::WindowModal);
    QPushButton* discard = confirmation_->addButton(tr("Discard Recording"), QMessageBox::DestructiveRole);
    confirmation_->addButton(tr("Cancel"), QMessageBox::RejectRole);
    connect(confirmation_, &QMessageBox::buttonClicked, this, [this, discard, spill = *newest](QAbstractButton* b) {
        if (b != discard || !model_) return;
        // A recovery may have started on this spill while the dialog was open: its audio stays.
        if (model_->inFlight() == spill) {
            Logger::general().info("🖥 MenuBar: discard skipped, the recording is being transcribed");
            return;
        }
        actions_.discard(spill);
    });
    confirmation_->show();
}

}  // namespace mb
