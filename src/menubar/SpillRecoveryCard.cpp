/*
 * Offers the newest unfinished recording for transcription or deletion. The model holds the
 * spills, the one in flight and the last failure; its signals and the program's status lead to
 * refresh(), which rewrites texts, visibility and enabling from them. The two buttons check the
 * conditions again, pick the newest spill and call the given actions, transcription as a detached
 * task and deletion after a confirmation. The card does not change the model itself, but waits for
 * its signals.
 */
#include "menubar/SpillRecoveryCard.h"

#include "dictation/DetachedTask.h"
#include "platform/log/Logger.h"
#include "sessions/SpillRecoveryModel.h"
#include "settings/StatusManager.h"
#include "ui/CompactButton.h"
#include "ui/KitDrawing.h"
#include "ui/SymbolView.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace mb {

// Gives null when there is nothing to recover, so the caller must check the result. A card whose
// spills run out later is not deleted here; refresh() hides it.
SpillRecoveryCard* SpillRecoveryCard::make(SpillRecoveryModel& model, const StatusManager& status, Actions actions,
                                           QWidget* parent) {
    if (model.spills().isEmpty()) return nullptr;
    return new SpillRecoveryCard(model, status, std::move(actions), parent);
}

// Shared by refresh() and transcribeNewest(), so the enabled look and the check at the click
// follow the same rule: no recovery under way and the program ready.
bool SpillRecoveryCard::canTranscribe(const SpillRecoveryModel& model, const StatusManager& status) {
    return !model.hasInFlight() && status.status().is(AppStatus::Case::ready);
}

SpillRecoveryCard::SpillRecoveryCard(SpillRecoveryModel& model, const StatusManager& status, Actions actions,
                                     QWidget* parent)
    : QWidget(parent), model_(&model), status_(status), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("SpillRecoveryCard"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(8);

    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(8);
    titleRow->addWidget(new SymbolView(QStringLiteral("waveform.badge.exclamationmark"),
                                       ThemeTokens::fontSmall().pixelSize(), ThemeTokens::warning(), this),
                        0, Qt::AlignTop);
    title_ = new ThemeLabel(QString(), ThemeTokens::textPrimary(), ThemeTokens::systemFont(12, QFont::Medium), this);
    // Plain text keeps Qt from reading characters such as "<" in the title as markup; the failure
    // line does the same.
    title_->setTextFormat(Qt::PlainText);
    title_->setWordWrap(true);
    title_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Wrapping has no line limit of its own, so the height is capped instead: at a line spacing of
    // 16 pixels, a limit of 2 lines would give 32.
    title_->setMaximumHeight(QFontMetrics(title_->font()).lineSpacing() * titleLines);
    titleRow->addWidget(title_, 1, Qt::AlignTop);
    more_ = new ThemeLabel(QString(), ThemeTokens::textSecondary(), ThemeTokens::fontCaption(), this);
    titleRow->addWidget(more_, 0, Qt::AlignTop);
    column->addLayout(titleRow);

    failure_ = new ThemeLabel(QString(), ThemeTokens::caution(), ThemeTokens::fontCaption(), this);
    failure_->setTextFormat(Qt::PlainText);
    failure_->setWordWrap(true);
    column->addWidget(failure_);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    transcribe_ = new CompactButton(tr("Transcribe now"), ThemeTokens::accent(), ThemeColor::white(), 10,
                                    QFont::DemiBold, [this] { transcribeNewest(); }, this);
    transcribe_->setObjectName(QStringLiteral("SpillTranscribeButton"));
    transcribe_->setDisabledOpacity(0.5);
    discard_ = new CompactButton(tr("Discard"), ThemeTokens::warning(), ThemeColor::white(), 10, QFont::DemiBold,
                                 [this] { discardNewest(); }, this);
    discard_->setObjectName(QStringLiteral("SpillDiscardButton"));
    // Resting during a recovery, it keeps its look: only Transcribe now dims.
    discard_->setDisabledOpacity(1.0);
    buttons->addWidget(transcribe_);
    buttons->addWidget(discard_);
    buttons->addStretch(1);
    column->addLayout(buttons);

    for (auto signal : {&SpillRecoveryModel::spillsChanged, &SpillRecoveryModel::inFlightChanged,
                        &SpillRecoveryModel::lastFailureMessageChanged})
        connect(&model, signal, this, &SpillRecoveryCard::refresh);
    connect(&status_, &StatusManager::statusChanged, this, &SpillRecoveryCard::refresh);
    // Comes last because it fills the labels built empty above and touches both buttons, so all of
    // them must exist.
    refresh();
}

void SpillRecoveryCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = ThemeTokens::warning().in(this);
    // A tenth of the warning colour's opacity tints the card while the background shows through.
    fill.setAlphaF(0.1);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawPath(KitDrawing::roundedRect(QRectF(rect()), cornerRadius));
}

QString SpillRecoveryCard::titleText() const { return title_->text(); }
// Tests isHidden() rather than isVisible(): a label counts as hidden only when it was hidden
// itself, so the text is reported even while the menu around it is not on screen.
QString SpillRecoveryCard::moreText() const { return more_->isHidden() ? QString() : more_->text(); }
QString SpillRecoveryCard::failureText() const { return failure_->isHidden() ? QString() : failure_->text(); }

AccessibleFacts SpillRecoveryCard::accessibleFacts() const {
    return AccessibleFacts::named(QAccessible::Grouping, title_->text());
}

void SpillRecoveryCard::refresh() {
    // Once the model is gone the card keeps what it last showed.
    if (!model_) return;
    const std::optional<Spill> newest = SpillRecoveryModel::newestSpill(model_->spills());
    const bool empty = !newest;
    // The clock in actions_.now is asked only when there is a spill to name.
    title_->setText(newest ? SpillRecoveryModel::title(*newest, actions_.now()) : QString());
    const std::optional<QString> more = SpillRecoveryModel::moreCountLabel(model_->spills().size());
    more_->setText(more.value_or(QString()));
    more_->setVisible(more.has_value());
    const std::optional<QString>& failure = model_->lastFailureMessage();
    failure_->setText(failure.value_or(QString()));
    // An empty message hides the line as well, so it takes up no room in the column.
    failure_->setVisible(failure.has_value() && !failure->isEmpty());
    const bool inFlight = model_->hasInFlight();
    transcribe_->setText(inFlight ? tr("Transcribing…") : tr("Transcribe now"));
    transcribe_->updateGeometry();
    // Transcribing needs the program to be ready; discarding needs only that no recovery is under
    // way. While a dictation records, for example, the first button is dimmed and the second still
    // works.
    transcribe_->setEnabled(!empty && canTranscribe(*model_, status_) && bool(actions_.transcribe));
    discard_->setEnabled(!empty && !inFlight && bool(actions_.discard));
    setVisible(!empty);
    setAccessibleName(title_->text());
    // Emitted only when the card turns from empty to filled or back, not at each refresh, and
    // after the texts and visibility are set, so a listener finds the card up to date.
    if (empty != empty_) {
        empty_ = empty;
        Q_EMIT emptinessChanged();
    }
}

void SpillRecoveryCard::transcribeNewest() {
    if (!model_ || !canTranscribe(*model_, status_) || !actions_.transcribe) return;
    const std::optional<Spill> newest = SpillRecoveryModel::newestSpill(model_->spills());
    if (!newest) return;
    // Both buttons rest at once, before the model reports the recovery, so a second click cannot
    // slip in between.
    transcribe_->setEnabled(false);
    discard_->setEnabled(false);
    // Refreshed at the end also when the model did not change (a refusal while busy).
    startDetachedTask([self = QPointer<SpillRecoveryCard>(this), transcribe = actions_.transcribe,
                       spill = *newest](CancellationToken) {
        // The spill and the action travel as parameters and so live in the coroutine's frame until
        // it ends. The card is held only weakly: if the menu closes during the recovery, the work
        // goes on and the last refresh is skipped.
        return [](QPointer<SpillRecoveryCard> card, std::function<QCoro::Task<void>(Spill)> run,
                  Spill s) -> QCoro::Task<void> {
            co_await run(std::move(s));
            if (card) card->refresh();
        }(self, transcribe, spill);
    });
}

void SpillRecoveryCard::discardNewest() {
    // An open confirmation blocks a second one, so repeated clicks do not stack dialogs.
    if (!model_ || model_->hasInFlight() || !actions_.discard || confirmation_) return;
    const std::optional<Spill> newest = SpillRecoveryModel::newestSpill(model_->spills());
    if (!newest) return;
    // Window-modal over the menu, so the popover stays while the user decides.
    const QString question = tr("Discard this unfinished recording?");
    // Its parent is the card's top-level window, which is also the window that the modality
    // blocks.
    confirmation_ = new QMessageBox(QMessageBox::Warning, question, question, QMessageBox::NoButton, window());
    confirmation_->setInformativeText(tr("The audio is deleted permanently and cannot be transcribed later."));
    confirmation_->setAttribute(Qt::WA_DeleteOnClose);
    confirmation_->setWindowModality(Qt::WindowModal);
    QPushButton* discard = confirmation_->addButton(tr("Discard Recording"), QMessageBox::DestructiveRole);
    confirmation_->addButton(tr("Cancel"), QMessageBox::RejectRole);
    // Keeps a copy of the spill the question was about. If a newer one turns up while the dialog
    // is open, the answer still applies to the first, not to whatever is newest by then.
    connect(confirmation_, &QMessageBox::buttonClicked, this, [this, discard, spill = *newest](QAbstractButton* b) {
        // Cancel ends here, as does an answer given after the model has gone.
        if (b != discard || !model_) return;
        // A recovery may have started on this spill while the dialog was open: its audio stays.
        if (model_->inFlight() == spill) {
            Logger::general().info("🖥 MenuBar: discard skipped, the recording is being transcribed");
            return;
        }
        // Reached also when a different spill is in flight, since only the one being transcribed
        // is spared.
        actions_.discard(spill);
    });
    // show() returns at once instead of waiting as exec() would, so the answer arrives later
    // through buttonClicked.
    confirmation_->show();
}

}  // namespace mb
