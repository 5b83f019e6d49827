/*
 * Lets the user choose a global key by pressing it. A click starts the recorder, the recorder
 * reports a code and a name to applyRecordedHotkey(), and apply() either refuses the code or
 * stores it, redraws and tells the owner. The base class holds this flow and the widgets, while
 * the subclasses say where their key is stored and which key it must differ from. Each subclass
 * constructor has to call buildKeyRow(), because the chip, the button and the note are null until
 * then.
 */
#include "settings_window/HotkeyKeySection.h"

#include "dictation/HotkeyController.h"
#include "dictation/HotkeyRecorder.h"
#include "menubar/MenuHelpers.h"
#include "settings/AppSettings.h"
#include "settings_window/SectionHeading.h"
#include "settings_window/TextLinkButton.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace mb {

namespace {
constexpr int kChipPaddingX = 12;
constexpr int kChipPaddingY = 8;
constexpr qreal kChipRadius = 6;
}  // namespace

// The policy is fixed in both directions, so a layout gives the chip its sizeHint() and does not
// stretch it.
KeyChip::KeyChip(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFont(ThemeTokens::systemFont(13, QFont::Medium));
}

void KeyChip::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    // The size hint depends on the text, so the layout has to measure again; update() alone would
    // repaint at the old width.
    updateGeometry();
    update();
}

QSize KeyChip::sizeHint() const {
    // A text 20 wide in a font 16 high gives 20 + 2 * 12 = 44 by 16 + 2 * 8 = 32.
    const QFontMetrics m(font());
    return {m.horizontalAdvance(text_) + 2 * kChipPaddingX, m.height() + 2 * kChipPaddingY};
}

void KeyChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen is 1 wide and centred on the path, so an inset of half a pixel keeps the whole
    // outline inside the widget. For a chip of 44 by 32 the box runs from 0.5 to 43.5 across and
    // from 0.5 to 31.5 down.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, kChipRadius, kChipRadius);
    p.fillPath(shape, ThemeTokens::surfaceStrong().in(this));
    p.setPen(QPen(ThemeTokens::border().in(this), 1));
    p.drawPath(shape);
    p.setPen(ThemeTokens::textPrimary().in(this));
    p.drawText(rect(), Qt::AlignCenter, text_);
}

// Only the heading can be made here: the key row needs keyName() and changeLabel(), which are
// still pure virtual while the base is being constructed.
HotkeyKeySection::HotkeyKeySection(AppSettings& settings, HotkeyRecorder& recorder, std::function<void()> onChanged,
                                   const QString& title, const QString& description, QWidget* parent)
    : QWidget(parent), settings_(settings), recorder_(recorder), onChanged_(std::move(onChanged)) {
    heading_ = new SectionHeading(title, description, this);
}

HotkeyKeySection::~HotkeyKeySection() {
    // The variant is gone by now: nothing may redraw from the recorder's change.
    disconnect(&recorder_, nullptr, this, nullptr);
    // The callback given to start() holds this object's pointer, so a recording in progress must
    // end before the object does.
    recorder_.stop();
}

// Meant to run once, from the body of the subclass constructor, where the virtual calls made by
// refresh() already reach the subclass.
void HotkeyKeySection::buildKeyRow(const QString& noteAboveRow) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    // The heading's two lines stand 10 apart here, like the rest of the section.
    column->addWidget(heading_);
    static_cast<QVBoxLayout*>(heading_->layout())->setSpacing(10);
    if (!noteAboveRow.isEmpty()) {
        auto* note = new ThemeLabel(noteAboveRow, ThemeTokens::textMuted(), ThemeTokens::systemFont(12, QFont::Normal), this);
        note->setObjectName(QStringLiteral("consentNote"));
        note->setWordWrap(true);
        column->addWidget(note);
    }
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    chip_ = new KeyChip(this);
    changeButton_ = new TextLinkButton(tr("Click to change"), ThemeTokens::systemFont(12, QFont::Normal), this);
    changeButton_->setObjectName(QStringLiteral("changeHotkey"));
    row->addWidget(chip_, 0, Qt::AlignVCenter);
    row->addWidget(changeButton_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    column->addLayout(row);
    clashNote_ = new ThemeLabel(QString(), ThemeTokens::errorText(), ThemeTokens::systemFont(11, QFont::Normal), this);
    clashNote_->setObjectName(QStringLiteral("clashNote"));
    clashNote_->setWordWrap(true);
    clashNote_->hide();
    column->addWidget(clashNote_);

    connect(changeButton_, &QAbstractButton::clicked, this, &HotkeyKeySection::startRecordingHotkey);
    connect(&recorder_, &HotkeyRecorder::isRecordingChanged, this, &HotkeyKeySection::refresh);
    refresh();
}

void HotkeyKeySection::startRecordingHotkey() {
    setClashMessage(std::nullopt);
    recorder_.start([this](KeyCode code, const QString& name) { applyRecordedHotkey(code, name); });
}

// On a clash nothing is stored and onChanged_ is not called, so the old key stays in force. With
// 10 as the other key's code, a recorded 10 only sets the note, while 11 clears the note and is
// stored, drawn and reported, in that order.
void HotkeyKeySection::apply(KeyCode code, KeyCode otherKey, const QString& clashText,
                             const std::function<void()>& store) {
    // Only the codes count: the same key under another name is still the same key.
    if (code == otherKey) {
        setClashMessage(clashText);
        return;
    }
    setClashMessage(std::nullopt);
    store();
    // The Session section connects to no settings signal, so this call is what puts its new name
    // on the chip.
    refresh();
    if (onChanged_) onChanged_();
}

// An empty message still counts as a message here; only nullopt hides the note, and a hidden label
// takes no room in the column.
void HotkeyKeySection::setClashMessage(std::optional<QString> message) {
    clashMessage_ = std::move(message);
    clashNote_->setText(clashMessage_.value_or(QString()));
    clashNote_->setVisible(clashMessage_.has_value());
}

// The chip goes on showing the stored key during a recording; only the button's text, colour and
// accessible name tell that a key press is awaited.
void HotkeyKeySection::refresh() {
    const bool recording = recorder_.isRecording();
    chip_->setText(keyName());
    changeButton_->setText(recording ? tr("Press any key...") : tr("Click to change"));
    changeButton_->setColor(recording ? ThemeTokens::caution() : ThemeTokens::textMuted());
    changeButton_->setAccessibleTexts(changeLabel(recording), QString());
    changeButton_->updateGeometry();
}

void HotkeyKeySection::showEvent(QShowEvent* e) {
    // The stored key may have changed while the section was hidden, so it is read again before the
    // section appears.
    refresh();
    QWidget::showEvent(e);
}

void HotkeyKeySection::hideEvent(QHideEvent* e) {
    recorder_.stop();
    QWidget::hideEvent(e);
}

// descriptionText() is static, so it can be called for the base's arguments, before any part of
// this object is constructed.
PushToTalkKeySection::PushToTalkKeySection(AppSettings& settings, HotkeyRecorder& hotkeyRecorder,
                                           std::function<void()> onHotkeyChanged, QWidget* parent)
    : HotkeyKeySection(settings, hotkeyRecorder, std::move(onHotkeyChanged), tr("Push-to-talk key"),
                       descriptionText(settings.hotkeyToggleMode()), parent) {
    setObjectName(QStringLiteral("pushToTalkKeySection"));
    buildKeyRow();
    // Code and name are set one after the other and have separate signals, so the chip follows
    // whichever of them changes.
    connect(&settings, &AppSettings::hotkeyCodeChanged, this, &PushToTalkKeySection::refresh);
    connect(&settings, &AppSettings::hotkeyNameChanged, this, &PushToTalkKeySection::refresh);
    connect(&settings, &AppSettings::hotkeyToggleModeChanged, this,
            [this] { heading()->description()->setText(descriptionText(settings_.hotkeyToggleMode())); });
}

QString PushToTalkKeySection::descriptionText(bool toggleMode) {
    return toggleMode ? tr("Press once to start recording, press again to transcribe and type.")
                      : tr("Hold this key to record, release to transcribe and type.");
}

// The lambda can capture by reference because apply() calls it before returning and does not keep
// it.
void PushToTalkKeySection::applyRecordedHotkey(KeyCode code, const QString& name) {
    apply(code, HotkeyController::meetingHotkeyCode(settings_),
          tr("This key is already your Session hotkey. Choose another one."), [&] {
              settings_.setHotkeyCode(code);
              settings_.setHotkeyName(name);
          });
}

QString PushToTalkKeySection::keyName() const { return settings_.hotkeyName(); }

QString PushToTalkKeySection::changeLabel(bool recording) const {
    return recording ? tr("Press any key to set hotkey") : tr("Change hotkey, currently ") + keyName();
}

MeetingHotkeyKeySection::MeetingHotkeyKeySection(AppSettings& settings, HotkeyRecorder& meetingHotkeyRecorder,
                                                 std::function<void()> onMeetingHotkeyChanged, QWidget* parent)
    : HotkeyKeySection(settings, meetingHotkeyRecorder, std::move(onMeetingHotkeyChanged), tr("Session hotkey"),
                       tr("Starts a session recording (conversation or lecture)."), parent) {
    setObjectName(QStringLiteral("meetingHotkeyKeySection"));
    buildKeyRow(tr("Please inform all participants that the conversation is being recorded."));
}

// The counterpart of the push-to-talk check: each section compares with the code the other one has
// at that moment, so neither accepts a key that the other holds.
void MeetingHotkeyKeySection::applyRecordedHotkey(KeyCode code, const QString& name) {
    apply(code, settings_.hotkeyCode(), tr("This key is already your push-to-talk key. Choose another one."), [&] {
        settings_.defaults().setInteger(QString::fromLatin1(HotkeyController::meetingHotkeyKeyCodeKey), code);
        settings_.defaults().setString(QString::fromLatin1(HotkeyController::meetingHotkeyNameKey), name);
    });
}

QString MeetingHotkeyKeySection::keyName() const { return meetingHotkeyName(settings_); }

QString MeetingHotkeyKeySection::changeLabel(bool recording) const {
    return recording ? tr("Press any key to set Session hotkey") : tr("Change Session hotkey, currently ") + keyName();
}

}  // namespace mb
