/*
 * Builds and runs the panel view that shows a finished dictation in an editable box, offers
 * conversion into another format and reports the user's choice. Typed edits and converted results
 * reach the owner through the draft callback, while Cancel, Copy and Paste, from buttons or keys,
 * end in the action callback with the current text. Picker changes go through selectFormat and
 * selectLanguage, which update the stored selection before refreshConvertRow redraws the controls
 * from it. A conversion is a coroutine that may outlive the view, so it checks that the view still
 * exists after waiting.
 */
#include "preview/ResultPreviewView.h"

#include "core/TranslateLanguage.h"
#include "formats/FormatLibrary.h"
#include "platform/accessibility/AccessibilityAnnouncer.h"
#include "platform/clipboard/PasteboardWriting.h"
#include "settings/AppSettings.h"
#include "ui/CompactButton.h"
#include "ui/ElidingComboBox.h"
#include "ui/SecondaryButton.h"
#include "ui/SymbolView.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"
#include "ui/KitDrawing.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include <exception>

namespace mb {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("ResultPreviewView", text); }

// The language-mismatch row: the globe and the advice on the warning colour at 10 %.
class MismatchBanner : public QWidget {
public:
    MismatchBanner(const QString& message, QWidget* parent) : QWidget(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 8, 10, 8);
        row->setSpacing(8);
        row->addWidget(new SymbolView(QStringLiteral("globe.badge.chevron.backward"), 12, ThemeTokens::warning(), this), 0,
                       Qt::AlignTop);
        auto* text = new ThemeLabel(message, ThemeTokens::textPrimary(), ThemeTokens::systemFont(11, QFont::Normal), this);
        text->setWordWrap(true);
        row->addWidget(text, 1);
        setAccessibleName(message);
    }

protected:
    void paintEvent(QPaintEvent*) override { KitDrawing::fillPlate(this, ThemeTokens::warning().withOpacity(0.1).in(this), 6); }
};

// The editor's box: the surface fill with a 1 px border, radius 6.
class EditorFrame : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { KitDrawing::fillPlate(this, ThemeTokens::surface().in(this), 6, true); }
};

}  // namespace

ResultPreviewView::ResultPreviewView(QString text, QString contextLabel, QString rawText,
                                     ResultPreviewController::Reprocess reprocess,
                                     std::optional<LanguageMismatchDetector::DictationMismatch> languageMismatch,
                                     DraftChange onDraftChange, Action onAction, Services services, QWidget* parent)
    : QWidget(parent),
      rawText_(std::move(rawText)),
      reprocess_(std::move(reprocess)),
      onDraftChange_(std::move(onDraftChange)),
      onAction_(std::move(onAction)),
      services_(services) {
    // Without settings or a stored id the selection starts at "clean". The id has to be settled
    // before the language, which is looked up from it. Both members are assigned directly rather
    // than through selectFormat and selectLanguage, so opening the view writes nothing to the
    // format library. Whether the id still names an available format is checked later, in
    // showEvent.
    const QString stored = services_.settings ? services_.settings->lastConvertFormatID() : QString();
    selectedFormatID_ = OutputFormat::remapLegacyID(stored.isEmpty() ? QStringLiteral("clean") : stored);
    const QList<OutputFormat> formats = services_.formatLibrary ? services_.formatLibrary->formats() : QList<OutputFormat>();
    selectedLanguageCode_ = initialLanguageCode(selectedFormatID_, formats);

    setAccessibleName(tr("Transcription preview"));
    setMinimumSize(300, 180);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    if (!contextLabel.isEmpty()) {
        contextCaption_ = new ThemeLabel(contextLabel, ThemeTokens::textMuted(), ThemeTokens::systemFont(11, QFont::Medium), this);
        contextCaption_->setAccessibleName(tr("Context: ") + contextLabel);
        column->addWidget(contextCaption_);
    }
    if (languageMismatch) {
        mismatchBanner_ =
            new MismatchBanner(LanguageMismatchDetector::warningText(languageMismatch->detected, languageMismatch->expected), this);
        column->addWidget(mismatchBanner_);
    }

    auto* frame = new EditorFrame(this);
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(8, 8, 8, 8);
    editor_ = new QPlainTextEdit(frame);
    editor_->setFrameShape(QFrame::NoFrame);
    editor_->viewport()->setAutoFillBackground(false);
    editor_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    editor_->setFont(ThemeTokens::systemFont(13, QFont::Normal));
    editor_->setAccessibleName(tr("Transcription preview"));
    // The first fill comes before textChanged is connected. In the other order the handler would
    // run here, mark the untouched dictation as edited and send a draft change during
    // construction.
    editor_->setPlainText(text);
    frameLayout->addWidget(editor_);
    frame->setMinimumHeight(100);
    frame->setMaximumHeight(400);
    column->addWidget(frame, 1);
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        // setText raises settingText_ around its own change, so only changes from elsewhere, such
        // as typing, count as edits. The explicit this-> is needed because the constructor
        // parameter named text hides the method.
        if (settingText_) return;
        editedSinceSet_ = true;
        if (onDraftChange_) onDraftChange_(this->text(), appliedFormat_);
    });

    // Conversion needs both a callback and a non-empty raw text. Otherwise the row is not built
    // and its widgets do not exist, which is why refreshConvertRow and setConvertError test their
    // pointers before using them.
    if (reprocess_ && !rawText_.isEmpty()) {
        convertSection_ = new QWidget(this);
        auto* section = new QVBoxLayout(convertSection_);
        section->setContentsMargins(0, 0, 0, 0);
        section->setSpacing(4);
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(new ThemeLabel(tr("Convert to…"), ThemeTokens::textMuted(), ThemeTokens::systemFont(11, QFont::Medium),
                                      convertSection_));
        formatPicker_ = new ElidingComboBox(convertSection_);
        formatPicker_->setMaximumWidth(160);
        formatPicker_->setAccessibleName(tr("Convert format"));
        formatPicker_->setAccessibleDescription(tr("Select an output format for the transcript"));
        row->addWidget(formatPicker_);
        languagePicker_ = new ElidingComboBox(convertSection_);
        languagePicker_->setMaximumWidth(160);
        languagePicker_->setAccessibleName(tr("Target language"));
        languagePicker_->setAccessibleDescription(tr("Select the language to translate into"));
        // The language code travels as item data. selectLanguage receives it from there and
        // refreshConvertRow finds the row by it, so the visible flag and name can change freely
        // while the codes must match those kept in the formats.
        for (const auto& l : TranslateLanguage::all)
            languagePicker_->addItem(QString::fromUtf8(l.flag) + QLatin1Char(' ') + QString::fromUtf8(l.name),
                                     QString::fromUtf8(l.code));
        row->addWidget(languagePicker_);
        applyButton_ = new QPushButton(tr("Apply"), convertSection_);
        applyButton_->setFont(ThemeTokens::systemFont(12, QFont::Medium));
        applyButton_->setAccessibleName(tr("Apply format"));
        applyButton_->setAccessibleDescription(tr("Convert the transcript into the selected format"));
        // In a dialog an auto-default button can take Return for itself, which would start a
        // conversion where the user expects a paste.
        applyButton_->setAutoDefault(false);
        row->addWidget(applyButton_);
        row->addStretch();
        section->addLayout(row);
        errorLine_ = new ThemeLabel(QString(), ThemeTokens::errorText(), ThemeTokens::fontCaption(), convertSection_);
        errorLine_->setWordWrap(true);
        errorLine_->hide();
        section->addWidget(errorLine_);
        column->addWidget(convertSection_);

        // activated is emitted for a user's choice only, not for setCurrentIndex. That lets
        // refreshConvertRow refill and reposition the pickers without calling back into
        // selectFormat or selectLanguage.
        connect(formatPicker_, &QComboBox::activated, this,
                [this](int index) { selectFormat(formatPicker_->itemData(index).toString()); });
        connect(languagePicker_, &QComboBox::activated, this,
                [this](int index) { selectLanguage(languagePicker_->itemData(index).toString()); });
        connect(applyButton_, &QPushButton::clicked, this, &ResultPreviewView::applyConversion);
        if (services_.formatLibrary)
            connect(services_.formatLibrary, &FormatLibrary::formatsChanged, this, &ResultPreviewView::refreshConvertRow);
        refreshConvertRow();
    }

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    cancelButton_ = new SecondaryButton(tr("Cancel"), [this] { sendAction(ResultAction::cancel); }, this);
    cancelButton_->setAccessibleDescription(tr("Discard transcription without pasting"));
    actions->addWidget(cancelButton_);
    actions->addStretch();
    copyButton_ = new SecondaryButton(tr("Copy"), [this] { copyToPasteboard(); }, this);
    copyButton_->setAccessibleDescription(tr("Copy transcription to clipboard"));
    actions->addWidget(copyButton_);
    pasteButton_ = new CompactButton(tr("Paste"), ThemeTokens::accent(), ThemeColor::white(), 12, QFont::Medium,
                                     [this] { sendAction(ResultAction::paste); }, this);
    pasteButton_->setContentsMargins(16, 8, 16, 8);
    pasteButton_->setAccessibleDescription(tr("Insert transcription into the active text field"));
    actions->addWidget(pasteButton_);
    column->addLayout(actions);

    // Escape and Ctrl+W cancel, Return pastes; inside the editor Return is a line break.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] { sendAction(ResultAction::cancel); });
    auto* close = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), this);
    connect(close, &QShortcut::activated, this, [this] { sendAction(ResultAction::cancel); });
    // Qt has separate codes for the main Return key and the keypad's Enter, so each gets its own
    // shortcut. A shortcut applies to the whole window by default, hence the focus test in the
    // handler: with the editor focused a line break replaces the selection or goes in at the
    // cursor, otherwise the text is pasted.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* paste = new QShortcut(QKeySequence(key), this);
        connect(paste, &QShortcut::activated, this, [this] {
            if (editor_->hasFocus()) {
                editor_->insertPlainText(QStringLiteral("\n"));
                return;
            }
            sendAction(ResultAction::paste);
        });
    }
    // No widget holds the focus at first, so Return pastes at once.
    setFocusPolicy(Qt::StrongFocus);
}

// Drops formats that run on the meeting engine and keeps the order of the rest. The picker, the
// lookup and the fallback all use this list, so a meeting format can be neither offered nor
// applied here.
QList<OutputFormat> ResultPreviewView::convertibleFormats(const QList<OutputFormat>& formats) {
    QList<OutputFormat> out;
    for (const OutputFormat& f : formats)
        if (f.engine != Format::meeting) out << f;
    return out;
}

// Only a translate format with its own override yields something other than "en". For example, a
// translate format overridden to "de" gives "de", while one without an override, a format of
// another engine or an unknown id gives "en".
QString ResultPreviewView::initialLanguageCode(const QString& lastConvertFormatID, const QList<OutputFormat>& formats) {
    for (const OutputFormat& f : formats)
        if (f.id == lastConvertFormatID)
            return f.engine == Format::translate ? f.outputLanguageOverride.value_or(QStringLiteral("en")) : QStringLiteral("en");
    return QStringLiteral("en");
}

QString ResultPreviewView::text() const { return editor_->toPlainText(); }

void ResultPreviewView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // The check runs on the first showing only, so hiding and showing the view again keeps the
    // user's selection and focus.
    if (!validated_) {
        validated_ = true;
        validateSelectedFormat();
        setFocus(Qt::OtherFocusReason);  // the view itself, not the editor
    }
}

void ResultPreviewView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ThemeTokens::background().in(this));
}

// Looks the format up afresh on each call, so changes in the library are seen at once. Returns a
// copy because the searched list is temporary. The result is empty when there is no library or the
// id is not among the convertible formats; a non-empty result therefore also proves that the
// library pointer is set.
std::optional<OutputFormat> ResultPreviewView::selectedFormat() const {
    if (!services_.formatLibrary) return std::nullopt;
    for (const OutputFormat& f : convertibleFormats(services_.formatLibrary->formats()))
        if (f.id == selectedFormatID_) return f;
    return std::nullopt;
}

bool ResultPreviewView::selectedFormatTranslates() const {
    const auto f = selectedFormat();
    return f && f->engine == Format::translate;
}

// Replaces a selection that is no longer offered. "clean" is preferred, then the first convertible
// format: with only "notes" and "mail" on offer, in that order, a missing id becomes "notes". With
// nothing on offer the id falls back to "clean", although selectedFormat still finds no format for
// it.
void ResultPreviewView::validateSelectedFormat() {
    const QList<OutputFormat> convertible =
        convertibleFormats(services_.formatLibrary ? services_.formatLibrary->formats() : QList<OutputFormat>());
    for (const OutputFormat& f : convertible)
        if (f.id == selectedFormatID_) return;
    QString next = QStringLiteral("clean");
    const bool hasClean = std::any_of(convertible.begin(), convertible.end(),
                                      [](const OutputFormat& f) { return f.id == QLatin1String("clean"); });
    if (!hasClean && !convertible.isEmpty()) next = convertible.first().id;
    selectFormat(next);
}

void ResultPreviewView::selectFormat(const QString& id) {
    // The row is redrawn even for an unchanged id, so the picker always ends up matching the
    // stored selection.
    if (id == selectedFormatID_) return refreshConvertRow();
    selectedFormatID_ = id;
    // Must follow the assignment, since syncTargetLanguage reads the format through
    // selectedFormatID_. In the reverse order it would take the language of the format just left.
    syncTargetLanguage();
    refreshConvertRow();
}

void ResultPreviewView::selectLanguage(const QString& code) {
    // Stopping on an unchanged code keeps syncTargetLanguage from writing to the library when the
    // new format already uses the current language.
    if (code == selectedLanguageCode_) return;
    selectedLanguageCode_ = code;
    rememberTargetLanguage();
    refreshConvertRow();
}

// Moves the language picker to the newly selected translate format's language. The target derived
// from the input language wins, and the format's plain override is used only when there is none.
// If neither exists the current language stays. A changed language passes through selectLanguage
// and is therefore also stored in the format.
void ResultPreviewView::syncTargetLanguage() {
    const auto f = selectedFormat();
    if (!f || f->engine != Format::translate) return;
    const QString input = services_.settings ? services_.settings->inputLanguage() : QString();
    if (const auto target = f->translationTarget(input))
        selectLanguage(*target);
    else if (f->outputLanguageOverride)
        selectLanguage(*f->outputLanguageOverride);
}

void ResultPreviewView::rememberTargetLanguage() {
    const auto f = selectedFormat();
    if (!f || f->engine != Format::translate) return;
    // An absent override never equals a code, so a format without one gets its first override
    // here. With "de" stored, choosing "fr" writes "fr", while a matching "de" writes nothing. The
    // library needs no null test of its own because selectedFormat has already returned a format
    // from it.
    if (f->outputLanguageOverride == selectedLanguageCode_) return;
    services_.formatLibrary->updateFormat(selectedFormatID_, std::nullopt, std::nullopt, std::nullopt,
                                          FormatLibrary::LanguageOverride(std::optional<QString>(selectedLanguageCode_)));
}

void ResultPreviewView::refreshConvertRow() {
    if (!formatPicker_) return;
    fillingPickers_ = true;
    formatPicker_->clear();
    const QList<OutputFormat> convertible =
        convertibleFormats(services_.formatLibrary ? services_.formatLibrary->formats() : QList<OutputFormat>());
    for (const OutputFormat& f : convertible) formatPicker_->addItem(f.name, f.id);
    // findData gives -1 for an id that is not in the list, which leaves the picker without a
    // current entry instead of showing a format that is not selected.
    formatPicker_->setCurrentIndex(formatPicker_->findData(selectedFormatID_));
    languagePicker_->setCurrentIndex(languagePicker_->findData(selectedLanguageCode_));
    languagePicker_->setVisible(selectedFormatTranslates());
    // Locking all three controls during a conversion keeps a second one from being started by
    // Apply and keeps the selection from changing meanwhile.
    for (QWidget* w : {static_cast<QWidget*>(formatPicker_), static_cast<QWidget*>(languagePicker_),
                       static_cast<QWidget*>(applyButton_)})
        w->setEnabled(!isConverting_);
    applyButton_->setText(isConverting_ ? QStringLiteral("…") : tr("Apply"));
    fillingPickers_ = false;
}

void ResultPreviewView::setText(const QString& text) {
    // setPlainText emits textChanged before it returns, so the flag has to surround the call.
    // Clearing editedSinceSet_ afterwards makes this text the new baseline: the next conversion
    // works from the captured dictation unless the user types again. The owner is told explicitly
    // because the handler was silenced.
    settingText_ = true;
    editor_->setPlainText(text);
    settingText_ = false;
    editedSinceSet_ = false;
    if (onDraftChange_) onDraftChange_(text, appliedFormat_);
}

void ResultPreviewView::setConverting(bool converting) {
    isConverting_ = converting;
    refreshConvertRow();
}

void ResultPreviewView::setConvertError(std::optional<QString> error) {
    // An empty optional clears and hides the line. The value is kept even when there is no convert
    // row to show it.
    convertError_ = std::move(error);
    if (!errorLine_) return;
    errorLine_->setText(convertError_.value_or(QString()));
    errorLine_->setAccessibleName(convertError_ ? tr("Error: ") + *convertError_ : QString());
    errorLine_->setVisible(convertError_.has_value());
}

void ResultPreviewView::applyConversion() {
    if (!reprocess_) return;
    const auto format = selectedFormat();
    if (!format) return;
    const std::optional<QString> target =
        format->engine == Format::translate ? std::optional<QString>(selectedLanguageCode_) : std::nullopt;
    // Text is passed only if the user changed it since it was last set. Applying one format and
    // then another without typing passes nothing the second time, so the result of the first is
    // not converted again.
    const std::optional<QString> edited = editedSinceSet_ ? std::optional<QString>(text()) : std::nullopt;
    // Runs to its end even when the panel closes meanwhile: the format used is still remembered.
    [](QPointer<ResultPreviewView> self, ResultPreviewController::Reprocess reprocess, OutputFormat format,
       std::optional<QString> target, std::optional<QString> edited, AppSettings* settings) -> QCoro::Task<> {
        // No check of self is needed yet: a QCoro task runs synchronously up to its first
        // suspension, while the view is still on the call stack. The coroutine's state comes in as
        // parameters, not captures, because parameters are copied into its frame while the lambda
        // object is gone once this statement ends.
        self->setConverting(true);
        self->setConvertError(std::nullopt);
        QString converted;
        std::optional<QString> failure;
        try {
            converted = co_await reprocess(format, target, edited);
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        } catch (...) {
            // An exception of unknown type has no message, so an empty string stands for failure
            // and is replaced by the general wording below. An empty message from a standard
            // exception is treated the same way.
            failure = QString();
        }
        if (failure) {
            // After the wait the view may have been destroyed, which the QPointer reports as null.
            // A failure then has nobody to tell. With the view alive, its text, applied format and
            // remembered format id stay as they were.
            if (!self) co_return;
            self->setConvertError(failure->isEmpty() ? tr("Conversion failed. Please try again.") : *failure);
            self->setConverting(false);
            co_return;
        }
        if (!self) {
            // settings is a plain pointer used after the wait, so the settings object has to
            // outlive a running conversion.
            if (settings) settings->setLastConvertFormatID(format.id);
            co_return;
        }
        self->setText(converted);
        if (settings) settings->setLastConvertFormatID(format.id);
        self->appliedFormat_ = format.engine;
        // setText has already reported the new text, but with the previous format. This second
        // report pairs it with the engine that produced it, so the owner's last draft is
        // consistent.
        if (self->onDraftChange_) self->onDraftChange_(self->text(), self->appliedFormat_);
        self->setConverting(false);
    }(QPointer<ResultPreviewView>(this), reprocess_, *format, target, edited, services_.settings);
}

// The format sent is the engine of the last successful conversion, not the picker's selection:
// choosing a format without pressing Apply does not change it. Cancel carries the current text
// too.
void ResultPreviewView::sendAction(ResultAction action) {
    if (onAction_) onAction_(action, text(), appliedFormat_);
}

void ResultPreviewView::copyToPasteboard() {
    if (services_.pasteboard) services_.pasteboard->replaceWithString(text());
    if (services_.announcer) services_.announcer->announce(tr("Copied to clipboard"), AccessibilityPriority::medium);
    // The action goes last because the owner expects the clipboard to be filled when it hears of a
    // copy, and may close the panel in response.
    sendAction(ResultAction::copy);
}

}  // namespace mb
