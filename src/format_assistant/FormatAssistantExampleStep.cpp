#include "format_assistant/FormatAssistantExampleStep.h"

#include "formats/FormatAssistantSheetState.h"
#include "ui/KitDrawing.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"

#include <QPainter>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace mb {

namespace {

// A multi-line editor on the surface fill with a rounded 1-point outline; Return types a
// line break.
class ExampleEditor : public QPlainTextEdit {
public:
    ExampleEditor(const QString& caption, QWidget* parent) : QPlainTextEdit(parent) {
        setAccessibleName(caption);
        setFont(ThemeTokens::fontBody());
        setFixedHeight(56);
        setFrameShape(QFrame::NoFrame);
        setViewportMargins(4, 4, 4, 4);
        viewport()->setAutoFillBackground(false);
        setTabChangesFocus(true);
    }

protected:
    void paintEvent(QPaintEvent* e) override {
        QPalette pal = palette();
        pal.setColor(QPalette::Text, ThemeTokens::textPrimary().in(this));
        if (pal != palette()) setPalette(pal);
        QPlainTextEdit::paintEvent(e);
    }
};

// Paints the editor's outline and fill behind it.
class EditorFrame : public QWidget {
public:
    explicit EditorFrame(QWidget* editor, QWidget* parent) : QWidget(parent) {
        auto* l = new QVBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(editor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.fillPath(KitDrawing::roundedRect(r, 6), ThemeTokens::surface().in(this));
        KitDrawing::strokeOutline(p, QRectF(rect()), 6, ThemeTokens::border().in(this));
    }
};

}  // namespace

FormatAssistantExampleStep::FormatAssistantExampleStep(FormatAssistantSheetState& state, QWidget* parent)
    : QWidget(parent), state_(state) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    disclosure_ = new QToolButton(this);
    disclosure_->setText(tr("Example (optional)"));
    disclosure_->setFont(ThemeTokens::fontBody());
    disclosure_->setCheckable(true);
    disclosure_->setAutoRaise(true);
    disclosure_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(disclosure_, &QToolButton::toggled, this, [this](bool open) { state_.setExampleExpanded(open); });
    column->addWidget(disclosure_);

    content_ = new QWidget(this);
    auto* fields = new QVBoxLayout(content_);
    fields->setContentsMargins(0, 8, 0, 0);
    fields->setSpacing(8);
    const auto addField = [&](const QString& caption, QPlainTextEdit*& editor, QString FormatAssistantAnswers::*field) {
        auto* box = new QVBoxLayout;
        box->setSpacing(4);
        box->addWidget(new ThemeLabel(caption, ThemeTokens::textMuted(), ThemeTokens::fontSmall(), content_));
        editor = new ExampleEditor(caption, content_);
        box->addWidget(new EditorFrame(editor, content_));
        fields->addLayout(box);
        connect(editor, &QPlainTextEdit::textChanged, this, [this, editor, field] {
            FormatAssistantAnswers answers = state_.answers();
            answers.*field = editor->toPlainText();
            state_.setAnswers(answers);
        });
    };
    addField(tr("This is how I speak"), spoken_, &FormatAssistantAnswers::exampleSpoken);
    addField(tr("This is how it should come out"), result_, &FormatAssistantAnswers::exampleResult);
    column->addWidget(content_);
    column->addWidget(new ThemeLabel(tr("You can skip this step."), ThemeTokens::textMuted(), ThemeTokens::fontSmall(), this));
    sync();
}

void FormatAssistantExampleStep::sync() {
    const bool open = state_.exampleExpanded();
    if (disclosure_->isChecked() != open) disclosure_->setChecked(open);
    disclosure_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    disclosure_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; color: %1; }")
                                   .arg(ThemeTokens::textPrimary().in(this).name()));
    content_->setVisible(open);
    if (spoken_->toPlainText() != state_.answers().exampleSpoken) spoken_->setPlainText(state_.answers().exampleSpoken);
    if (result_->toPlainText() != state_.answers().exampleResult) result_->setPlainText(state_.answers().exampleResult);
}

}  // namespace mb
