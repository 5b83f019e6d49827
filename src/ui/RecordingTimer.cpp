#include "ui/RecordingTimer.h"

#include "ui/ThemeTokens.h"
#include "ui/UiKit.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTimer>
#include <QtMath>

namespace mb {

namespace {
constexpr int kTickMs = 1000;

const QFont& timerFont() {
    static const QFont f = ThemeTokens::systemFont(12, QFont::Medium);
    return f;
}

// Digits drawn in cells of the widest digit, so "1:11" and "0:00" take the same room
// whatever the font's own figures are.
qreal digitCell() {
    const QFontMetricsF fm(timerFont());
    qreal w = 0;
    for (QChar d = u'0'; d <= u'9'; d = QChar(d.unicode() + 1)) w = qMax(w, fm.horizontalAdvance(d));
    return w;
}
}  // namespace

RecordingTimer::RecordingTimer(QDateTime startTime, QWidget* parent)
    : QWidget(parent), startTime_(std::move(startTime)), clock_([] { return QDateTime::currentDateTime(); }),
      timer_(new QTimer(this)) {
    UiKit::ensureInstalled();
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    timer_->setInterval(kTickMs);
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, &RecordingTimer::tick);
    tick();
}

qint64 RecordingTimer::elapsedSeconds(const QDateTime& startTime, const QDateTime& now) {
    const qint64 ms = startTime.msecsTo(now);
    return ms > 0 ? ms / 1000 : 0;
}

QString RecordingTimer::formatElapsed(qint64 seconds) {
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString RecordingTimer::spokenElapsed(qint64 seconds) {
    const qint64 minutes = seconds / 60;
    const qint64 rest = seconds % 60;
    const QString m = minutes == 1 ? tr("1 minute") : tr("%1 minutes").arg(minutes);
    const QString s = rest == 1 ? tr("1 second") : tr("%1 seconds").arg(rest);
    if (minutes == 0) return s;  // "0 seconds" at the very start
    if (rest == 0) return m;
    return tr("%1, %2").arg(m, s);
}

bool RecordingTimer::isTicking() const { return timer_->isActive(); }

void RecordingTimer::setClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }

void RecordingTimer::tick() {
    const qint64 elapsed = elapsedSeconds(startTime_, clock_());
    if (elapsed == shownSeconds_) return;
    const bool wider = text_.size() != formatElapsed(elapsed).size();
    shownSeconds_ = elapsed;
    text_ = formatElapsed(elapsed);
    if (wider) updateGeometry();
    update();
}

qreal RecordingTimer::textWidth(const QString& text) const {
    const QFontMetricsF fm(timerFont());
    const qreal cell = digitCell();
    qreal w = 0;
    for (QChar c : text) w += c.isDigit() ? cell : fm.horizontalAdvance(c);
    return w;
}

QSize RecordingTimer::sizeHint() const {
    const QFontMetricsF fm(timerFont());
    return QSize(qCeil(textWidth(text_)), qCeil(fm.height()));
}

AccessibleFacts RecordingTimer::accessibleFacts() const {
    AccessibleFacts f = AccessibleFacts::named(QAccessible::StaticText, tr("Recording duration"));
    f.value = spokenElapsed(shownSeconds_);
    return f;
}

void RecordingTimer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(timerFont());
    p.setPen(ThemeTokens::textMuted().in(this));
    const QFontMetricsF fm(timerFont());
    const qreal cell = digitCell();
    const qreal baseline = (height() - fm.height()) / 2.0 + fm.ascent();
    qreal x = 0;
    for (QChar c : text_) {
        const qreal advance = fm.horizontalAdvance(c);
        const qreal w = c.isDigit() ? cell : advance;
        p.drawText(QPointF(x + (w - advance) / 2.0, baseline), QString(c));
        x += w;
    }
}

void RecordingTimer::showEvent(QShowEvent* e) {
    tick();
    timer_->start();
    QWidget::showEvent(e);
}

void RecordingTimer::hideEvent(QHideEvent* e) {
    timer_->stop();
    QWidget::hideEvent(e);
}

}  // namespace mb
