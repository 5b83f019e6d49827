/*
 * Shows one model as a line whose whole content is thrown away and built again on each change of
 * inputs. The constructor and setInputs() store the inputs and call build(), which puts badges,
 * subtitle and controls together through ModelRowControls and hangs a progress block or failure
 * line below them. An owner can fill the inputs with stateFrom() and then bindManagerActions(), in
 * that order, because the second reads the model that the first has stored. The tint of the model
 * in use is not part of the content; the row paints it itself.
 */
#include "models/views/ModelRow.h"

#include "models/ModelManager.h"
#include "models/views/ModelRowControls.h"
#include "ui/StateBadge.h"
#include "ui/SymbolView.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"
#include "ui/UiKit.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace mb {

ModelRow::FailureText::FailureText(const QString& message, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("failureText"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    // The symbol is as tall as one caption line, so aligned to the top it sits beside the first
    // line of a wrapped message.
    const int side = QFontMetrics(ThemeTokens::fontCaption()).height();
    auto* symbol = new SymbolView(QStringLiteral("exclamationmark.triangle"), side, ThemeTokens::errorText(), this);
    auto* text = new ThemeLabel(message, ThemeTokens::errorText(), ThemeTokens::fontCaption(), this);
    text->setObjectName(QStringLiteral("failureMessage"));
    text->setWordWrap(true);
    row->addWidget(symbol, 0, Qt::AlignTop);
    row->addWidget(text, 1);
}

ModelRow::Inputs ModelRow::stateFrom(const ModelManager& manager, const ModelInfo& model) {
    Inputs in;
    in.model = model;
    in.isDownloaded = manager.downloadedModels().contains(model.id);
    in.isDownloading = manager.downloadingModels().contains(model.id);
    in.isIncomplete = manager.incompleteModels().contains(model.id);
    // Progress and failure stay empty for a model without an entry, and build() takes an empty
    // value to mean that there is no such line to show.
    if (const auto it = manager.downloadProgress().constFind(model.id); it != manager.downloadProgress().cend())
        in.progress = *it;
    if (const auto it = manager.downloadFailures().constFind(model.id); it != manager.downloadFailures().cend())
        in.failure = *it;
    return in;
}

// Needs inputs.model to be set already. The closures hold their own copy of the model or its id,
// so the inputs may be moved or replaced afterwards, but they hold the manager by plain pointer,
// so it must outlive them. onSelect is left to the caller.
void ModelRow::bindManagerActions(Inputs& inputs, ModelManager& manager) {
    ModelManager* m = &manager;
    const ModelInfo model = inputs.model;
    inputs.onDownload = [m, model] { m->startDownload(model); };
    inputs.onDelete = [m, id = model.id] { m->deleteModel(id); };
    inputs.onCancel = [m, id = model.id] { m->cancelDownload(id); };
}

ModelRow::ModelRow(Inputs inputs, QWidget* parent) : QWidget(parent), inputs_(std::move(inputs)) {
    UiKit::ensureInstalled();
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    build();
}

void ModelRow::setInputs(Inputs inputs) {
    inputs_ = std::move(inputs);
    build();
}

QString ModelRow::subtitle(const ModelInfo& model, bool isEnglishOnly) {
    if (!isEnglishOnly) return model.description;
    return model.description + QStringLiteral(" · ") + tr("English only");
}

// Truncating keeps a size just under 1 GB from reading "1024 MB": 0.9999 gives 1023.9 and so "1023
// MB", while 0.5 gives "512 MB". From 1 GB up the decimal sign follows the locale, so 1.5 reads
// "1.5 GB" or "1,5 GB".
QString ModelRow::sizeText(double sizeGB) {
    if (sizeGB < 1) return QString::number(qint64(std::trunc(sizeGB * 1024))) + QStringLiteral(" MB");
    return QLocale().toString(sizeGB, 'f', 1) + QStringLiteral(" GB");
}

// "42% done" matches "42%", loses its sign and gives 0.42; "150%" gives 1.5, which the progress
// bar clamps later. Text without digits directly before a percent sign, or with more digits than
// 64 bits hold, gives no value, and the caller then shows a spinner.
std::optional<double> ModelRow::progressFraction(const QString& progressText) {
    static const QRegularExpression percent(QStringLiteral("\\d+%"));
    const QRegularExpressionMatch match = percent.match(progressText);
    if (!match.hasMatch()) return std::nullopt;
    const QString digits = match.captured(0).chopped(1);
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return double(value) / 100.0;
}

bool ModelRow::isTinted() const { return inputs_.isActive && inputs_.isDownloaded && !inputs_.isDownloading; }

void ModelRow::paintEvent(QPaintEvent*) {
    if (!isTinted()) return;
    QPainter p(this);
    p.fillRect(rect(), ThemeTokens::accent().withOpacity(0.06).in(this));
}

// The new content gets its own layout from buildLine(), so a fresh widget is needed each time. On
// the first call content_ is null, which discardLater() accepts.
void ModelRow::build() {
    ModelRowControls::discardLater(content_);
    content_ = new QWidget(this);
    layout_->addWidget(content_);
    std::vector<ModelRowControls::TitleBadge> badges;
    if (inputs_.isSuggested) badges.push_back({StateBadge::Kind::suggested, std::nullopt, "suggestedBadge"});
    // While a download runs the row shows no state badge, even if the model is also on disk.
    // Otherwise "in use" takes the place of "downloaded", so at most one of the two appears.
    if (!inputs_.isDownloading && inputs_.isDownloaded)
        badges.push_back({inputs_.isActive ? StateBadge::Kind::inUse : StateBadge::Kind::downloaded, std::nullopt,
                          "stateBadge"});
    QVBoxLayout* column =
        ModelRowControls::buildLine(content_, inputs_.model.name, badges, subtitle(), 2, buildControls(content_));

    // The two lines exclude each other: a failure kept from an earlier attempt stays hidden while
    // a new download runs, and a download that has no progress text yet shows neither.
    if (inputs_.isDownloading && inputs_.progress) {
        column->addWidget(ModelRowControls::progressBlock(inputs_.model.name, *inputs_.progress, content_));
    } else if (!inputs_.isDownloading && inputs_.failure) {
        column->addWidget(new FailureText(inputs_.failure->message(), content_));
    }
    // The tint depends on the inputs but is painted by the row, not by the content, so the row has
    // to ask for its own repaint.
    update();
}

// Downloading is tested first and wins over downloaded, so a model that is both offers Cancel
// instead of Delete. The order of the add() calls is the order on screen, after the size text.
QWidget* ModelRow::buildControls(QWidget* parent) {
    const QString size = sizeText();
    ModelRowControls::ControlGroup group(size, parent);
    QWidget* g = group.widget;
    const QString& name = inputs_.model.name;
    // Captures by reference, which holds because it is called only before this method returns.
    const auto addDelete = [&] {
        group.add(ModelRowControls::deleteButton(name, inputs_.isActive, inputs_.onDelete, g), "deleteButton");
    };
    if (inputs_.isDownloading) {
        if (inputs_.onCancel) group.add(ModelRowControls::cancelButton(name, inputs_.onCancel, g), "cancelButton");
        group.add(ModelRowControls::downloadingSymbol(g), "downloadingSymbol");
    } else if (inputs_.isDownloaded) {
        if (!inputs_.isActive && inputs_.showsUseButton)
            group.add(ModelRowControls::useButton(name, inputs_.onSelect, g), "useButton");
        addDelete();
    } else {
        // A partly fetched model can be deleted as well as downloaded, with Delete placed before
        // Download.
        if (inputs_.isIncomplete) addDelete();
        group.add(ModelRowControls::downloadButton(name, size, inputs_.onDownload, g), "downloadButton");
    }
    return g;
}

}  // namespace mb
