/*
 * Shows a two-part switch and writes the chosen capture mode. A press goes through selectMode,
 * which sets the mode on one status object and activates a format; the checked segment, the lock
 * and the highlight's target are then read back from status_ when its signals arrive. The track
 * paints the highlight from a fraction the toggle owns, which an animation moves between the two
 * ends. A file-wide pending position hands a slide over from the pressed switch to one built right
 * after it.
 */
#include "menubar/CaptureModeToggle.h"

#include "formats/FormatLibrary.h"
#include "platform/motion/ReduceMotion.h"
#include "settings/StatusManager.h"
#include "ui/KitDrawing.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>

#include <optional>

namespace mb {

namespace {

constexpr int kTrackHeight = 34;
constexpr int kSlideMs = 150;

// The dropdown builds its rows anew when the mode changes: the switch that follows picks
// up the slide where the pressed one left it.
std::optional<qreal> pendingSlideFrom;

// The two resting ends of the highlight, counted in segment widths: the track multiplies this by
// half its own width.
qreal positionOf(RecordingMode mode) { return mode == RecordingMode::meeting ? 1.0 : 0.0; }

// One half of the switch: its title only; the track draws the highlight behind it.
class Segment : public QAbstractButton, public AccessibleView {
public:
    Segment(RecordingMode mode, QWidget* parent) : QAbstractButton(parent), mode_(mode) {
        setCheckable(true);
        // The segments do not switch each other off; refresh sets both checks from the status.
        setAutoExclusive(false);
        setText(CaptureModeToggle::title(mode));
        setToolTip(CaptureModeToggle::tooltip(mode));
        setFont(ThemeTokens::fontSmall());
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override {
        // The extra 28 px match the 14 px that paintEvent trims from each side, so a title 40 px
        // wide asks for 68 and is not cut. Change both together.
        return {fontMetrics().horizontalAdvance(text()) + 2 * 12 + 4, kTrackHeight};
    }
    AccessibleFacts accessibleFacts() const override {
        AccessibleFacts f = AccessibleFacts::named(QAccessible::Button, text());
        f.description = CaptureModeToggle::tooltip(mode_);
        f.checked = isChecked();
        return f;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(font());
        const ThemeColor& color = isChecked() ? ThemeTokens::textPrimary() : ThemeTokens::textSecondary();
        QColor c = color.in(this);
        // Segments are children of the track, so disabling the track in refresh dims them here to
        // half their opacity.
        if (!isEnabled()) c.setAlphaF(c.alphaF() * 0.5);
        p.setPen(c);
        p.drawText(rect().adjusted(14, 0, -14, 0), Qt::AlignCenter | Qt::TextSingleLine, text());
    }
    // A press on the selected segment still counts: it writes the mode again.
    void nextCheckState() override {}

private:
    RecordingMode mode_;
};

}  // namespace

// The bordered row: surface fill, outline, the separator and the sliding highlight.
class CaptureModeToggle::Track : public QWidget {
public:
    explicit Track(CaptureModeToggle* owner) : QWidget(owner), owner_(owner) { setFixedHeight(kTrackHeight); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF outer = QRectF(rect());
        p.fillPath(KitDrawing::roundedRect(outer, 6), ThemeTokens::surface().in(this));
        const qreal half = outer.width() / 2;
        // Inset by 2 px within its half. In a track 200 px wide a half is 100: position 0 covers x
        // from 2 to 98, position 1 from 102 to 198, and 0.5 lies across the separator.
        const QRectF highlight(outer.left() + owner_->highlightPosition() * half + 2, outer.top() + 2, half - 4,
                               outer.height() - 4);
        QColor accent = ThemeTokens::accent().in(this);
        accent.setAlphaF(0.06);
        p.fillPath(KitDrawing::roundedRect(highlight, 4), accent);
        p.fillRect(QRectF(outer.center().x() - 0.5, outer.top() + 4, 1, outer.height() - 8), ThemeTokens::border().in(this));
        KitDrawing::strokeOutline(p, outer, 6, ThemeTokens::border().in(this));
    }

private:
    CaptureModeToggle* owner_;
};

CaptureModeToggle::CaptureModeToggle(AppSettings& settings, StatusManager& status, StatusManager* controllerStatus,
                                     FormatLibrary& library, QWidget* parent)
    : QWidget(parent), settings_(settings), status_(status), controllerStatus_(controllerStatus), library_(library) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    track_ = new Track(this);
    auto* row = new QHBoxLayout(track_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(1);  // the separator's width
    for (RecordingMode mode : {RecordingMode::talk, RecordingMode::meeting}) {
        auto* s = new Segment(mode, track_);
        s->setObjectName(mode == RecordingMode::talk ? QStringLiteral("dictateSegment") : QStringLiteral("recordSegment"));
        connect(s, &QAbstractButton::clicked, this, [this, mode] { selectMode(mode); });
        // The comparison serves as the index: 0 for talk, 1 for meeting. segment() uses the same
        // rule.
        segments_[mode == RecordingMode::meeting] = s;
        row->addWidget(s, 1);
    }
    column->addWidget(track_);
    lockCaption_ = new ThemeLabel(tr("Locked during recording"), ThemeTokens::textMuted(), ThemeTokens::fontCaption(), this);
    lockCaption_->setAccessibleName(tr("Capture mode switcher locked while recording is in progress"));
    column->addWidget(lockCaption_);

    // Starts at rest on the current mode. A slide left pending by the pressed switch then replays
    // from its old position, and clearing it lets one new switch at most pick it up. The track
    // must exist by now, because moveHighlight repaints it.
    highlight_ = positionOf(status_.recordingMode());
    if (pendingSlideFrom) {
        moveHighlight(*pendingSlideFrom, highlight_);
        pendingSlideFrom.reset();
    }
    connect(&status_, &StatusManager::statusChanged, this, &CaptureModeToggle::refresh);
    // The slide starts from where the highlight is drawn now, not from the old mode's end, so a
    // change in mid-slide turns back without a jump.
    connect(&status_, &StatusManager::recordingModeChanged, this, [this] {
        moveHighlight(highlight_, positionOf(status_.recordingMode()));
        refresh();
    });
    refresh();
}

bool CaptureModeToggle::isLocked(const AppStatus& status) {
    return status.is(AppStatus::Case::launching) || status.is(AppStatus::Case::recording) ||
           status.is(AppStatus::Case::processing);
}

QString CaptureModeToggle::title(RecordingMode mode) {
    return mode == RecordingMode::talk ? tr("Dictate") : tr("Record");
}

QString CaptureModeToggle::tooltip(RecordingMode mode) {
    return mode == RecordingMode::talk ? tr("Push-to-talk, text goes where your cursor is")
                                       : tr("Long recording with structured notes");
}

void CaptureModeToggle::selectMode(RecordingMode mode) {
    // A press queued before a capture started arrives after the lock.
    if (isLocked(status_.status())) return;
    // The position is saved before the mode is written, since the write can trigger the handler
    // that moves highlight_. Pressing the current mode again, or having reduced motion on, leaves
    // nothing pending.
    if (!ReduceMotion::isOn() && status_.recordingMode() != mode) {
        pendingSlideFrom = highlight_;
        // Queued after the dropdown's rebuild, which is queued by the change below.
        QTimer::singleShot(0, [] { pendingSlideFrom.reset(); });
    }
    // The pointer is a QPointer, so it also reads null once the controller's status is destroyed,
    // and the write then falls back to the view's own status.
    StatusManager& target = controllerStatus_ ? *controllerStatus_ : status_;
    target.setRecordingMode(mode);
    library_.activateLastFormat(mode == RecordingMode::meeting ? CaptureProfile::session : CaptureProfile::quick);
}

QAbstractButton* CaptureModeToggle::segment(RecordingMode mode) const { return segments_[mode == RecordingMode::meeting]; }

// Asks for the explicit hidden flag rather than isVisible(), which would be false as long as the
// window itself is not shown.
bool CaptureModeToggle::showsLockCaption() const { return !lockCaption_->isHidden(); }

// Safe to run on any signal, however often: setChecked does not emit clicked, so syncing the
// segments never comes back into selectMode.
void CaptureModeToggle::refresh() {
    const bool locked = isLocked(status_.status());
    track_->setEnabled(!locked);
    lockCaption_->setVisible(locked);
    for (RecordingMode mode : {RecordingMode::talk, RecordingMode::meeting})
        segment(mode)->setChecked(status_.recordingMode() == mode);
    track_->update();
}

// Stops a running slide first, so its later ticks cannot overwrite the new position. With reduced
// motion, or with equal ends such as 1 and 1, the highlight jumps to the target and no animation
// starts.
void CaptureModeToggle::moveHighlight(qreal from, qreal to) {
    if (animation_) animation_->stop();
    if (ReduceMotion::isOn() || qFuzzyCompare(from, to)) {
        highlight_ = to;
        track_->update();
        return;
    }
    // Created at the first real slide and reused afterwards, so valueChanged is connected once;
    // only the start and end values differ between runs.
    if (!animation_) {
        animation_ = new QVariantAnimation(this);
        animation_->setDuration(kSlideMs);
        animation_->setEasingCurve(KitDrawing::easeInOut());
        connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            highlight_ = v.toReal();
            track_->update();
        });
    }
    highlight_ = from;
    animation_->setStartValue(from);
    animation_->setEndValue(to);
    animation_->start();
}

}  // namespace mb
