/*
 * Lets a reader pick an output format and run it over a recording's raw transcript, showing
 * progress and failure in place. The host callbacks supply the recording, commit the speaker names
 * and receive the updated recording, so the panel stores nothing itself. A picked id goes into
 * selectedFormatID_, apply() resolves it against the shared format library and starts a detached
 * run, and the outcome comes back through setState(), which redraws the controls and then signals.
 * The run may outlive the panel, so it checks that the panel still exists before touching it.
 */
#include "history_views/RecordingFormatConversionPanel.h"

#include "formats/FormatLibrary.h"
#include "history/ReprocessService.h"
#include "platform/async/CancellationToken.h"
#include "dictation/DetachedTask.h"
#include "platform/log/Logger.h"
#include "session_window/SessionResultPreviewView.h"
#include "settings/AppSettings.h"
#include "ui/ActivitySpinner.h"
#include "ui/ElidingComboBox.h"
#include "ui/SymbolIcons.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace mb {

// host.recording must be callable, since it is used here and on each redraw; the other two
// callbacks may be empty. A null service is accepted and makes apply() return without doing
// anything.
RecordingFormatConversionPanel::RecordingFormatConversionPanel(Host host, const ReprocessService* service,
                                                               QWidget* parent)
    : QWidget(parent), host_(std::move(host)), service_(service) {
    setObjectName(QStringLiteral("formatConversionPanel"));
    const Recording recording = host_.recording();
    // Chosen before the picker is filled, because rebuildPicker() selects its entry by this id.
    selectedFormatID_ =
        initialFormatID(recording, FormatLibrary::shared().formats(), AppSettings::shared().activeFormatID());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(new ThemeLabel(tr("Convert to…"), ThemeTokens::textMuted(), ThemeTokens::fontSmall(), this));
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    picker_ = new ElidingComboBox(this);
    picker_->setObjectName(QStringLiteral("formatPicker"));
    picker_->setAccessibleName(tr("Format"));
    picker_->setMaximumWidth(recording.appliedFormat == Format::meeting ? 210 : 160);
    row->addWidget(picker_);
    apply_ = new QPushButton(tr("Apply"), this);
    apply_->setObjectName(QStringLiteral("applyFormat"));
    apply_->setDefault(true);
    apply_->setFont(ThemeTokens::systemFont(12, QFont::Medium));
    apply_->setAccessibleName(tr("Apply format"));
    row->addWidget(apply_);
    spinner_ = new ActivitySpinner(ActivitySpinner::Size::small, tr("Apply format"), this);
    spinner_->setFixedSize(20, 20);
    spinner_->hide();
    row->addWidget(spinner_);
    row->addStretch(1);
    column->addLayout(row);
    unknown_ = new ThemeLabel(tr("Original format unknown"), ThemeTokens::textMuted(), ThemeTokens::fontCaption(), this);
    // Decided once from the recording as it is at construction; later state changes leave this
    // label alone.
    unknown_->setVisible(recording.source == Recording::Source::meeting && !recording.formatID);
    column->addWidget(unknown_);
    error_ = new ThemeLabel(QString(), ThemeTokens::errorText(), ThemeTokens::fontCaption(), this);
    error_->setObjectName(QStringLiteral("conversionError"));
    error_->setWordWrap(true);
    error_->hide();
    column->addWidget(error_);

    // Has to follow the creation of all the controls, since it ends in updateLook(), which uses
    // the button, spinner and error label.
    rebuildPicker();
    connect(&FormatLibrary::shared(), &FormatLibrary::formatsChanged, this, &RecordingFormatConversionPanel::rebuildPicker);
    // activated fires for a user's choice and not for setCurrentIndex(), so setSelectedFormatID()
    // can move the picker without calling itself again.
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        setSelectedFormatID(picker_->itemData(index).toString());
    });
    connect(apply_, &QPushButton::clicked, this, &RecordingFormatConversionPanel::apply);
    updateLook();
}

QString RecordingFormatConversionPanel::initialFormatID(const Recording& recording, const QList<OutputFormat>& formats,
                                                        const QString& activeFormatID) {
    // A stored id wins only while the library still has it. With a deleted format's id on a
    // verbatim recording, the loop finds nothing and the switch gives "raw".
    if (recording.formatID) {
        const QString id = OutputFormat::remapLegacyID(*recording.formatID);
        for (const OutputFormat& f : formats)
            if (f.id == id) return id;
    }
    switch (recording.appliedFormat) {
    case Format::verbatim: return QStringLiteral("raw");
    case Format::clean: return QStringLiteral("clean");
    case Format::translate: return QStringLiteral("translate");
    case Format::meeting: break;
    }
    // A meeting recording has no single fixed id to fall back on, so the active format is resolved
    // among the formats with the meeting engine.
    QList<OutputFormat> sessionFormats;
    for (const OutputFormat& f : formats)
        if (f.engine == Format::meeting) sessionFormats.append(f);
    return SessionResultPreviewView::resolveFormatID(activeFormatID, sessionFormats);
}

QString RecordingFormatConversionPanel::applyHint(const std::optional<OutputFormat>& selected, Format appliedFormat) {
    if (!selected) return tr("Apply selected format to the raw transcript");
    // Compares engines, not ids: a second format with the meeting engine also counts as the
    // current one for a meeting recording.
    if (selected->engine == appliedFormat) return tr("Re-runs the current format on the raw transcript");
    return tr("Applies %1 format to the raw transcript").arg(selected->name);
}

std::optional<OutputFormat> RecordingFormatConversionPanel::selectedFormat() const {
    for (const OutputFormat& f : FormatLibrary::shared().formats())
        if (f.id == selectedFormatID_) return f;
    return std::nullopt;
}

void RecordingFormatConversionPanel::setSelectedFormatID(const QString& id) {
    selectedFormatID_ = id;
    const int index = picker_->findData(id);
    if (index >= 0) picker_->setCurrentIndex(index);
    updateLook();
}

// The choice survives clear() because it lives in selectedFormatID_, not in the picker. If the
// library no longer has that id, findData() gives -1, the picker shows no entry and apply()
// returns early.
void RecordingFormatConversionPanel::rebuildPicker() {
    picker_->clear();
    for (const OutputFormat& f : FormatLibrary::shared().formats())
        picker_->addSymbolItem(SymbolIcons::drawableSymbol(f.symbolName), f.name, f.id);
    const int index = picker_->findData(selectedFormatID_);
    picker_->setCurrentIndex(index);
    updateLook();
}

void RecordingFormatConversionPanel::setState(ReprocessPhase state) {
    state_ = std::move(state);
    // Redrawn before the signal, so listeners find the controls already matching the new state.
    updateLook();
    Q_EMIT stateChanged();
}

void RecordingFormatConversionPanel::updateLook() {
    // While a run is going the spinner takes the button's place and the picker is locked, so the
    // button cannot start a second run.
    const bool busy = state_.kind == ReprocessPhase::Case::processing;
    picker_->setEnabled(!busy);
    apply_->setEnabled(!busy);
    apply_->setVisible(!busy);
    spinner_->setVisible(busy);
    apply_->setAccessibleDescription(applyHint(selectedFormat(), host_.recording().appliedFormat));
    apply_->setToolTip(apply_->accessibleDescription());
    const bool failed = state_.kind == ReprocessPhase::Case::failed;
    error_->setVisible(failed);
    error_->setText(state_.message);
    error_->setAccessibleName(tr("Error: %1").arg(state_.message));
}

void RecordingFormatConversionPanel::apply() {
    const std::optional<OutputFormat> format = selectedFormat();
    if (!format || !service_) return;
    // Names are committed before host_.recording() is read for the run below.
    if (host_.commitSpeakerNames) host_.commitSpeakerNames();
    setState(ReprocessPhase::processing());
    // The run goes on when the sheet closes: the service still stores its result.
    const ReprocessService service = *service_;
    // Becomes null when the panel is destroyed. The task otherwise holds copies of the service,
    // recording and format, so it needs nothing from the panel while it waits.
    QPointer<RecordingFormatConversionPanel> self(this);
    startDetachedTask([self, service, recording = host_.recording(), format = *format](
                          CancellationToken) -> QCoro::Task<void> {
        // After the try block, either updated is set or message is; each catch branch fills
        // message, which the dereference at the end relies on.
        std::optional<Recording> updated;
        std::optional<QString> message;
        try {
            updated = co_await service.reprocess(recording, format);
        } catch (const ReprocessError& e) {
            if (e.kind() == ReprocessError::Kind::modelNotReady) {
                Logger::settings().notice("RecordingDetailView: reprocess found no ready model (#755)");
                // Without a reason this is an empty string rather than an unset optional, so
                // message still holds a value.
                message = e.reason().value_or(QString());
            } else {
                Logger::settings().notice("RecordingDetailView: reprocess kept the stored version (#643)");
                message = tr("The requested format could not be applied");
            }
        } catch (const std::exception& e) {
            Logger::settings().error("RecordingDetailView: reprocess failed — {}", pub(QString::fromUtf8(e.what())));
            message = tr("Conversion failed. Please try again.");
        } catch (...) {
            Logger::settings().error("RecordingDetailView: reprocess failed — {}", pub(QStringLiteral("unknown error")));
            message = tr("Conversion failed. Please try again.");
        }
        if (!self) co_return;
        if (updated) {
            if (self->host_.converted) self->host_.converted(*updated);
            // Tested again because the host's callback may have destroyed the panel, for example
            // by rebuilding its content.
            if (self) self->setState(ReprocessPhase::idle());
        } else {
            self->setState(ReprocessPhase::failed(*message));
        }
    });
}

}  // namespace mb
