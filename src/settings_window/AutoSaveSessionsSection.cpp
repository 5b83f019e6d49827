#include "settings_window/AutoSaveSessionsSection.h"

#include "settings/AppSettings.h"
#include "settings_window/SectionHeading.h"
#include "ui/CompactButton.h"
#include "ui/CustomToggle.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QTemporaryFile>
#include <QVBoxLayout>

namespace mb {

MiddleElidedLabel::MiddleElidedLabel(ThemeColor color, const QFont& font, QWidget* parent)
    : ThemeLabel(QString(), std::move(color), font, parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setWordWrap(false);
}

void MiddleElidedLabel::setFullText(const QString& text) {
    fullText_ = text;
    setToolTip(text);
    elide();
}

QSize MiddleElidedLabel::minimumSizeHint() const { return {0, ThemeLabel::minimumSizeHint().height()}; }

void MiddleElidedLabel::resizeEvent(QResizeEvent* e) {
    ThemeLabel::resizeEvent(e);
    elide();
}

void MiddleElidedLabel::elide() { setText(fontMetrics().elidedText(fullText_, Qt::ElideMiddle, width())); }

AutoSaveSessionsSection::AutoSaveSessionsSection(AppSettings& settings, QWidget* parent)
    : QWidget(parent), settings_(settings) {
    setObjectName(QStringLiteral("autoSaveSessionsSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    auto* heading = new SectionHeading(tr("Auto-save sessions to folder"),
                                       tr("Saves each finished session as a Markdown file. Works with Obsidian, Notes, "
                                          "or any folder you sync."),
                                       this);
    heading->description()->setWordWrap(true);
    header->addWidget(heading, 1, Qt::AlignVCenter);
    toggle_ = new CustomToggle(false, tr("Auto-save sessions to folder"), this);
    header->addWidget(toggle_, 0, Qt::AlignVCenter);
    column->addLayout(header);

    errorLine_ = new ThemeLabel(QString(), ThemeTokens::errorText(), ThemeTokens::systemFont(11, QFont::Normal), this);
    errorLine_->setObjectName(QStringLiteral("folderError"));
    errorLine_->setWordWrap(true);
    errorLine_->hide();
    column->addWidget(errorLine_);

    auto* folderRow = new QHBoxLayout;
    folderRow->setSpacing(8);
    folderText_ = new MiddleElidedLabel(ThemeTokens::textMuted(), ThemeTokens::systemFont(11, QFont::Normal), this);
    folderText_->setObjectName(QStringLiteral("folderText"));
    folderRow->addWidget(folderText_, 1);
    auto* choose = new CompactButton(tr("Choose Folder…"), ThemeTokens::accent(), ThemeColor::white(), 10,
                                     QFont::DemiBold, [this] { chooseFolder(false); }, this);
    choose->setObjectName(QStringLiteral("chooseFolder"));
    choose->setAccessibleName(tr("Choose the auto-save folder"));
    chooseButton_ = choose;
    folderRow->addWidget(choose, 0);
    column->addLayout(folderRow);

    connect(toggle_, &CustomToggle::isOnChanged, this, [this](bool on) {
        if (on != isEnabled_) setAutoSaveEnabled(on);
        toggle_->setOn(isEnabled_);  // a switch that may not go on yet stays off
    });
    setFolderName(QString());
}

QString AutoSaveSessionsSection::unavailableText() {
    return tr("The auto-save folder is no longer available — sessions are not saved there. Choose the folder again.");
}

QString AutoSaveSessionsSection::refusedText() {
    return tr("Could not save access to this folder. Please choose a different one.");
}

void AutoSaveSessionsSection::showEvent(QShowEvent* e) {
    reloadState();
    QWidget::showEvent(e);
}

void AutoSaveSessionsSection::reloadState() {
    isEnabled_ = settings_.autoSaveSessionsEnabled();
    toggle_->setOn(isEnabled_);
    setFolderName(settings_.resolveAutoSaveFolder().value_or(QString()));
    setFolderError(isEnabled_ && folderName_.isEmpty() ? std::optional(unavailableText()) : std::nullopt);
}

void AutoSaveSessionsSection::setAutoSaveEnabled(bool on) {
    if (on && !settings_.resolveAutoSaveFolder()) {
        chooseFolder(true);
        return;
    }
    isEnabled_ = on;
    toggle_->setOn(on);
    settings_.setAutoSaveSessionsEnabled(on);
}

void AutoSaveSessionsSection::chooseFolder(bool enableAfterChoosing) {
    const std::optional<QString> chosen = askForFolder ? askForFolder(this) : std::nullopt;
    if (!chosen || chosen->isEmpty()) return;
    // The notes would fail there later: a folder we cannot write into is refused now.
    if (!canWriteInto(*chosen) || !settings_.setAutoSaveFolder(*chosen)) {
        setFolderError(refusedText());
        return;
    }
    setFolderError(std::nullopt);
    setFolderName(settings_.autoSaveSessionsFolderBookmark().value_or(*chosen));
    if (enableAfterChoosing) {
        isEnabled_ = true;
        toggle_->setOn(true);
        settings_.setAutoSaveSessionsEnabled(true);
    }
}

std::optional<QString> AutoSaveSessionsSection::runFolderPanel(QWidget* parent) {
    QFileDialog panel(parent);
    panel.setOption(QFileDialog::DontUseNativeDialog);
    panel.setOption(QFileDialog::ShowDirsOnly);
    panel.setFileMode(QFileDialog::Directory);
    panel.setAcceptMode(QFileDialog::AcceptOpen);
    panel.setLabelText(QFileDialog::Accept, tr("Choose"));
    panel.setWindowModality(Qt::WindowModal);
    panel.setObjectName(QStringLiteral("autoSaveFolderPanel"));
    if (panel.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = panel.selectedFiles();
    if (files.isEmpty()) return std::nullopt;
    return files.first();
}

bool AutoSaveSessionsSection::canWriteInto(const QString& folder) {
    if (!QFileInfo(folder).isDir()) return false;
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".murmurbridge-write-check-XXXXXX")));
    return probe.open();  // removed again when the probe goes
}

void AutoSaveSessionsSection::setFolderError(std::optional<QString> error) {
    folderError_ = std::move(error);
    errorLine_->setText(folderError_.value_or(QString()));
    errorLine_->setAccessibleName(folderError_.value_or(QString()));
    errorLine_->setVisible(folderError_.has_value());
}

void AutoSaveSessionsSection::setFolderName(const QString& name) {
    folderName_ = name;
    folderText_->setFullText(name.isEmpty() ? tr("No folder selected") : name);
}

}  // namespace mb
