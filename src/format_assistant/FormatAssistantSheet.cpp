#include "format_assistant/FormatAssistantSheet.h"

#include "format_assistant/FormatAssistantAudienceStep.h"
#include "format_assistant/FormatAssistantExampleStep.h"
#include "format_assistant/FormatAssistantLengthStep.h"
#include "format_assistant/FormatAssistantNamingStep.h"
#include "format_assistant/FormatAssistantPurposeStep.h"
#include "format_assistant/FormatAssistantShapeStep.h"
#include "ui/CompactButton.h"
#include "ui/CustomToggle.h"
#include "ui/KitDrawing.h"
#include "ui/PrimaryButton.h"
#include "ui/SecondaryButton.h"
#include "ui/ThemeDivider.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace mb {

namespace {

// A box on the surface fill with corner radius 6, outlined or not.
class SurfaceBox : public QWidget {
public:
    SurfaceBox(bool outlined, QWidget* parent) : QWidget(parent), outlined_(outlined) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(KitDrawing::roundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6),
                   ThemeTokens::surface().in(this));
        if (outlined_) KitDrawing::strokeOutline(p, QRectF(rect()), 6, ThemeTokens::border().in(this));
    }

private:
    bool outlined_;
};

// The sheet's background behind the scrolling column.
class BackgroundBox : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), ThemeTokens::background().in(this));
    }
};

QProgressBar* smallSpinner(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(28, 6);
    return bar;
}

QFont promptFont() {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPointSizeF(11);
    return f;
}

CompactButton* link(const QString& text, std::function<void()> action, QWidget* parent) {
    return new CompactButton(text, ThemeColor::clear(), ThemeTokens::accent(), 10, QFont::Normal, std::move(action),
                             parent);
}

}  // namespace

FormatAssistantSheet::FormatAssistantSheet(FormatLibrary& library, FormatAssistantGenerator generator,
                                           FormatAssistantSheetState::EngineProvider tryOutEngineProvider,
                                           std::function<void(const OutputFormat&)> onSaved,
                                           std::function<void()> onCancel, QWidget* parent)
    : QDialog(parent),
      state_(new FormatAssistantSheetState(library, std::move(generator), std::move(tryOutEngineProvider),
                                           std::move(onSaved), std::move(onCancel), this)) {
    setWindowTitle(tr("Create your own format"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(sheetWidth, sheetHeight);
    FormatAssistantSheetState& s = *state_;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 16, 16, 16);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(new ThemeLabel(tr("Create your own format"), ThemeTokens::textPrimary(), ThemeTokens::fontTitle(), this));
    stepTitle_ = new ThemeLabel(QString(), ThemeTokens::textSecondary(), ThemeTokens::fontSmall(), this);
    titles->addWidget(stepTitle_);
    header->addLayout(titles);
    header->addStretch(1);
    counter_ = new ThemeLabel(QString(), ThemeTokens::textMuted(), ThemeTokens::fontSmall(), this);
    counter_->setAccessibleName(tr("Step"));
    header->addWidget(counter_, 0, Qt::AlignTop);
    column->addLayout(header);
    column->addWidget(new ThemeDivider(this));

    // Steps and preview in a scroll area.
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* body = new BackgroundBox;
    scroll->viewport()->setAutoFillBackground(false);
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(16, 16, 16, 16);
    bodyColumn->setSpacing(16);

    // Only the current step is visible, so the column is as tall as that step alone.
    purpose_ = new FormatAssistantPurposeStep(s, body);
    audience_ = new FormatAssistantAudienceStep(s, body);
    shape_ = new FormatAssistantShapeStep(s, body);
    length_ = new FormatAssistantLengthStep(s, body);
    example_ = new FormatAssistantExampleStep(s, body);
    naming_ = new FormatAssistantNamingStep(s, body);
    steps_ = {purpose_, audience_, shape_, length_, example_, naming_};
    for (QWidget* w : std::as_const(steps_)) bodyColumn->addWidget(w);

    auto* preview = new QVBoxLayout;
    preview->setSpacing(8);
    auto* previewRow = new QHBoxLayout;
    previewRow->setSpacing(8);
    previewRow->addWidget(new ThemeLabel(tr("Preview"), ThemeTokens::textMuted(), ThemeTokens::fontSmall(), body));
    auto* badgeRow = new QHBoxLayout;
    badgeRow->setSpacing(4);
    refiningIndicator_ = smallSpinner(body);
    badge_ = new QLabel(body);
    badge_->setFont(ThemeTokens::fontCaption());
    cancelRefine_ = link(tr("Cancel"), [this] { state_->cancelRefinement(); }, body);
    badgeRow->addWidget(refiningIndicator_);
    badgeRow->addWidget(badge_);
    badgeRow->addWidget(cancelRefine_);
    previewRow->addLayout(badgeRow);
    previewRow->addStretch(1);
    auto* customizeLabel = new ThemeLabel(tr("Customize"), ThemeTokens::textPrimary(), ThemeTokens::fontSmall(), body);
    customize_ = new CustomToggle(false, tr("Customize"), body);
    connect(customize_, &CustomToggle::isOnChanged, this, [this](bool on) { state_->setEditingPrompt(on); });
    previewRow->addWidget(customizeLabel);
    previewRow->addWidget(customize_);
    preview->addLayout(previewRow);

    auto* promptBox = new SurfaceBox(true, body);
    promptBox->setFixedHeight(110);
    promptBox->setAccessibleName(tr("Prompt preview"));
    auto* promptLayout = new QVBoxLayout(promptBox);
    promptLayout->setContentsMargins(8, 8, 8, 8);
    promptStack_ = new QStackedWidget(promptBox);
    auto* textScroll = new QScrollArea(promptStack_);
    textScroll->setFrameShape(QFrame::NoFrame);
    textScroll->setWidgetResizable(true);
    textScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    textScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    textScroll->viewport()->setAutoFillBackground(false);
    promptText_ = new ThemeLabel(QString(), ThemeTokens::textPrimary(), promptFont(), textScroll);
    promptText_->setWordWrap(true);
    promptText_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    promptText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    promptText_->setTextFormat(Qt::PlainText);
    textScroll->setWidget(promptText_);
    promptText_->setAutoFillBackground(false);  // the box's surface shows through
    editor_ = new QPlainTextEdit(promptStack_);
    editor_->setFont(promptFont());
    editor_->setFrameShape(QFrame::NoFrame);
    editor_->viewport()->setAutoFillBackground(false);
    editor_->setAccessibleName(tr("Prompt preview"));
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] { state_->setEditedPrompt(editor_->toPlainText()); });
    promptStack_->addWidget(textScroll);
    promptStack_->addWidget(editor_);
    promptLayout->addWidget(promptStack_);
    preview->addWidget(promptBox);

    auto* tryRow = new QHBoxLayout;
    tryRow->setSpacing(8);
    try_ = new SecondaryButton(tr("Try it"), [this] { state_->runTryOut(); }, body);
    tryingIndicator_ = smallSpinner(body);
    cancelRun_ = link(tr("Cancel run"), [this] { state_->cancelTryOut(); }, body);
    tryRow->addWidget(try_);
    tryRow->addWidget(tryingIndicator_);
    tryRow->addWidget(cancelRun_);
    tryRow->addStretch(1);
    preview->addLayout(tryRow);

    tryOutputBox_ = new SurfaceBox(false, body);
    auto* outputLayout = new QVBoxLayout(tryOutputBox_);
    outputLayout->setContentsMargins(8, 8, 8, 8);
    tryOutput_ = new ThemeLabel(QString(), ThemeTokens::textSecondary(), ThemeTokens::fontSmall(), tryOutputBox_);
    tryOutput_->setWordWrap(true);
    tryOutput_->setTextFormat(Qt::PlainText);
    outputLayout->addWidget(tryOutput_);
    preview->addWidget(tryOutputBox_);
    bodyColumn->addLayout(preview);
    bodyColumn->addStretch(1);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);
    column->addWidget(new ThemeDivider(this));

    // Footer.
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(16, 16, 16, 16);
    footer->setSpacing(8);
    cancel_ = new SecondaryButton(tr("Cancel"), [this] { state_->cancelAssistant(); }, this);
    back_ = new SecondaryButton(tr("Back"), [this] { state_->goBack(); }, this);
    next_ = new PrimaryButton(tr("Next"), [this] { state_->goNext(); }, this);
    save_ = new PrimaryButton(tr("Save format"), [this] {
        if (state_->canSave()) state_->saveFormat();
    }, this);
    footer->addWidget(cancel_);
    footer->addStretch(1);
    footer->addWidget(back_);
    footer->addWidget(next_);
    footer->addWidget(save_);
    column->addLayout(footer);

    connect(state_, &FormatAssistantSheetState::changed, this, &FormatAssistantSheet::sync);
    sync();
}

FormatAssistantSheet::~FormatAssistantSheet() { state_->cancelTasks(); }

void FormatAssistantSheet::sync() {
    const FormatAssistantSheetState& s = *state_;
    const int step = s.step() >= 1 && s.step() <= 5 ? s.step() : 6;
    stepTitle_->setText(s.stepTitle());
    counter_->setText(tr("%1 / %2").arg(step).arg(FormatAssistantSheetState::stepCount));
    counter_->setAccessibleDescription(QString::number(step));
    for (int i = 0; i < steps_.size(); ++i) steps_[i]->setVisible(i == step - 1);
    purpose_->sync();
    audience_->sync();
    shape_->sync();
    length_->sync();
    example_->sync();
    naming_->sync();

    refiningIndicator_->setVisible(s.isRefining());
    cancelRefine_->setVisible(s.isRefining());
    if (s.isRefining()) {
        badge_->setText(tr("Refining\u2026"));
    } else if (s.result().isRefined()) {
        badge_->setText(tr("Refined with %1").arg(s.result().engineName));
    } else {
        badge_->setText(tr("Template"));
    }
    const ThemeColor badgeColor = s.isRefining()          ? ThemeTokens::textSecondary()
                                  : s.result().isRefined() ? ThemeTokens::positive()
                                                           : ThemeTokens::textMuted();
    badge_->setStyleSheet(QStringLiteral("color: %1;").arg(badgeColor.in(this).name()));

    if (customize_->isOn() != s.isEditingPrompt()) customize_->setOn(s.isEditingPrompt());
    promptStack_->setCurrentIndex(s.isEditingPrompt() ? 1 : 0);
    promptText_->setText(s.result().prompt);
    if (s.isEditingPrompt() && editor_->toPlainText() != s.editedPrompt()) editor_->setPlainText(s.editedPrompt());

    try_->setEnabled(s.canTry());
    tryingIndicator_->setVisible(s.isTrying());
    cancelRun_->setVisible(s.isTrying());
    tryOutput_->setText(s.tryOutput());
    tryOutputBox_->setVisible(!s.tryOutput().isEmpty());

    back_->setEnabled(step > 1);
    next_->setVisible(step <= 5);
    save_->setVisible(step == 6);
    save_->setEnabled(s.canSave());
}

void FormatAssistantSheet::reject() { state_->cancelAssistant(); }

void FormatAssistantSheet::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (shown_) return;
    shown_ = true;
    state_->refreshPrompt();
}

void FormatAssistantSheet::hideEvent(QHideEvent* e) {
    state_->cancelTasks();
    QDialog::hideEvent(e);
}

void FormatAssistantSheet::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        PrimaryButton* primary = state_->step() >= 1 && state_->step() <= 5 ? next_ : save_;
        if (primary->isEnabled()) primary->click();
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

void FormatAssistantSheet::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ThemeTokens::background().in(this));
}

}  // namespace mb
