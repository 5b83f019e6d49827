/*
 * Draws a row that asks for the running recording to be promoted and shows that the request is
 * under way. press() sets isPromoting_, redraws and starts a detached coroutine; when the command
 * ends, the coroutine clears the flag and redraws if the row still exists. refresh() derives the
 * whole look from that one flag, so it has to run after each change to it.
 */
#include "menubar/PromoteToMeetingRow.h"

#include "dictation/DetachedTask.h"
#include "ui/CompactButton.h"
#include "ui/SymbolView.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QProgressBar>

namespace mb {

namespace {
QString tr(const char* text) { return QCoreApplication::translate("PromoteToMeetingRow", text); }
}  // namespace

PromoteToMeetingRow::PromoteToMeetingRow(MenuCommands commands, QWidget* parent)
    : QWidget(parent), commands_(std::move(commands)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(8);
    button_ = new CompactButton(tr("Promote"), ThemeTokens::attention(), ThemeColor::white(), 10, QFont::DemiBold,
                                [this] { press(); }, this);
    // A small busy bar stands for the platform's mini spinner.
    auto* busy = new QProgressBar(this);
    // A range of 0 to 0 makes QProgressBar show a moving busy bar instead of a percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(28, 6);
    spinner_ = busy;
    setAccessibleDescription(
        tr("Upgrades this Talk recording to full Session Notes. Audio recorded so far is preserved."));
    // The order matters: refresh() inserts the symbol and the title at places 0 and 1, ahead of
    // this stretch, which pushes the spinner and the button to the right edge. refresh() also uses
    // spinner_ and button_, so both must exist by now.
    row->addStretch(1);
    refresh();
    row->addWidget(spinner_);
    row->addWidget(button_);
}

QString PromoteToMeetingRow::title() const { return title_->text(); }

void PromoteToMeetingRow::refresh() {
    auto* row = qobject_cast<QHBoxLayout*>(layout());
    // The symbol's and the title's colours follow the busy state: both are made anew.
    delete symbol_;
    // Deleting a widget takes it out of its layout too, so places 0 and 1 are free again below. On
    // the first call both pointers are null and nothing is deleted.
    delete title_;
    symbol_ = new SymbolView(QStringLiteral("arrow.up.circle"), 12,
                             isPromoting_ ? ThemeTokens::textMuted() : ThemeTokens::attention(), this);
    title_ = new ThemeLabel(isPromoting_ ? tr("Switching to Session…") : tr("Promote to Session"),
                            isPromoting_ ? ThemeTokens::textMuted() : ThemeTokens::textPrimary(),
                            ThemeTokens::systemFont(13, QFont::Medium), this);
    if (row) {
        row->insertWidget(0, symbol_);
        row->insertWidget(1, title_);
    }
    spinner_->setVisible(isPromoting_);
    button_->setVisible(!isPromoting_);
    setEnabled(!isPromoting_);
    setAccessibleName(isPromoting_ ? tr("Switching current recording to Session mode") : tr("Promote to Session mode"));
}

void PromoteToMeetingRow::press() {
    if (isPromoting_) return;
    isPromoting_ = true;
    refresh();
    QPointer<PromoteToMeetingRow> self(this);
    startDetachedTask([self, call = commands_.promoteToMeeting](CancellationToken) -> QCoro::Task<void> {
        // The values go in as parameters because a coroutine keeps its parameters in its own
        // frame, while a lambda's captures die with the lambda object, perhaps before co_await
        // resumes. With an empty command the row returns to its idle look at once.
        return [](QPointer<PromoteToMeetingRow> row, std::function<QCoro::Task<void>()> promote) -> QCoro::Task<void> {
            if (promote) co_await promote();
            if (row) {
                row->isPromoting_ = false;
                row->refresh();
            }
        }(self, call);
    });
}

}  // namespace mb
