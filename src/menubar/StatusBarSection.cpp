#include "menubar/StatusBarSection.h"

#include "menubar/MenuHelpers.h"
#include "settings/StatusManager.h"
#include "ui/StatusDot.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"

#include <QHBoxLayout>
#include <QPainter>

namespace mb {

namespace {

// The 8 × 8 warning dot; decoration, as the status dot is.
class WarningDot : public QWidget {
public:
    explicit WarningDot(QWidget* parent) : QWidget(parent) { setFixedSize(8, 8); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(ThemeTokens::warning().in(this));
        p.drawEllipse(rect());
    }
};

}  // namespace

StatusBarSection::StatusBarSection(const StatusManager& status, const AppSettings& settings, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    if (status.status().is(AppStatus::Case::ready) && status.llmUnavailable()) {
        warningDot_ = new WarningDot(this);
        row->addWidget(warningDot_, 0, Qt::AlignVCenter);
    } else {
        auto* dot = new StatusDot(status.status(), this);
        dot->setFixedSize(8, 8);
        row->addWidget(dot, 0, Qt::AlignVCenter);
    }
    text_ = new ThemeLabel(menuStatusText(status), ThemeTokens::textPrimary(), ThemeTokens::systemFont(13, QFont::Medium), this);
    text_->setTextFormat(Qt::PlainText);
    row->addWidget(text_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    const QString hint = menuStatusHint(status, settings);
    hint_ = new ThemeLabel(hint, ThemeTokens::textMuted(), ThemeTokens::systemFont(11, QFont::Normal), this);
    hint_->setTextFormat(Qt::PlainText);
    hint_->setVisible(!hint.isEmpty());
    row->addWidget(hint_, 0, Qt::AlignVCenter | Qt::AlignRight);
    setAccessibleName(hint.isEmpty() ? text_->text() : text_->text() + QStringLiteral(", ") + hint);
}

QString StatusBarSection::statusText() const { return text_->text(); }
QString StatusBarSection::hint() const { return hint_->isVisibleTo(this) ? hint_->text() : QString(); }

}  // namespace mb
