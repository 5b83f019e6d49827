/*
 * Builds the footer once, as a usage row above a note row, and afterwards changes nothing but the
 * usage text. Refresh only asks the manager to read again; the new figure arrives through the
 * manager's cachedDiskUsageChanged signal, which sets the label. The optional manage button calls
 * the closure of the owner and does not touch the manager.
 */
#include "models/views/ModelsDiskUsageFooter.h"

#include "models/ModelManager.h"
#include "models/views/ModelRowControls.h"
#include "ui/FilledButton.h"
#include "ui/SymbolView.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"
#include "ui/UiKit.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace mb {

namespace {

// A footer button: its text on the strong surface, tighter than the shared compact button.
QAbstractButton* footerButton(const QString& label, QString spoken, QString hint, std::function<void()> action,
                              QWidget* parent) {
    return new HintedButton(label,
                            FilledButton::Style{ThemeTokens::surfaceStrong(), ThemeTokens::textSecondary(),
                                                ThemeTokens::systemFont(11, QFont::Medium), 8, 2, 4},
                            std::move(spoken), std::move(hint), std::move(action), parent);
}

// The note row, read as its text alone.
class NoteRow : public QWidget, public AccessibleView {
public:
    // The row holds a symbol and a label but answers for itself with one text, and both the label
    // and the spoken name take it from note(), so they cannot drift apart.
    explicit NoteRow(QWidget* parent) : QWidget(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        const int side = QFontMetrics(ThemeTokens::fontSmall()).height();
        row->addWidget(new SymbolView(QStringLiteral("info.circle"), side, ThemeTokens::textMuted(), this));
        auto* text = new ThemeLabel(note(), ThemeTokens::textMuted(), ThemeTokens::fontSmall(), this);
        text->setWordWrap(true);
        row->addWidget(text, 1);
    }
    // Translated in the footer's context, since this local class has no Q_OBJECT and so no
    // translation context of its own.
    static QString note() {
        return ModelsDiskUsageFooter::tr(
            "Models are cached locally. Switching models reloads automatically in the background.");
    }
    AccessibleFacts accessibleFacts() const override { return AccessibleFacts::named(QAccessible::StaticText, note()); }
};

}  // namespace

// The manager is kept by reference and used by the Refresh action, so it must outlive the footer.
ModelsDiskUsageFooter::ModelsDiskUsageFooter(ModelManager& modelManager, std::function<void()> onManageModels,
                                             QWidget* parent)
    : QWidget(parent), modelManager_(modelManager) {
    UiKit::ensureInstalled();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* usageRow = new QHBoxLayout();
    const int side = QFontMetrics(ThemeTokens::fontSmall()).height();
    usageRow->addWidget(new SymbolView(QStringLiteral("internaldrive"), side, ThemeTokens::textMuted(), this));
    // Reads the current text now, because the signal connected below reports only later changes.
    usage_ = new ThemeLabel(usageText(modelManager_.cachedDiskUsage()), ThemeTokens::textMuted(),
                            ThemeTokens::fontSmall(), this);
    usage_->setObjectName(QStringLiteral("diskUsage"));
    usageRow->addWidget(usage_);
    usageRow->addStretch(1);
    // An empty closure means no button: manage_ stays null, so callers of manageButton() must
    // check it. The test has to come before the closure is moved from.
    if (onManageModels) {
        manage_ = footerButton(tr("Manage models…"), tr("Manage models"), tr("Opens the engine and model list"),
                                   std::move(onManageModels), this);
        manage_->setObjectName(QStringLiteral("manageModelsButton"));
        usageRow->addWidget(manage_);
    }
    // Capturing this is sound because the button is a child of the footer and is destroyed with
    // it. The action leaves the label alone and relies on the signal.
    refresh_ = footerButton(
        tr("Refresh"), tr("Refresh disk usage"), QString(),
        [this] { modelManager_.refreshDownloadedModels(true); }, this);
    refresh_->setObjectName(QStringLiteral("refreshButton"));
    usageRow->addWidget(refresh_);
    column->addLayout(usageRow);
    column->addWidget(new NoteRow(this));

    // Using the footer as the context object ends the connection when the footer goes, so the
    // closure cannot run on a dead label.
    connect(&modelManager_, &ModelManager::cachedDiskUsageChanged, this,
            [this] { usage_->setText(usageText(modelManager_.cachedDiskUsage())); });
}

QString ModelsDiskUsageFooter::usageText(const QString& cachedDiskUsage) {
    return tr("Models on this computer: %1").arg(cachedDiskUsage);
}

// Reads back the label itself, so the answer is what is on screen, even if the manager holds newer
// text that has not been signalled yet.
QString ModelsDiskUsageFooter::shownUsage() const { return usage_->text(); }

}  // namespace mb
