#include "format_assistant/FormatAssistantNamingStep.h"

#include "format_assistant/FormatAssistantAdaptiveGrid.h"
#include "format_assistant/FormatAssistantIconTile.h"
#include "formats/FormatAssistantSheetState.h"
#include "formats/FormatIconCatalog.h"
#include "ui/BorderedTextField.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"

#include <QVBoxLayout>

namespace mb {

FormatAssistantNamingStep::FormatAssistantNamingStep(FormatAssistantSheetState& state, QWidget* parent)
    : QWidget(parent), state_(state) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* nameBox = new QVBoxLayout;
    nameBox->setSpacing(4);
    nameBox->addWidget(new ThemeLabel(tr("Name"), ThemeTokens::textMuted(), ThemeTokens::fontSmall(), this));
    field_ = new BorderedTextField(tr("Format name"), state.nameDraft(), tr("Format name"), this);
    field_->setFont(ThemeTokens::fontBody());
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { state_.setNameDraft(text); });
    nameBox->addWidget(field_);
    column->addLayout(nameBox);

    auto* iconBox = new QVBoxLayout;
    iconBox->setSpacing(4);
    iconBox->addWidget(new ThemeLabel(tr("Icon"), ThemeTokens::textMuted(), ThemeTokens::fontSmall(), this));
    grid_ = new FormatAssistantAdaptiveGrid(minimumIconColumn, 8, Qt::AlignCenter, this);
    for (const QString& symbol : FormatIconCatalog::entries()) {
        auto* tile = new FormatAssistantIconTile(symbol);
        connect(tile, &QAbstractButton::clicked, this, [this, symbol] { state_.setSymbolDraft(symbol); });
        tiles_.append(tile);
        grid_->addItem(tile);
    }
    iconBox->addWidget(grid_);
    column->addLayout(iconBox);
    sync();
}

FormatAssistantIconTile* FormatAssistantNamingStep::tile(const QString& symbol) const {
    for (FormatAssistantIconTile* t : tiles_)
        if (t->symbol() == symbol) return t;
    return nullptr;
}

void FormatAssistantNamingStep::sync() {
    if (field_->text() != state_.nameDraft()) field_->setText(state_.nameDraft());
    for (FormatAssistantIconTile* t : std::as_const(tiles_)) t->setHighlighted(t->symbol() == state_.symbolDraft());
}

}  // namespace mb
