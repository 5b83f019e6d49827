/*
 * Shows the progress of the launch as three rows derived from the status: models, speech model,
 * language model. Each watched signal leads to rebuild, which computes the rows afresh and
 * compares them with those on screen. If only the running time differs it updates the labels in
 * place, otherwise it replaces the row widgets. The static functions hold the rules and need no
 * widget.
 */
#include "menubar/LaunchChecklist.h"

#include "settings/StatusManager.h"
#include "ui/ActivitySpinner.h"
#include "ui/SymbolView.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"

#include <QBoxLayout>
#include <QFontDatabase>

#include <limits>

namespace mb {

namespace {

// One line of the checklist; read as one element with the state as its value.
class ChecklistRow : public QWidget, public AccessibleView {
public:
    // The mark and the title's look are fixed here from the state, so a row whose state changes
    // has to be built anew; only the elapsed time can be changed later.
    ChecklistRow(const LaunchChecklist::Row& row, QWidget* parent) : QWidget(parent), row_(row) {
        auto* line = new QHBoxLayout(this);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        using S = LaunchChecklist::StepState;
        QWidget* mark = nullptr;
        switch (row.state) {
        case S::complete: mark = new SymbolView(QStringLiteral("checkmark.circle.fill"), 13, ThemeTokens::success(), this); break;
        case S::inProgress: mark = new ActivitySpinner(ActivitySpinner::Size::small, {}, this); break;
        case S::pending: mark = new SymbolView(QStringLiteral("circle"), 13, ThemeTokens::textMuted(), this); break;
        }
        line->addWidget(mark, 0, Qt::AlignVCenter);
        auto* title = new ThemeLabel(row.title, row.state == S::pending ? ThemeTokens::textMuted() : ThemeTokens::textPrimary(),
                                     ThemeTokens::systemFont(12, row.state == S::inProgress ? QFont::Medium : QFont::Normal),
                                     this);
        line->addWidget(title, 0, Qt::AlignVCenter);
        line->addStretch(1);
        // Qt 6.4 has no tabular-figure switch: the fixed-width face keeps the digits still.
        QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        digits.setPointSizeF(11);
        elapsed_ = new ThemeLabel(QString(), ThemeTokens::textMuted(), digits, this);
        line->addWidget(elapsed_, 0, Qt::AlignVCenter);
        // Goes through the setter so that a row without a time starts with its label hidden.
        setElapsed(row.elapsed);
    }

    const LaunchChecklist::Row& row() const { return row_; }
    // The running time changes every second; the row itself stays.
    void setElapsed(const std::optional<QString>& elapsed) {
        row_.elapsed = elapsed;
        elapsed_->setText(elapsed.value_or(QString()));
        elapsed_->setVisible(elapsed.has_value());
    }

    AccessibleFacts accessibleFacts() const override {
        AccessibleFacts f = AccessibleFacts::named(QAccessible::StaticText, row_.title);
        f.value = LaunchChecklist::stateText(row_.state);
        return f;
    }

private:
    LaunchChecklist::Row row_;
    ThemeLabel* elapsed_ = nullptr;
};

}  // namespace

LaunchChecklist::LaunchChecklist(const StatusManager& status, QWidget* parent)
    : QWidget(parent), status_(status), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(8);
    // The three signals share one slot, so their order of arrival does not matter: each rebuild
    // reads the complete current status.
    for (auto signal : {&StatusManager::launchPhaseChanged, &StatusManager::launchElapsedChanged,
                        &StatusManager::llmLoadingChanged})
        connect(&status_, signal, this, &LaunchChecklist::rebuild);
    rebuild();
}

// Relies on the numeric order of LaunchPhase following the order of the launch; reordering its
// values would change which rows count as complete.
LaunchChecklist::StepState LaunchChecklist::stepState(LaunchPhase row, LaunchPhase current) {
    if (int(row) < int(current)) return StepState::complete;
    if (row == current) return StepState::inProgress;
    return StepState::pending;
}

// Loading wins over the phase: the row stays in progress even at ready while the model loads. When
// nothing is loading it is complete at ready and pending in every earlier phase.
LaunchChecklist::StepState LaunchChecklist::languageModelState(LaunchPhase current, bool llmLoading) {
    if (!llmLoading && current == LaunchPhase::ready) return StepState::complete;
    if (llmLoading) return StepState::inProgress;
    return StepState::pending;
}

QString LaunchChecklist::elapsedText(double seconds) {
    // A running time is never negative: less than nothing (or not a number) reads 0:00, and
    // more than a 64-bit count holds stops at its largest, so the cut never leaves the range.
    constexpr double limit = 9223372036854775808.0;  // 2^63
    long long n = 0;
    if (seconds >= limit) n = std::numeric_limits<long long>::max();
    else if (seconds > 0) n = static_cast<long long>(seconds);  // towards zero
    // Minutes are not split into hours: 75.9 seconds are cut to 75 and read 1:15, while 3600 read
    // 60:00.
    return QString::asprintf("%lld:%02lld", n / 60, n % 60);
}

QString LaunchChecklist::stateText(StepState state) {
    switch (state) {
    case StepState::complete: return tr("Complete");
    case StepState::inProgress: return tr("In progress");
    case StepState::pending: return tr("Pending");
    }
    return {};
}

QList<LaunchChecklist::Row> LaunchChecklist::rows(LaunchPhase phase, std::optional<double> launchElapsed, bool llmLoading) {
    Row compiling{tr("Loading speech model"), stepState(LaunchPhase::compilingSpeech, phase), std::nullopt};
    // The running time belongs to the compilation only.
    if (phase == LaunchPhase::compilingSpeech && launchElapsed) compiling.elapsed = elapsedText(*launchElapsed);
    return {Row{tr("Models downloaded"), stepState(LaunchPhase::downloading, phase), std::nullopt}, compiling,
            Row{tr("Loading language model"), languageModelState(phase, llmLoading), std::nullopt}};
}

QList<LaunchChecklist::Row> LaunchChecklist::rows() const {
    return rows(status_.launchPhase(),
                status_.launchPhase() == LaunchPhase::compilingSpeech ? status_.launchElapsed() : std::nullopt,
                status_.llmLoading());
}

void LaunchChecklist::rebuild() {
    const QList<Row> now = rows();
    // The usual exit when a signal changed nothing that is shown.
    if (now == shown_ && layout_->count() > 0) return;
    // Rows are compared by position, on title and state but not on time. The layout's count is
    // checked too, because the loop below indexes it with the same numbers.
    const auto sameStates = [&] {
        if (now.size() != shown_.size() || layout_->count() != now.size()) return false;
        for (qsizetype i = 0; i < now.size(); ++i)
            if (now[i].title != shown_[i].title || now[i].state != shown_[i].state) return false;
        return true;
    };
    if (sameStates()) {
        // The cast holds because rebuild puts nothing but ChecklistRow widgets into this layout.
        // Keeping the widgets also keeps a running spinner instead of starting a new one every
        // second.
        for (qsizetype i = 0; i < now.size(); ++i)
            static_cast<ChecklistRow*>(layout_->itemAt(int(i))->widget())->setElapsed(now[i].elapsed);
        shown_ = now;
        return;
    }
    shown_ = now;
    // takeAt hands over the layout item, which does not own its widget, so both are deleted, the
    // widget first while the item can still name it.
    while (QLayoutItem* item = layout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const Row& row : now) layout_->addWidget(new ChecklistRow(row, this));
}

}  // namespace mb
