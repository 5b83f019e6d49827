#include "session_window/SessionNotesLanguageNoticeBar.h"

#include "settings/AppSettings.h"
#include "speech/LanguageMismatchDetector.h"
#include "ui/CompactButton.h"
#include "ui/SymbolView.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"
#include "ui/KitDrawing.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace mb {

namespace {

// The banner's tinted, rounded plate.
class NoticePlate : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { KitDrawing::fillPlate(this, ThemeTokens::accent().withOpacity(0.10).in(this), 6); }
};

// The button with the hint a screen reader reads after its label.
class HintedCompactButton : public CompactButton {
public:
    HintedCompactButton(QString label, QString hint, std::function<void()> action, QWidget* parent)
        : CompactButton(std::move(label), ThemeTokens::accent(), ThemeColor::white(), 10, QFont::DemiBold,
                        std::move(action), parent),
          hint_(std::move(hint)) {}
    AccessibleFacts accessibleFacts() const override {
        AccessibleFacts f = CompactButton::accessibleFacts();
        f.description = hint_;
        return f;
    }

private:
    QString hint_;
};

}  // namespace

SessionNotesLanguageNoticeBar::SessionNotesLanguageNoticeBar(SessionNotesLanguageNotice::Pinned pinned,
                                                             SettingsAccess access, QWidget* parent)
    : QWidget(parent), pinned_(std::move(pinned)), access_(std::move(access)) {
    setObjectName(QStringLiteral("notesLanguageNotice"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 8, 16, 0);
    outer->setSpacing(0);
    banner_ = new NoticePlate(this);
    const QString text = message(pinned_.code, pinned_.formatName);
    // One container read by its message; the text and the button stay elements of their own.
    banner_->setAccessibleName(text);
    auto* row = new QHBoxLayout(banner_);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(8);
    row->addWidget(new SymbolView(QStringLiteral("globe"), 10, ThemeTokens::accent(), banner_), 0, Qt::AlignVCenter);
    message_ = new ThemeLabel(text, ThemeTokens::textPrimary(), ThemeTokens::systemFont(11, QFont::Normal), banner_);
    message_->setObjectName(QStringLiteral("noticeMessage"));
    message_->setWordWrap(true);
    message_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(message_, 1, Qt::AlignVCenter);
    button_ = new HintedCompactButton(tr("Open Settings"), tr("Opens Settings › Formats, where the notes language is set"),
                                      [this] { openFormatsSettings(); }, banner_);
    button_->setObjectName(QStringLiteral("openSettingsButton"));
    row->addWidget(button_, 0, Qt::AlignVCenter);
    outer->addWidget(banner_);
}

QString SessionNotesLanguageNoticeBar::message(const QString& code, const QString& formatName) {
    return tr("Notes in %1 — set on the %2 format").arg(LanguageMismatchDetector::displayName(code), formatName);
}

void SessionNotesLanguageNoticeBar::openFormatsSettings() {
    if (access_.settings) access_.settings->setLastSettingsTab(SettingsTabType::formats);
    if (access_.announceSettingsRequest) access_.announceSettingsRequest();
    if (access_.openSettings) access_.openSettings();
    if (access_.activate) access_.activate();
}

void SessionNotesLanguageNoticeBar::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), ThemeTokens::background().in(this));
}

}  // namespace mb
