/*
 * Builds the session-notes section: a heading, a row for the diarization model and the card that
 * chooses where summaries are written. The row is not updated in place: four signals of the model
 * manager lead to rebuildRow(), which discards it and builds a new one from the manager's current
 * state. statusControl() reduces that state to one word, and the row picks its status widget by
 * it. The Download button calls the manager, whose signals then bring the next rebuild, while the
 * switch writes straight to the settings.
 */
#include "settings_window/SessionNotesSection.h"

#include "models/ModelInfo.h"
#include "models/ModelManager.h"
#include "models/views/ModelRow.h"
#include "settings/AppSettings.h"
#include "ui/ActivitySpinner.h"
#include "ui/CircularProgressIndicator.h"
#include "ui/CustomToggle.h"
#include "ui/FilledButton.h"
#include "ui/StateBadge.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"
#include "ui/UiKit.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cmath>

namespace mb {

namespace {

// The Download button, read with the model's size in megabytes.
class DiarizationDownloadButton : public FilledButton {
public:
    DiarizationDownloadButton(std::function<void()> action, QWidget* parent)
        : FilledButton(SessionNotesSection::tr("Download"),
                       Style{ThemeTokens::accent(), ThemeColor::white(), ThemeTokens::systemFont(11, QFont::Medium), 10,
                             4, 4},
                       std::move(action), parent) {}
    // The visible text is just "Download"; the accessible name also says which model it fetches.
    AccessibleFacts accessibleFacts() const override {
        return AccessibleFacts::named(QAccessible::Button, SessionNotesSection::downloadLabel());
    }
};

}  // namespace

SessionNotesSection::SessionNotesSection(AppSettings& settings, ModelManager& modelManager,
                                         CloudAcceleratorCard::Detect detect, QWidget* parent)
    : QWidget(parent), settings_(settings), modelManager_(modelManager) {
    UiKit::ensureInstalled();
    setObjectName(QStringLiteral("sessionNotesSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(new ThemeLabel(tr("Session Notes"), ThemeTokens::textPrimary(), ThemeTokens::fontHeadline(), this));
    rowHolder_ = new QVBoxLayout();
    rowHolder_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(rowHolder_);
    column->addWidget(new ThemeLabel(tr("Summaries are written by"), ThemeTokens::textSecondary(),
                                     ThemeTokens::systemFont(12, QFont::Medium), this));
    card_ = new CloudAcceleratorCard(settings_, std::move(detect), {}, this);
    column->addWidget(card_);
    // The braced list compiles only while all four signals have the same member-pointer type, so a
    // signal with another signature needs its own connect().
    for (auto signal : {&ModelManager::downloadedModelsChanged, &ModelManager::downloadingModelsChanged,
                        &ModelManager::downloadProgressFractionChanged, &ModelManager::downloadFailuresChanged})
        connect(&modelManager_, signal, this, &SessionNotesSection::rebuildRow);
    // rowHolder_ must already exist here, since the new row is added to it.
    rebuildRow();
}

// The size counts 1024 megabytes to the gigabyte and drops the fraction: a sizeGB of 0.6 gives
// 614.4 and so 614.
int SessionNotesSection::megabytes() { return int(std::trunc(ModelInfo::diarizationModel().sizeGB * 1024)); }

QString SessionNotesSection::description() {
    return tr("Labels who said what in a session, up to %1 speakers, on this computer. %2 MB on disk.")
        .arg(maximumSpeakers)
        .arg(megabytes());
}

QString SessionNotesSection::downloadLabel() {
    return tr("Download Speaker Diarization model, %1 megabytes").arg(megabytes());
}

// Downloading is tested before downloaded, so a model found in both lists shows its download
// rather than the badge. A missing fraction counts as 0 and gives the spinner.
QString SessionNotesSection::statusControl() const {
    const QString id = ModelInfo::diarizationModel().id;
    if (modelManager_.downloadingModels().contains(id)) {
        // The manager writes 0 when a download starts; until a report moves it the
        // download has told nothing, and an empty ring would look idle.
        return modelManager_.downloadProgressFraction().value(id, 0.0) > 0 ? QStringLiteral("progress")
                                                                           : QStringLiteral("spinner");
    }
    if (modelManager_.downloadedModels().contains(id)) return QStringLiteral("badge");
    return QStringLiteral("download");
}

// Safe to call with or without an existing row; row_ and switch_ point into the newest row
// afterwards, so a pointer from diarizationSwitch() should not be kept across a rebuild.
void SessionNotesSection::rebuildRow() {
    if (row_) {
        // Hiding and unparenting take the old row out of the layout at once, so the two never show
        // together. Deletion waits for the event loop, because a rebuild may be set off from
        // within a click on the old row's own button.
        row_->hide();
        row_->setParent(nullptr);
        row_->deleteLater();
    }
    const ModelInfo& model = ModelInfo::diarizationModel();
    row_ = new QWidget(this);
    row_->setObjectName(QStringLiteral("diarizationRow"));
    rowHolder_->addWidget(row_);
    auto* line = new QHBoxLayout(row_);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto* text = new QVBoxLayout();
    text->setSpacing(2);
    text->addWidget(new ThemeLabel(tr("Tell speakers apart"), ThemeTokens::textPrimary(),
                                   ThemeTokens::systemFont(13, QFont::Medium), row_));
    auto* body = new ThemeLabel(description(), ThemeTokens::textMuted(), ThemeTokens::fontSmall(), row_);
    body->setWordWrap(true);
    text->addWidget(body);
    const bool downloading = modelManager_.downloadingModels().contains(model.id);
    // A failure recorded for an earlier attempt is left out while a new download runs.
    if (!downloading) {
        if (const auto it = modelManager_.downloadFailures().constFind(model.id); it != modelManager_.downloadFailures().cend())
            text->addWidget(new ModelRow::FailureText(it->message(), row_));
    }
    // The stretch of 1 gives the text all spare width and keeps the status control and the switch
    // at the right edge.
    line->addLayout(text, 1);

    const QString control = statusControl();
    QWidget* status = nullptr;
    if (control == QLatin1String("progress")) {
        // statusControl() has just found a fraction above 0 for this id, so the lookup finds an
        // entry.
        status = new CircularProgressIndicator(modelManager_.downloadProgressFraction().value(model.id),
                                               tr("Speaker Diarization model download progress"), row_);
    } else if (control == QLatin1String("spinner")) {
        status = new ActivitySpinner(ActivitySpinner::Size::small, QString(), row_);
    } else if (control == QLatin1String("badge")) {
        status = new StateBadge(StateBadge::Kind::downloaded, std::nullopt, row_);
    } else {
        // The action captures the manager's address rather than the section, so it depends only on
        // the manager outliving the button.
        ModelManager* manager = &modelManager_;
        status = new DiarizationDownloadButton([manager] { manager->startDownload(ModelInfo::diarizationModel()); }, row_);
    }
    status->setObjectName(QStringLiteral("diarizationStatus"));
    line->addWidget(status, 0, Qt::AlignTop);

    // Each new switch starts from the stored setting, so the user's choice carries over when the
    // row is replaced.
    switch_ = new CustomToggle(settings_.diarizationEnabled(), tr("Tell speakers apart"), row_);
    switch_->setObjectName(QStringLiteral("diarizationSwitch"));
    connect(switch_, &CustomToggle::isOnChanged, this, [this](bool on) {
        settings_.defaults().setBool(AppSettings::diarizationEnabledKey, on);
    });
    line->addWidget(switch_, 0, Qt::AlignTop);
}

}  // namespace mb
