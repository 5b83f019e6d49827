#include "preview/ProcessingActivityRow.h"

#include "ui/AccessibleView.h"
#include "ui/CompactButton.h"
#include "ui/StatusDot.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace mb {

namespace {

// A text of the row that the first line's spoken description already says. It elides
// instead of growing the row when asked to.
class SilentLabel : public ThemeLabel, public AccessibleView {
public:
    SilentLabel(ThemeColor color, const QFont& font, bool elide, QWidget* parent)
        : ThemeLabel(QString(), std::move(color), font, parent), elide_(elide) {
        if (elide_) setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    AccessibleFacts accessibleFacts() const override { return AccessibleFacts::decoration(QAccessible::StaticText); }
    QSize minimumSizeHint() const override {
        return elide_ ? QSize(0, ThemeLabel::minimumSizeHint().height()) : ThemeLabel::minimumSizeHint();
    }

protected:
    void paintEvent(QPaintEvent* e) override {
        if (!elide_ || wordWrap()) return ThemeLabel::paintEvent(e);
        QPainter p(this);
        p.setPen(palette().color(foregroundRole()));
        p.setFont(font());
        p.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter,
                   fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width()));
    }

private:
    bool elide_;
};

// The first line, read as one element whose label is the spoken description.
class SpokenLine : public QWidget, public AccessibleView {
public:
    explicit SpokenLine(QWidget* parent) : QWidget(parent) {}
    QString label;
    AccessibleFacts accessibleFacts() const override {
        return AccessibleFacts::named(QAccessible::StaticText, label);
    }
};

}  // namespace

ProcessingActivityRow::ProcessingActivityRow(ProcessingActivity activity, std::function<void()> cancel, bool compact,
                                             QWidget* parent)
    : QWidget(parent), activity_(std::move(activity)), cancel_(std::move(cancel)), compact_(compact) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(compact_ ? 0 : 2);

    firstLine_ = new SpokenLine(this);
    auto* first = new QHBoxLayout(firstLine_);
    first->setContentsMargins(0, 0, 0, 0);
    first->setSpacing(8);
    if (!compact_) {
        dot_ = new StatusDot(AppStatus::processing(), firstLine_);
        dot_->setFixedSize(8, 8);
        first->addWidget(dot_, 0, Qt::AlignVCenter);
    }
    headline_ = new SilentLabel(compact_ ? ThemeTokens::textMuted() : ThemeTokens::textPrimary(),
                                compact_ ? ThemeTokens::systemFont(11, QFont::Normal)
                                         : ThemeTokens::systemFont(13, QFont::Medium),
                                true, firstLine_);
    first->addWidget(headline_, 1);
    elapsed_ = new SilentLabel(ThemeTokens::textMuted(), ThemeTokens::systemFont(11, QFont::Normal), false, firstLine_);
    first->addWidget(elapsed_, 0);
    column->addWidget(firstLine_);

    secondLine_ = new QWidget(this);
    auto* second = new QHBoxLayout(secondLine_);
    second->setContentsMargins(compact_ ? 0 : 16, 0, 0, 0);
    second->setSpacing(8);
    status_ = new SilentLabel(ThemeTokens::textMuted(), ThemeTokens::systemFont(11, QFont::Normal), false, secondLine_);
    overdueStatus_ = new SilentLabel(ThemeTokens::textSecondary(), ThemeTokens::systemFont(11, QFont::Medium), false,
                                     secondLine_);
    for (ThemeLabel* label : {status_, overdueStatus_}) {
        label->setWordWrap(true);  // two lines at most: the texts are short
        second->addWidget(label, 1);
    }
    if (!compact_ && cancel_ && activity_.canCancel) {
        cancelButton_ = new CompactButton(tr("Cancel"), ThemeTokens::accent(), ThemeColor::white(), 10, QFont::DemiBold,
                                          [this] {
                                              if (cancel_) cancel_();
                                          },
                                          secondLine_);
        second->addWidget(cancelButton_, 0, Qt::AlignVCenter);
    }
    column->addWidget(secondLine_);

    timeline_ = new QTimer(this);
    timeline_->setInterval(1000);
    connect(timeline_, &QTimer::timeout, this, &ProcessingActivityRow::tick);
    timeline_->start();
    tick();
}

QString ProcessingActivityRow::elapsedText(const QDateTime& startedAt, const QDateTime& now) {
    const qint64 seconds = std::max<qint64>(startedAt.msecsTo(now), 0) / 1000;
    return QString::asprintf("%lld:%02lld", seconds / 60, seconds % 60);
}

void ProcessingActivityRow::tick() {
    const QDateTime now = clock();
    const QLocale locale;  // the user's locale as it is now
    headline_->setText(activity_.headline());
    elapsed_->setText(elapsedText(activity_.startedAt, now));
    static_cast<SpokenLine*>(firstLine_)->label = activity_.accessibilityText(now, locale);

    const auto line = activity_.statusLine(now);
    const bool overdue = line && line->kind == ProcessingActivity::StatusLine::Case::overdue;
    const bool showCancel = cancelButton_ && overdue;
    const QString text =
        line ? ProcessingActivity::expectationText(*line, ProcessingActivity::TextForm::display, locale) : QString();
    status_->setText(overdue ? QString() : text);
    overdueStatus_->setText(overdue ? text : QString());
    status_->setVisible(line && !overdue);
    overdueStatus_->setVisible(overdue);
    if (cancelButton_) cancelButton_->setVisible(showCancel);
    secondLine_->setVisible(line.has_value() || showCancel);
}

QString ProcessingActivityRow::headlineText() const { return headline_->text(); }
QString ProcessingActivityRow::shownElapsedText() const { return elapsed_->text(); }
QString ProcessingActivityRow::statusText() const {
    if (secondLine_->isHidden()) return {};
    return !overdueStatus_->isHidden() ? overdueStatus_->text() : !status_->isHidden() ? status_->text() : QString();
}
bool ProcessingActivityRow::isStatusLineShown() const { return !statusText().isEmpty(); }
bool ProcessingActivityRow::isStatusStrong() const { return !secondLine_->isHidden() && !overdueStatus_->isHidden(); }
bool ProcessingActivityRow::isCancelShown() const {
    return cancelButton_ && !cancelButton_->isHidden() && !secondLine_->isHidden();
}

}  // namespace mb
