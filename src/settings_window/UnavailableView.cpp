#include "settings_window/UnavailableView.h"

#include "ui/SymbolView.h"
#include "ui/ThemeLabel.h"

#include <QVBoxLayout>

namespace mb {

UnavailableView::UnavailableView(const QString& message, QWidget* parent) : QWidget(parent), message_(message) {
    auto* column = new QVBoxLayout(this);
    column->setSpacing(16);
    column->addStretch(1);
    auto* symbol = new SymbolView(QStringLiteral("exclamationmark.triangle"), 24, ThemeTokens::textMuted(), this);
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    auto* text = new ThemeLabel(message, ThemeTokens::textSecondary(),
                                ThemeTokens::systemFont(13, QFont::Normal), this);
    text->setObjectName(QStringLiteral("unavailableMessage"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    column->addWidget(text);
    column->addStretch(1);
}

QString UnavailableView::historyUnavailableText() { return tr("History is unavailable."); }

QString UnavailableView::notInThisBuildText() { return tr("Not available in this build yet."); }

}  // namespace mb
