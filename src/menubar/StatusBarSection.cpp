#include "menubar/StatusBarSection.h"

#include "menubar/MenuHelpers.h"
#include "settings/StatusManager.h"
#include "ui/StatusDot.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QPainter>

namespace mb {

namespace {

// The menu's 300 px less its 12 px margins.
constexpr int menuContentWidth = 300 - 2 * 12;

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
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    column->addLayout(row);
    QWidget* dot = nullptr;
    if (status.status().is(AppStatus::Case::ready) && status.llmUnavailable()) {
        warningDot_ = new WarningDot(this);
        dot = warningDot_;
    } else {
        dot = new StatusDot(status.status(), this);
        dot->setFixedSize(8, 8);
    }
    row->addWidget(dot, 0, Qt::AlignVCenter);
    text_ = new ThemeLabel(menuStatusText(status), ThemeTokens::textPrimary(), ThemeTokens::systemFont(13, QFont::Medium), this);
    text_->setTextFormat(Qt::PlainText);
    row->addWidget(text_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    const QString hint = menuStatusHint(status, settings);
    hint_ = new ThemeLabel(hint, ThemeTokens::textMuted(), ThemeTokens::systemFont(11, QFont::Normal), this);
    hint_->setTextFormat(Qt::PlainText);
    hint_->setVisible(!hint.isEmpty());
    // A long status and a long key name do not fit the menu's one line: the hint then goes
    // under the status, still at the trailing edge, rather than cutting either short.
    const int room = menuContentWidth - dot->width() - 2 * row->spacing();
    const bool oneLine = text_->sizeHint().width() + hint_->sizeHint().width() <= room;
    if (oneLine) {
        row->addWidget(hint_, 0, Qt::AlignVCenter | Qt::AlignRight);
    } else {
        hint_->setAlignment(Qt::AlignRight);
        hint_->setWordWrap(true);
        column->addWidget(hint_);
    }
    setAccessibleName(hint.isEmpty() ? text_->text() : text_->text() + QStringLiteral(", ") + hint);
}

QString StatusBarSection::statusText() const { return text_->text(); }
QString StatusBarSection::hint() const { return hint_->isVisibleTo(this) ? hint_->text() : QString(); }

}  // namespace mb
