/*
 * Makes the widgets of a model's line and lays them out, holding no model state of its own. An
 * owner creates an empty content view, fills a ControlGroup inside it, and passes the group's
 * widget to buildLine(), which returns the column to which a progress block or another part can be
 * added. Clicks leave through the closures handed to the buttons. When the state changes the owner
 * builds a new view and gives the old one to discardLater(), which lets a button's own action
 * cause its replacement. Texts are translated in the context of ModelRow, so moving them to
 * another class would lose their translations.
 */
#include "models/views/ModelRowControls.h"

#include "models/views/ModelRow.h"
#include "ui/AccessibleView.h"
#include "ui/ActivitySpinner.h"
#include "ui/FilledButton.h"
#include "ui/KitDrawing.h"
#include "ui/SymbolIcons.h"
#include "ui/SymbolView.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace mb {

namespace {

// Built on the first call and kept for the life of the process, so a later change of the theme's
// font would not reach it.
const QFont& buttonFont() {
    static const QFont f = ThemeTokens::systemFont(11, QFont::Medium);
    return f;
}

// The trash symbol as a plain button: red, or muted and disabled for the model in use.
class DeleteButton : public QAbstractButton, public AccessibleView {
public:
    // The active flag is fixed here: it disables the button, picks its colour and has no setter,
    // so a change of state needs a new button. Focus comes by Tab and not by a click.
    DeleteButton(bool active, QString spoken, QString hint, std::function<void()> action, QWidget* parent)
        : QAbstractButton(parent), active_(active), spoken_(std::move(spoken)), hint_(std::move(hint)) {
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::ArrowCursor);
        setEnabled(!active);
        // The closure may be empty, and calling an empty std::function would throw, hence the
        // test. The action can lead to this very button being replaced while the click is still
        // being handled, which is why views are discarded with a delay.
        connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
            if (action) action();
        });
    }

    // The hint adds 4 to the line height and paintEvent() takes 2 off it, so a height of 14 gives
    // an 18 px button with a 12 px symbol and 3 px free on each side.
    QSize sizeHint() const override {
        const int side = QFontMetrics(ThemeTokens::fontSmall()).height();
        return {side + 4, side + 4};
    }
    AccessibleFacts accessibleFacts() const override {
        AccessibleFacts f = AccessibleFacts::named(QAccessible::Button, spoken_);
        f.description = hint_;
        return f;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const ThemeColor& color = active_ ? ThemeTokens::textMuted() : ThemeTokens::error();
        const int side = QFontMetrics(ThemeTokens::fontSmall()).height() - 2;
        SymbolIcons::paint(p, QRectF(rect()), QStringLiteral("trash"), side, color.in(this));
        KitDrawing::focusRing(p, this, QRectF(rect()), 4);
    }

private:
    bool active_;
    QString spoken_;
    QString hint_;
};

// The symbol that stands for a running download; unlike a decoration it is read out.
class DownloadingSymbol : public SymbolView {
public:
    explicit DownloadingSymbol(QWidget* parent)
        : SymbolView(QStringLiteral("arrow.down.circle"), QFontMetrics(ThemeTokens::fontBody()).height(),
                     ThemeTokens::accent(), parent) {}
    // Supplies a name and the graphic role, so that a reader announces the running download, which
    // no text in this control states.
    AccessibleFacts accessibleFacts() const override {
        return AccessibleFacts::named(QAccessible::Graphic, ModelRow::tr("Downloading"));
    }
};

// A determinate bar in the accent colour, read as the model's download progress.
class ProgressBar : public QProgressBar {
public:
    // The fraction maps to a thousandth of the range: 0.42 becomes 420. QProgressBar ignores a
    // value outside its range, so without the clamp 1.5 would leave the bar as it was instead of
    // full.
    ProgressBar(double fraction, QWidget* parent) : QProgressBar(parent) {
        setRange(0, 1000);
        setTextVisible(false);
        setFixedHeight(6);
        // A bar shows a value past its end as full.
        setValue(int(std::lround(std::clamp(fraction, 0.0, 1.0) * 1000)));
        applyTint();
    }

protected:
    // A palette change from outside, such as a new theme, may bring another highlight colour, so
    // the accent is put back. The base class runs first, and changes made by applyTint() itself
    // are skipped.
    void changeEvent(QEvent* e) override {
        QProgressBar::changeEvent(e);
        if (e->type() == QEvent::PaletteChange && !tinting_) applyTint();
    }

private:
    // setPalette() sends a PaletteChange event to this widget before it returns. The flag has to
    // be up during that call, or changeEvent() would call back in here without end.
    void applyTint() {
        tinting_ = true;
        QPalette pal = palette();
        pal.setColor(QPalette::Highlight, ThemeTokens::accent().in(this));
        setPalette(pal);
        tinting_ = false;
    }
    // True only while applyTint() is setting the palette.
    bool tinting_ = false;
};

}  // namespace

// The visible label can be as short as "Use", which is unclear when several models are listed, so
// the spoken text, with the model's name in it, is kept apart from the label.
HintedButton::HintedButton(const QString& label, Style style, QString spoken, QString hint, std::function<void()> action,
                           QWidget* parent)
    : FilledButton(label, std::move(style), std::move(action), parent), spoken_(std::move(spoken)),
      hint_(std::move(hint)) {}

AccessibleFacts HintedButton::accessibleFacts() const {
    AccessibleFacts f = AccessibleFacts::named(QAccessible::Button, spoken_);
    f.description = hint_;
    return f;
}

namespace ModelRowControls {

// Hiding comes before the parent is cleared, because a widget without a parent is a window of its
// own. Clearing the parent also takes the view out of its layout, so it claims no space next to
// its replacement. From then on no parent will delete it, and deleteLater() is what frees it.
// Callers must drop their pointer or overwrite it. Null is accepted for the first build.
void discardLater(QWidget* view) {
    if (!view) return;
    view->hide();
    view->setParent(nullptr);
    view->deleteLater();
}

namespace {
// A text button of a model's line: 11 pt medium, 4 pt above and below, radius 4.
QWidget* rowButton(const QString& label, ThemeColor fill, ThemeColor text, qreal horizontalInset, QString spoken,
                   QString hint, std::function<void()> action, QWidget* parent) {
    return new HintedButton(label, FilledButton::Style{std::move(fill), std::move(text), buttonFont(), horizontalInset, 4, 4},
                            std::move(spoken), std::move(hint), std::move(action), parent);
}
}  // namespace

// The content must not have a layout yet, since a widget accepts just one. The controls are made
// beforehand by the caller, normally as children of the same content. The text column takes the
// spare width, which pushes the controls to the trailing edge.
QVBoxLayout* buildLine(QWidget* content, const QString& modelName, const std::vector<TitleBadge>& badges,
                       const QString& subtitle, std::optional<int> subtitleMaxLines, QWidget* controls) {
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    auto* main = new QHBoxLayout();
    main->setSpacing(8);
    column->addLayout(main);

    auto* text = new QVBoxLayout();
    text->setSpacing(2);
    auto* title = new QHBoxLayout();
    title->setSpacing(8);
    auto* name =
        new ThemeLabel(modelName, ThemeTokens::textPrimary(), ThemeTokens::systemFont(13, QFont::Medium), content);
    name->setObjectName(QStringLiteral("modelName"));
    title->addWidget(name);
    for (const TitleBadge& b : badges) {
        auto* badge = new StateBadge(b.kind, b.label, content);
        badge->setObjectName(QLatin1String(b.objectName));
        title->addWidget(badge);
    }
    // Takes up the spare width, so the badges stay next to the name instead of spreading out.
    title->addStretch(1);
    text->addLayout(title);
    auto* sub = new ThemeLabel(subtitle, ThemeTokens::textMuted(), ThemeTokens::fontSmall(), content);
    sub->setObjectName(QStringLiteral("subtitle"));
    sub->setWordWrap(true);  // else its one line sets the page's least width
    // The cap is a pixel height worked out once from the font: 2 lines at a spacing of 15 give 30
    // px. Without a cap the subtitle may wrap to as many lines as it needs.
    if (subtitleMaxLines)
        sub->setMaximumHeight(*subtitleMaxLines * QFontMetrics(ThemeTokens::fontSmall()).lineSpacing());
    text->addWidget(sub);
    // Extra height a wrapped subtitle is given stays below the text, not between its lines.
    text->addStretch(1);
    main->addLayout(text, 1);
    main->addWidget(controls, 0, Qt::AlignVCenter);
    return column;
}

// The layout is created on the widget, so widget must stay declared before row in the struct:
// members are initialised in the order of declaration, whatever the order written here.
ControlGroup::ControlGroup(const QString& sizeText, QWidget* parent)
    : widget(new QWidget(parent)), row(new QHBoxLayout(widget)) {
    widget->setObjectName(QStringLiteral("controls"));
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* sizeLabel = new ThemeLabel(sizeText, ThemeTokens::textMuted(), ThemeTokens::fontSmall(), widget);
    sizeLabel->setObjectName(QStringLiteral("sizeText"));
    row->addWidget(sizeLabel);
}

// Controls line up in the order they are added, after the size text. The object name is set here
// so that each control can be looked up by it.
void ControlGroup::add(QWidget* control, const char* objectName) {
    control->setObjectName(QLatin1String(objectName));
    row->addWidget(control);
}

QWidget* cancelButton(const QString& modelName, std::function<void()> action, QWidget* parent) {
    return rowButton(ModelRow::tr("Cancel"), ThemeTokens::error().withOpacity(0.10), ThemeTokens::errorText(), 8,
                         ModelRow::tr("Cancel download of %1").arg(modelName), QString(), std::move(action), parent);
}

QWidget* downloadingSymbol(QWidget* parent) { return new DownloadingSymbol(parent); }

QWidget* useButton(const QString& modelName, std::function<void()> action, QWidget* parent) {
    return rowButton(ModelRow::tr("Use"), ThemeTokens::surfaceStrong(), ThemeTokens::textPrimary(), 10,
                         ModelRow::tr("Use %1").arg(modelName), ModelRow::tr("Set %1 as the active model").arg(modelName),
                         std::move(action), parent);
}

// The size text goes into the hint, so a reader hears the cost before starting: "512 MB" becomes
// "512 MB download".
QWidget* downloadButton(const QString& modelName, const QString& sizeText, std::function<void()> action,
                        QWidget* parent) {
    return rowButton(ModelRow::tr("Download"), ThemeTokens::accent(), ThemeColor::white(), 10,
                         ModelRow::tr("Download %1").arg(modelName), ModelRow::tr("%1 download").arg(sizeText),
                         std::move(action), parent);
}

// The hint is filled only for the active model, where it explains why the button is disabled.
QWidget* deleteButton(const QString& modelName, bool isActive, std::function<void()> action, QWidget* parent) {
    return new DeleteButton(isActive, ModelRow::tr("Delete %1").arg(modelName),
                            isActive ? ModelRow::tr("Cannot delete the active model") : QString(), std::move(action),
                            parent);
}

// Text such as "42%" gets a bar at 420 of 1000, and text without a percentage gets a spinner. The
// text itself is shown below in both cases. The block is not updated in place: new progress means
// a new block from the owner.
QWidget* progressBlock(const QString& modelName, const QString& progressText, QWidget* parent) {
    auto* block = new QWidget(parent);
    block->setObjectName(QStringLiteral("progressBlock"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    if (const std::optional<double> fraction = ModelRow::progressFraction(progressText)) {
        auto* bar = new ProgressBar(*fraction, block);
        bar->setObjectName(QStringLiteral("progressBar"));
        bar->setAccessibleName(ModelRow::tr("%1 download progress").arg(modelName));
        column->addWidget(bar);
    } else {
        auto* spinner = new ActivitySpinner(ActivitySpinner::Size::small, QString(), block);
        spinner->setObjectName(QStringLiteral("progressSpinner"));
        column->addWidget(spinner, 0, Qt::AlignLeft);
    }
    // Digits of equal width keep the text from shifting sideways as the numbers change. The style
    // hint lets Qt pick another fixed-width font if the named family is missing.
    QFont mono = ThemeTokens::fontCaption();
    mono.setFamily(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    auto* text = new ThemeLabel(progressText, ThemeTokens::textMuted(), mono, block);
    text->setObjectName(QStringLiteral("progressText"));
    column->addWidget(text);
    return block;
}

}  // namespace ModelRowControls

}  // namespace mb
