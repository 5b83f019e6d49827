/*
 * Shows the entries of a CustomDictionary with search, an add form, editing in place and JSON
 * import and export. The dictionary owns the entries: the tab changes them through its methods,
 * and its entriesChanged signal leads to refresh, which updates the header and builds every list
 * line anew from the search result. Whatever must outlive such a rebuild, namely the search text,
 * the entry being edited and the two texts typed for it, is therefore kept in the tab and not in
 * the line widgets. Old lines are hidden at once and deleted later, because a rebuild is often
 * started by a button inside one of them.
 */
#include "settings_window/DictionaryTab.h"

#include "platform/files/Files.h"
#include "platform/log/Logger.h"
#include "platform/motion/ReduceMotion.h"
#include "platform/text/RelativeDateText.h"
#include "ui/BorderedTextField.h"
#include "ui/CompactButton.h"
#include "ui/KitDrawing.h"
#include "ui/SymbolIcons.h"
#include "ui/SymbolView.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"
#include "ui/UiKit.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVariantAnimation>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>


#include <cmath>
#include <memory>

namespace mb {

namespace {

constexpr int kAddFormMotionMs = 150;
constexpr int kHoverMotionMs = 120;
// Side of the round delete button. It is also the least content height of a row and the width kept
// free for the button when it is shown.
constexpr int kDeleteSide = 18;

// Mostly transparent, so the add form and the editor take their shade from whatever lies behind
// them.
QColor accentTint(const QWidget* w) { return ThemeTokens::accent().withOpacity(0.06).in(w); }

// A block with a fill and, optionally, a 1-point line along its bottom edge.
class Panel : public QWidget {
public:
    // The fill is a function rather than a colour, so it is worked out for this widget at every
    // paint and a repaint after a scheme change gets the new colour.
    Panel(std::function<QColor(const QWidget*)> fill, bool bottomLine, QWidget* parent = nullptr)
        : QWidget(parent), fill_(std::move(fill)), bottomLine_(bottomLine) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), fill_(this));
        // The line lies inside the panel, on its last pixel row. Layouts on a panel with a line
        // add 1 to their bottom margin for it, such as 13 where the other sides have 12.
        if (bottomLine_) p.fillRect(QRect(0, height() - 1, width(), 1), ThemeTokens::border().in(this));
    }

private:
    std::function<QColor(const QWidget*)> fill_;
    bool bottomLine_;
};

// A borderless button showing one symbol, optionally centred on a filled circle.
class SymbolButton : public QAbstractButton, public AccessibleView {
public:
    SymbolButton(QString symbol, int symbolSize, int side, QString label, QWidget* parent = nullptr,
                 bool circle = false)
        : QAbstractButton(parent), symbol_(std::move(symbol)), symbolSize_(symbolSize), circle_(circle),
          label_(std::move(label)) {
        UiKit::ensureInstalled();
        setFixedSize(side, side);
        setCursor(Qt::ArrowCursor);
        setFocusPolicy(Qt::TabFocus);
    }
    // The button shows a symbol and no text, so label_ is the name that assistive technology gets.
    AccessibleFacts accessibleFacts() const override { return AccessibleFacts::named(QAccessible::Button, label_); }
    // How much of the button shows while it fades in or out.
    qreal opacity() const { return opacity_; }
    void setOpacity(qreal opacity) {
        opacity_ = opacity;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Applies to all that is drawn after it, so circle, symbol and focus ring fade together.
        p.setOpacity(opacity_);
        const QColor muted = ThemeTokens::textMuted().in(this);
        if (circle_) {
            QColor fill = muted;
            fill.setAlphaF(0.10f);
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawEllipse(QRectF(rect()));
        }
        SymbolIcons::paint(p, rect(), symbol_, symbolSize_, muted);
        // Half the width as corner radius turns the ring into a circle that matches the filled
        // one.
        KitDrawing::focusRing(p, this, rect(), circle_ ? width() / 2.0 : 4);
    }
    void focusInEvent(QFocusEvent* e) override {
        KitDrawing::noteFocusIn(this, e->reason());
        QAbstractButton::focusInEvent(e);
    }

private:
    QString symbol_;
    int symbolSize_;
    bool circle_;
    QString label_;
    qreal opacity_ = 1;
};

// "Add" and "Save": white semibold text on the accent, half-transparent while disabled.
class FaceButton : public QAbstractButton, public AccessibleView {
public:
    FaceButton(const QString& text, int horizontalInset, QString label, QWidget* parent = nullptr)
        : QAbstractButton(parent), horizontalInset_(horizontalInset), label_(std::move(label)) {
        UiKit::ensureInstalled();
        setText(text);
        setFont(ThemeTokens::systemFont(11, QFont::DemiBold));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setFocusPolicy(Qt::TabFocus);
    }
    // Example: a text 30 wide and 14 high with an inset of 12 gives 30 + 2 * 12 = 54 by 14 + 10 =
    // 24. Fractions are rounded up so that the text is not cut.
    QSize sizeHint() const override {
        const QFontMetricsF fm(font());
        return QSize(qCeil(fm.horizontalAdvance(text()) + 2 * horizontalInset_), qCeil(fm.height() + 10));
    }
    // The same as the hint, so a narrow window takes its room from the text fields and not from
    // the button.
    QSize minimumSizeHint() const override { return sizeHint(); }
    AccessibleFacts accessibleFacts() const override { return AccessibleFacts::named(QAccessible::Button, label_); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ThemeColor fill = isEnabled() ? ThemeTokens::accent() : ThemeTokens::accent().withOpacity(0.5);
        p.fillPath(KitDrawing::roundedRect(rect(), 6), fill.in(this));
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
        KitDrawing::focusRing(p, this, rect(), 6);
    }
    void focusInEvent(QFocusEvent* e) override {
        KitDrawing::noteFocusIn(this, e->reason());
        QAbstractButton::focusInEvent(e);
    }

private:
    int horizontalInset_;
    QString label_;
};

// The kit's compact button under an accessibility label of its own.
class LabelledCompactButton : public CompactButton {
public:
    // The visible text can stay short while the accessible name says what it refers to, as with
    // "Add Term" and "Add dictionary term".
    LabelledCompactButton(QString label, QString accessibleLabel, std::function<void()> action, QWidget* parent)
        : CompactButton(std::move(label), ThemeTokens::accent(), ThemeColor::white(), 11, QFont::Medium,
                        std::move(action), parent),
          accessibleLabel_(std::move(accessibleLabel)) {}
    AccessibleFacts accessibleFacts() const override {
        return AccessibleFacts::named(QAccessible::Button, accessibleLabel_);
    }

private:
    QString accessibleLabel_;
};

// The actions menu's face: the symbol alone, in the muted colour of the current scheme.
class MenuSymbolButton : public QToolButton {
public:
    MenuSymbolButton(QString symbol, int side, QWidget* parent) : QToolButton(parent), symbol_(std::move(symbol)), side_(side) {
        // Leaves 2 on each side of the symbol for the focus ring: a symbol of 12 makes a button of
        // 16.
        setFixedSize(side_ + 4, side_ + 4);
        // A press opens the menu at once; the button has no action of its own.
        setPopupMode(QToolButton::InstantPopup);
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    // The base class is not called, so neither a tool button frame nor the small menu arrow is
    // drawn.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        SymbolIcons::paint(p, rect(), symbol_, side_, ThemeTokens::textMuted().in(this));
        KitDrawing::focusRing(p, this, rect(), 4);
    }
    void focusInEvent(QFocusEvent* e) override {
        KitDrawing::noteFocusIn(this, e->reason());
        QToolButton::focusInEvent(e);
    }

private:
    QString symbol_;
    int side_;
};

// The search field: plain, no frame of its own, in the theme's text colours.
class SearchField : public QLineEdit {
public:
    explicit SearchField(QWidget* parent) : QLineEdit(parent) {
        setFrame(false);
        setFont(ThemeTokens::systemFont(13, QFont::Normal));
        // This class has no Q_OBJECT and so no translation context of its own; the text is looked
        // up in that of DictionaryTab.
        setPlaceholderText(DictionaryTab::tr("Search dictionary..."));
        setAccessibleName(placeholderText());
        applyColors();
    }

protected:
    void changeEvent(QEvent* e) override {
        QLineEdit::changeEvent(e);
        if (e->type() == QEvent::PaletteChange) applyColors();
    }

private:
    void applyColors() {
        const QColor text = ThemeTokens::textPrimary().in(this);
        const QColor prompt = ThemeTokens::textMuted().in(this);
        QPalette pal = palette();
        // setPalette below sends another PaletteChange, which leads back here through changeEvent.
        // Returning once the colours are in place ends that circle.
        if (pal.color(QPalette::Text) == text && pal.color(QPalette::PlaceholderText) == prompt &&
            pal.color(QPalette::Base).alpha() == 0)
            return;
        // Lets the header's surface show through, so the field looks like part of the bar.
        pal.setColor(QPalette::Base, Qt::transparent);
        pal.setColor(QPalette::Text, text);
        pal.setColor(QPalette::PlaceholderText, prompt);
        pal.setColor(QPalette::Highlight, ThemeTokens::accent().in(this));
        pal.setColor(QPalette::HighlightedText, Qt::white);
        setPalette(pal);
    }
};

// Shown instead of the list when nothing is listed: a symbol, a title and, for an empty
// dictionary, a hint. One element for assistive technology.
class EmptyState : public QWidget, public AccessibleView {
public:
    explicit EmptyState(QWidget* parent) : QWidget(parent) {}

    // Only the flag is stored. Symbol, title and hint are derived from it on each call, so the
    // painted and the accessible texts can't drift apart.
    void setSearching(bool searching) {
        searching_ = searching;
        update();
    }
    QString symbol() const { return searching_ ? QStringLiteral("magnifyingglass") : QStringLiteral("text.book.closed"); }
    QString title() const { return searching_ ? DictionaryTab::tr("No results") : DictionaryTab::tr("No dictionary entries yet"); }
    QString hint() const {
        return searching_ ? QString() : DictionaryTab::tr("Add terms to teach Murmurbridge your vocabulary.");
    }
    AccessibleFacts accessibleFacts() const override {
        const QString h = hint();
        // Title and hint are joined into one name, such as "No dictionary entries yet, Add terms
        // to teach Murmurbridge your vocabulary." During a search there is no hint and the title
        // stands alone.
        return AccessibleFacts::named(QAccessible::StaticText, h.isEmpty() ? title() : title() + QStringLiteral(", ") + h);
    }
    QSize sizeHint() const override { return {300, 120}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor muted = ThemeTokens::textMuted().in(this);
        const QFont titleFont = ThemeTokens::systemFont(13, QFont::Normal);
        const QFont hintFont = ThemeTokens::systemFont(11, QFont::Normal);
        const qreal titleH = QFontMetricsF(titleFont).height(), hintH = QFontMetricsF(hintFont).height();
        const QString h = hint();
        // Centres the block as a whole. With a title 16 and a hint 14 high it is 24 + 8 + 16 + 8 +
        // 14 = 70, so in a height of 120 it starts at 25; without the hint it is 48 and starts at
        // 36.
        const qreal total = 24 + 8 + titleH + (h.isEmpty() ? 0 : 8 + hintH);
        qreal y = (height() - total) / 2;
        SymbolIcons::paint(p, QRectF(0, y, width(), 24), symbol(), 24, muted);
        y += 24 + 8;
        p.setPen(muted);
        p.setFont(titleFont);
        p.drawText(QRectF(0, y, width(), titleH), Qt::AlignHCenter | Qt::AlignVCenter, title());
        if (h.isEmpty()) return;
        y += titleH + 8;
        p.setFont(hintFont);
        p.drawText(QRectF(0, y, width(), hintH), Qt::AlignHCenter | Qt::AlignVCenter, h);
    }

private:
    bool searching_ = false;
};

// "arrow.right" between the two texts or fields, optionally pushed down to sit level with
// the fields below their captions.
QWidget* arrow(int size, int topInset, QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* box = new QVBoxLayout(holder);
    box->setContentsMargins(0, topInset, 0, 0);
    box->setSpacing(0);
    box->addWidget(new SymbolView(QStringLiteral("arrow.right"), size, ThemeTokens::textMuted(), holder));
    return holder;
}

// Lowers a control that has no caption to the level of the fields beside it, which sit below
// theirs. The holder becomes the parent of w.
QWidget* withTopInset(QWidget* w, int topInset, QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* box = new QVBoxLayout(holder);
    box->setContentsMargins(0, topInset, 0, 0);
    box->setSpacing(0);
    box->addWidget(w);
    return holder;
}

// The add form's and the tab's own animations follow the desktop's motion setting, asked
// at the moment of the change.
bool animate() { return !ReduceMotion::isOn(); }

// These fonts are shared by sizeHint and paintEvent, so a row is measured with the fonts it is
// drawn in.
QFont originalFont() { return ThemeTokens::systemFont(12, QFont::Medium); }
QFont replacementFont() { return ThemeTokens::systemFont(12, QFont::Normal); }
QFont dateFont() { return ThemeTokens::systemFont(10, QFont::Normal); }
constexpr int kRowInset = 10;
constexpr int kRowSpacing = 8;
constexpr int kArrowSide = 10;

}  // namespace

// ---- DictionaryEntryRow ------------------------------------------------------------------

DictionaryEntryRow::DictionaryEntryRow(CustomDictionary::Entry entry, std::function<void()> onDelete,
                                       std::function<QDateTime()> now, QWidget* parent)
    : QWidget(parent), entry_(std::move(entry)), onDelete_(std::move(onDelete)), now_(std::move(now)) {
    UiKit::ensureInstalled();
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Kept as text, so that refreshDate can tell whether anything visible has changed.
    dateText_ = DictionaryTab::relativeDateText(entry_.createdAtDate(), now_());
    // Without a delete action there is no button, and the date then stays in place under the
    // pointer too.
    if (onDelete_) {
        auto* button = new SymbolButton(QStringLiteral("xmark"), 9, kDeleteSide, DictionaryTab::tr("Delete term"),
                                        this, true);
        button->setObjectName(QStringLiteral("deleteTerm"));
        // Hidden and fully transparent matches isHovered_ being false at the start. The first
        // fade-in begins from this opacity.
        button->hide();
        button->setOpacity(0);
        fade_ = new QVariantAnimation(this);
        connect(fade_, &QVariantAnimation::valueChanged, button,
                [button](const QVariant& v) { button->setOpacity(v.toReal()); });
        fade_->setDuration(kHoverMotionMs);
        fade_->setEasingCurve(KitDrawing::easeInOut());
        // Runs at the end of a fade in either direction, so the button is hidden only if the
        // pointer is outside. The repaint then brings back the date, which paintEvent leaves out
        // while the button is visible.
        connect(fade_, &QVariantAnimation::finished, this, [this] {
            if (!isHovered_) deleteButton_->hide();
            update();
        });
        // The row may be gone once the action has run: the store's change rebuilds the list.
        connect(button, &QAbstractButton::clicked, this, [this] {
            if (onDelete_) onDelete_();
        });
        deleteButton_ = button;
    }
}

QString DictionaryEntryRow::relativeDate() const { return dateText_; }

void DictionaryEntryRow::refreshDate() {
    const QString text = DictionaryTab::relativeDateText(entry_.createdAtDate(), now_());
    // The tab asks every row once a second, and most ages read the same as before; only a changed
    // text costs a repaint.
    if (text == dateText_) return;
    dateText_ = text;
    update();
}

QSize DictionaryEntryRow::sizeHint() const {
    // The same height whether the date or the taller delete button is shown, and 1 for the line below.
    const qreal text = std::max(QFontMetricsF(originalFont()).height(), QFontMetricsF(replacementFont()).height());
    // Example: with a text height of 15 the delete button decides, and the row is 18 + 2 * 10 + 1
    // = 39 high.
    return QSize(320, int(std::ceil(std::max<qreal>(text, kDeleteSide))) + 2 * kRowInset + 1);
}

// A row may become far narrower than its hint, since paintEvent shortens both texts to fit. Its
// height does not give way.
QSize DictionaryEntryRow::minimumSizeHint() const { return QSize(120, sizeHint().height()); }

AccessibleFacts DictionaryEntryRow::accessibleFacts() const {
    return AccessibleFacts::named(QAccessible::ListItem, DictionaryTab::tr("Term: ") + entry_.original +
                                                             DictionaryTab::tr(", replacement: ") + entry_.replacement);
}

void DictionaryEntryRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // One more is taken off at the bottom for the dividing line, so the texts are centred in the
    // part above it.
    const QRectF content = QRectF(rect()).adjusted(kRowInset, kRowInset, -kRowInset, -kRowInset - 1);
    const QFontMetricsF om(originalFont()), rm(replacementFont()), dm(dateFont());
    // The button counts as shown during the whole fade-out, so the date does not appear underneath
    // it while it is still fading.
    const bool deleteShown = deleteButton_ && deleteButton_->isVisible();
    // Whichever of the two is shown at the right edge takes its width from the texts, along with
    // three gaps and the arrow. Example: a content width of 300 and a date 60 wide leave 300 - 60
    // - 3 * 8 - 10 = 206.
    const qreal trailing = deleteShown ? kDeleteSide : dm.horizontalAdvance(dateText_);
    // Both texts keep their natural width while they fit; otherwise each gets at least half
    // of the room and the shorter one gives what it does not need to the other.
    const qreal room = std::max<qreal>(0, content.width() - trailing - 3 * kRowSpacing - kArrowSide);
    qreal ow = om.horizontalAdvance(entry_.original), rw = rm.horizontalAdvance(entry_.replacement);
    // Example with a room of 200: widths of 60 and 180 become 60 and 140, widths of 150 and 70
    // become 130 and 70, and widths of 150 and 120 become 100 each.
    if (ow + rw > room) {
        const qreal half = room / 2;
        if (ow < half) rw = room - ow;
        else if (rw < half) ow = room - rw;
        else ow = rw = half;
    }
    qreal x = content.left();
    p.setFont(originalFont());
    p.setPen(ThemeTokens::textPrimary().in(this));
    // The extra 0.5 for eliding keeps rounding from shortening a text that just fits its width.
    p.drawText(QRectF(x, content.top(), ow, content.height()), Qt::AlignLeft | Qt::AlignVCenter,
               om.elidedText(entry_.original, Qt::ElideRight, ow + 0.5));
    x += ow + kRowSpacing;
    SymbolIcons::paint(p, QRectF(x, content.top(), kArrowSide, content.height()), QStringLiteral("arrow.right"),
                       kArrowSide, ThemeTokens::textMuted().in(this));
    x += kArrowSide + kRowSpacing;
    p.setFont(replacementFont());
    p.setPen(ThemeTokens::accent().in(this));
    p.drawText(QRectF(x, content.top(), rw, content.height()), Qt::AlignLeft | Qt::AlignVCenter,
               rm.elidedText(entry_.replacement, Qt::ElideRight, rw + 0.5));
    if (!deleteShown) {
        p.setFont(dateFont());
        p.setPen(ThemeTokens::textMuted().in(this));
        p.drawText(content, Qt::AlignRight | Qt::AlignVCenter, dateText_);
    }
    p.fillRect(QRect(0, height() - 1, width(), 1), ThemeTokens::border().in(this));
}

void DictionaryEntryRow::resizeEvent(QResizeEvent*) {
    if (!deleteButton_) return;
    const int contentHeight = height() - 1;
    // Centred in the height above the line: in a row 39 high the top is (38 - 18) / 2 = 10. The
    // right edge matches that of the date, so the two swap in the same place.
    deleteButton_->move(width() - kRowInset - kDeleteSide, (contentHeight - kDeleteSide) / 2);
}

void DictionaryEntryRow::enterEvent(QEnterEvent*) { setHovered(true); }
void DictionaryEntryRow::leaveEvent(QEvent*) { setHovered(false); }

// Shows or hides the delete button with a fade. Without a button only the flag changes, as nothing
// on the row depends on it.
void DictionaryEntryRow::setHovered(bool hovered) {
    if (isHovered_ == hovered) return;
    isHovered_ = hovered;
    if (!deleteButton_) return;
    // The cast holds because the constructor assigns nothing but a SymbolButton to deleteButton_.
    auto* button = static_cast<SymbolButton*>(deleteButton_);
    // Stopping a fade midway does not emit finished, so a fade-out that is interrupted by the
    // pointer's return no longer hides the button.
    fade_->stop();
    if (hovered) button->show();
    // Without motion the end state is set directly, including the hiding that the finished handler
    // does after a fade.
    if (!animate()) {
        button->setOpacity(hovered ? 1 : 0);
        button->setVisible(hovered);
        update();
        return;
    }
    // Starts from the opacity reached so far. If the pointer leaves at 0.4, the button fades from
    // 0.4 to 0 instead of jumping to 1 first.
    fade_->setStartValue(button->opacity());
    fade_->setEndValue(hovered ? 1.0 : 0.0);
    fade_->start();
    update();
}

void DictionaryEntryRow::contextMenuEvent(QContextMenuEvent* e) {
    QMenu menu(this);
    QAction* edit = menu.addAction(SymbolIcons::icon(QStringLiteral("pencil")), DictionaryTab::tr("Edit"));
    menu.addSeparator();
    QAction* remove = menu.addAction(SymbolIcons::icon(QStringLiteral("trash")), DictionaryTab::tr("Delete"));
    QAction* chosen = menu.exec(e->globalPos());
    // A dismissed menu returns null, which equals neither action. After onEdit the list has been
    // rebuilt, but this row is only due for deletion, so the next line may still use its members.
    if (chosen == edit && onEdit) onEdit();
    if (chosen == remove && onDelete_) onDelete_();
}

// ---- DictionaryTab -----------------------------------------------------------------------

DictionaryTab::DictionaryTab(CustomDictionary& dictionary, QWidget* parent) : QWidget(parent), dictionary_(dictionary) {
    UiKit::ensureInstalled();
    // The two path choosers are function members, so they can be replaced by ones that open no
    // panel. An empty string means cancelled, and the callers then stop without a message.
    chooseExportPath = [](QWidget*) {
        // A panel of its own, not bound to the window.
        QFileDialog panel(nullptr, tr("Export JSON"));
        panel.setAcceptMode(QFileDialog::AcceptSave);
        panel.setNameFilter(tr("JSON (*.json)"));
        // Added when the user types a name without a suffix, so "words" becomes "words.json".
        panel.setDefaultSuffix(QStringLiteral("json"));
        panel.selectFile(QStringLiteral("dictionary.json"));
        return panel.exec() == QDialog::Accepted && !panel.selectedFiles().isEmpty() ? panel.selectedFiles().front()
                                                                                     : QString();
    };
    chooseImportPath = [](QWidget*) {
        QFileDialog panel(nullptr, tr("Import JSON"));
        panel.setAcceptMode(QFileDialog::AcceptOpen);
        panel.setFileMode(QFileDialog::ExistingFile);
        panel.setNameFilter(tr("JSON (*.json)"));
        return panel.exec() == QDialog::Accepted && !panel.selectedFiles().isEmpty() ? panel.selectedFiles().front()
                                                                                     : QString();
    };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());
    layout->addWidget(buildAddForm());

    listArea_ = new QScrollArea(this);
    listArea_->setObjectName(QStringLiteral("list"));
    listArea_->setFrameShape(QFrame::NoFrame);
    listArea_->setWidgetResizable(true);
    listArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(listArea_);
    content->setAutoFillBackground(false);
    listLayout_ = new QVBoxLayout(content);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(0);
    // The stretch takes up spare height, so a few rows stay at the top. It must remain the last
    // item: rebuildList removes everything before it and inserts ahead of it.
    listLayout_->addStretch(1);
    listArea_->setWidget(content);
    // The tab's own background shows through (setWidget turns the fill on).
    content->setAutoFillBackground(false);
    listArea_->viewport()->setAutoFillBackground(false);
    layout->addWidget(listArea_, 1);
    // List and empty state have the same stretch, and refresh shows exactly one of them, so they
    // take turns in one place.
    layout->addWidget(buildEmptyState(), 1);

    connect(&dictionary_, &CustomDictionary::entriesChanged, this, &DictionaryTab::refresh);
    // The ages stay current while the tab is on screen.
    dateTimer_.setInterval(1000);
    // The timer is only set up here; showEvent starts it and hideEvent stops it.
    connect(&dateTimer_, &QTimer::timeout, this, [this] {
        for (auto* row : findChildren<DictionaryEntryRow*>()) row->refreshDate();
    });
    // The first fill has to wait until the header, the form, the list and the empty state exist,
    // because refresh touches widgets of all four.
    refresh();
}

DictionaryTab::~DictionaryTab() = default;

QWidget* DictionaryTab::buildHeader() {
    auto* header = new Panel([](const QWidget* w) { return ThemeTokens::surface().in(w); }, true, this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 12, 12, 13);
    row->setSpacing(8);
    row->addWidget(new SymbolView(QStringLiteral("magnifyingglass"), 12, ThemeTokens::textMuted(), header));
    searchField_ = new SearchField(header);
    searchField_->setObjectName(QStringLiteral("searchField"));
    // The text is kept in searchText_, so a refresh for another reason, such as a deleted entry,
    // keeps the filter.
    connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        searchText_ = text;
        refresh();
    });
    row->addWidget(searchField_, 1);
    clearSearch_ = new SymbolButton(QStringLiteral("xmark.circle.fill"), 12, 16, tr("Clear search"), header);
    clearSearch_->setObjectName(QStringLiteral("clearSearch"));
    // Clearing the field emits textChanged, whose handler refreshes the tab and thereby hides this
    // button.
    connect(clearSearch_, &QAbstractButton::clicked, this, [this] { searchField_->clear(); });
    row->addWidget(clearSearch_);
    count_ = new ThemeLabel(QString(), ThemeTokens::textMuted(), ThemeTokens::systemFont(11, QFont::Normal), header);
    count_->setObjectName(QStringLiteral("count"));
    row->addWidget(count_);
    auto* addTerm = new LabelledCompactButton(tr("Add Term"), tr("Add dictionary term"), [this] { toggleAddForm(); },
                                              header);
    addTerm->setObjectName(QStringLiteral("addTerm"));
    row->addWidget(addTerm);

    actions_ = new MenuSymbolButton(QStringLiteral("ellipsis.circle"), 12, header);
    actions_->setObjectName(QStringLiteral("actions"));
    actions_->setAccessibleName(tr("Dictionary actions"));
    auto* menu = new QMenu(actions_);
    // refresh switches Export and Clear All off while the dictionary is empty. Import stays
    // available, since it is also a way to fill an empty one.
    exportAction_ = menu->addAction(SymbolIcons::icon(QStringLiteral("square.and.arrow.up")), tr("Export JSON"));
    importAction_ = menu->addAction(SymbolIcons::icon(QStringLiteral("square.and.arrow.down")), tr("Import JSON"));
    menu->addSeparator();
    clearAllAction_ = menu->addAction(SymbolIcons::icon(QStringLiteral("trash")), tr("Clear All"));
    // Queued: the panels and the confirmation come up once the menu has closed.
    connect(exportAction_, &QAction::triggered, this, &DictionaryTab::exportJSON, Qt::QueuedConnection);
    connect(importAction_, &QAction::triggered, this, &DictionaryTab::importJSON, Qt::QueuedConnection);
    connect(clearAllAction_, &QAction::triggered, this, &DictionaryTab::requestClearAll, Qt::QueuedConnection);
    actions_->setMenu(menu);
    row->addWidget(actions_);
    return header;
}

// The form is built once and then shown or hidden, unlike the editor, which is made again with
// every rebuild. Its fields can therefore hold their own text across a refresh.
QWidget* DictionaryTab::buildAddForm() {
    addForm_ = new Panel(accentTint, true, this);
    addForm_->setObjectName(QStringLiteral("addForm"));
    auto* outer = new QVBoxLayout(addForm_);
    outer->setContentsMargins(12, 12, 12, 13);
    outer->setSpacing(8);
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    outer->addLayout(row);
    // Puts a caption above a field. The fields are created without a parent and get their owner
    // here.
    const auto column = [this](const QString& caption, BorderedTextField* field) {
        auto* holder = new QWidget(addForm_);
        auto* box = new QVBoxLayout(holder);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(2);
        box->addWidget(new ThemeLabel(caption, ThemeTokens::textMuted(), ThemeTokens::systemFont(10, QFont::Medium),
                                      holder));
        field->setParent(holder);
        box->addWidget(field);
        return holder;
    };
    newOriginal_ = new BorderedTextField(tr("Original term"), QString(), tr("e.g. kubernetes"));
    newOriginal_->setObjectName(QStringLiteral("newOriginal"));
    newReplacement_ = new BorderedTextField(tr("Replacement term"), QString(), tr("e.g. Kubernetes"));
    newReplacement_->setObjectName(QStringLiteral("newReplacement"));
    row->addWidget(column(tr("Original"), newOriginal_), 1);
    // The inset of 16, also used for the two buttons of this row, makes up for the height of the
    // captions over the fields.
    row->addWidget(arrow(11, 16, addForm_));
    row->addWidget(column(tr("Replacement"), newReplacement_), 1);
    addButton_ = new FaceButton(tr("Add"), 12, tr("Add dictionary term"));
    addButton_->setObjectName(QStringLiteral("addButton"));
    connect(addButton_, &QAbstractButton::clicked, this, &DictionaryTab::addTerm);
    row->addWidget(withTopInset(addButton_, 16, addForm_));
    auto* cancel = new SymbolButton(QStringLiteral("xmark"), 10, 16, tr("Cancel adding term"));
    cancel->setObjectName(QStringLiteral("cancelAdd"));
    // The typed text is left in the hidden fields; setAddFormShown clears them the next time the
    // form opens.
    connect(cancel, &QAbstractButton::clicked, this, [this] { setAddFormShown(false); });
    row->addWidget(withTopInset(cancel, 16, addForm_));
    connect(newOriginal_, &QLineEdit::textChanged, this, &DictionaryTab::updateAddButton);
    connect(newReplacement_, &QLineEdit::textChanged, this, &DictionaryTab::updateAddButton);
    // Both fields are still empty and have sent no textChanged, so without this call the button
    // would start out enabled.
    updateAddButton();

    // Animating the maximum height makes the layout give the form a little more or less room at
    // each step, so the list below slides along with it.
    addFormAnimation_ = new QPropertyAnimation(addForm_, "maximumHeight", this);
    addFormAnimation_->setDuration(kAddFormMotionMs);
    addFormAnimation_->setEasingCurve(KitDrawing::easeInOut());
    connect(addFormAnimation_, &QPropertyAnimation::finished, this, [this] {
        // The same handler ends opening and closing, so visibility follows the wanted state. The
        // height limit is then lifted, or the form would stay capped at the height it had at the
        // end of the motion.
        addForm_->setVisible(showAddForm_);
        addForm_->setMaximumHeight(QWIDGETSIZE_MAX);
    });
    addForm_->hide();
    return addForm_;
}

QWidget* DictionaryTab::buildEmptyState() {
    auto* empty = new EmptyState(this);
    empty->setObjectName(QStringLiteral("emptyState"));
    emptyState_ = empty;
    return empty;
}

// Makes the line that replaces the row of the edited entry. The fields start from editOriginal_
// and editReplacement_ rather than from the entry, so half-typed text survives a rebuild caused
// by, say, a change elsewhere in the dictionary.
QWidget* DictionaryTab::buildEditor() {
    auto* editor = new Panel(
        [](const QWidget* w) {
            // The accent tint over the list, and the list's line below it.
            return accentTint(w);
        },
        true);
    editor->setObjectName(QStringLiteral("editor"));
    auto* row = new QHBoxLayout(editor);
    // Uses the insets of a normal row, plus 1 for the line, so that the fields start where the
    // row's text did.
    row->setContentsMargins(kRowInset, kRowInset, kRowInset, kRowInset + 1);
    row->setSpacing(8);
    auto* original = new BorderedTextField(tr("Original term"), editOriginal_, tr("Original"), editor);
    original->setObjectName(QStringLiteral("editOriginal"));
    // Only stores the text. A refresh here would replace the very field in which the user is
    // typing.
    connect(original, &QLineEdit::textChanged, this, [this](const QString& t) { editOriginal_ = t; });
    auto* replacement = new BorderedTextField(tr("Replacement term"), editReplacement_, tr("Replacement"), editor);
    replacement->setObjectName(QStringLiteral("editReplacement"));
    connect(replacement, &QLineEdit::textChanged, this, [this](const QString& t) { editReplacement_ = t; });
    row->addWidget(original, 1);
    row->addWidget(arrow(11, 0, editor));
    row->addWidget(replacement, 1);
    auto* save = new FaceButton(tr("Save"), 10, tr("Save dictionary term"), editor);
    save->setObjectName(QStringLiteral("saveEdit"));
    connect(save, &QAbstractButton::clicked, this, &DictionaryTab::saveEdit);
    row->addWidget(save);
    auto* cancel = new SymbolButton(QStringLiteral("xmark"), 10, 16, tr("Cancel editing term"), editor);
    cancel->setObjectName(QStringLiteral("cancelEdit"));
    connect(cancel, &QAbstractButton::clicked, this, [this] {
        // With the entry forgotten, the refresh builds a normal row in this place. The typed texts
        // stay behind unused until startEditing overwrites them.
        editingEntry_.reset();
        refresh();
    });
    row->addWidget(cancel);
    return editor;
}

// Brings everything that depends on the entries, the search text or the form's state up to date.
// It can be called at any time after construction and always starts from the dictionary's present
// content.
void DictionaryTab::refresh() {
    const QList<CustomDictionary::Entry>& all = dictionary_.entries();
    const QList<CustomDictionary::Entry> found = dictionary_.search(searchText_);
    // Counts the whole dictionary and not the matches, so the number stays the same during a
    // search.
    count_->setText(QString::number(all.size()) + tr(" terms"));
    exportAction_->setEnabled(!all.isEmpty());
    clearAllAction_->setEnabled(!all.isEmpty());
    clearSearch_->setVisible(!searchText_.isEmpty());
    // An open add form counts as content. With an empty dictionary the blank list then takes the
    // place of the empty state, so no "No dictionary entries yet" stands below the form.
    const bool listed = !found.isEmpty() || showAddForm_;
    // buildEmptyState is the only place that sets emptyState_, and it makes an EmptyState.
    static_cast<EmptyState*>(emptyState_)->setSearching(!searchText_.isEmpty());
    emptyState_->setVisible(!listed);
    listArea_->setVisible(listed);
    rebuildList(found);
}

void DictionaryTab::rebuildList(const QList<CustomDictionary::Entry>& found) {
    // Old lines go later: one of them may be running the action that caused this.
    while (listLayout_->count() > 1) {
        QLayoutItem* item = listLayout_->takeAt(0);
        if (QWidget* w = item->widget()) {
            // Hidden at once, because the deferred deletion would otherwise leave the old line
            // visible among the new ones for a moment.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // Counts up from the front, so the lines keep the order of found and the stretch stays behind
    // them.
    int at = 0;
    for (const CustomDictionary::Entry& e : found) {
        QWidget* line = nullptr;
        // If the search filters out the edited entry, no editor is built, but the edit is not
        // lost: once the entry is listed again, its editor returns with the text typed so far.
        if (editingEntry_ && editingEntry_->id == e.id) {
            line = buildEditor();
        } else {
            // Copied out for the delete action, which runs long after the loop and its reference e
            // are gone.
            const QUuid id = e.id;
            // The clock is passed as a function, because the row asks for the time again at each
            // refreshDate. Deletion goes by id, so it does not depend on the entry's position in
            // the list.
            auto* row = new DictionaryEntryRow(e, [this, id] { dictionary_.remove(id); }, [this] { return now(); });
            row->onEdit = [this, e] { startEditing(e); };
            line = row;
        }
        listLayout_->insertWidget(at++, line);
    }
}

void DictionaryTab::toggleAddForm() { setAddFormShown(!showAddForm_); }

void DictionaryTab::setAddFormShown(bool shown) {
    // Asking for the present state again does nothing, so text already typed into an open form is
    // not cleared.
    if (showAddForm_ == shown) return;
    showAddForm_ = shown;
    if (shown) {
        newOriginal_->clear();
        newReplacement_->clear();
    }
    // Stopping early does not emit finished, so the handler of an interrupted motion can't hide
    // the form that is now opening.
    addFormAnimation_->stop();
    if (!animate()) {
        // A motion that was stopped midway may have left a height limit behind, which would
        // squeeze the form.
        addForm_->setMaximumHeight(QWIDGETSIZE_MAX);
        addForm_->setVisible(shown);
    } else {
        const int full = addForm_->sizeHint().height();
        // Continues from the height reached so far. A form of 60 that is reopened while closing at
        // 30 grows from 30 to 60; a hidden one starts at 0.
        const int current = addForm_->isVisible() ? addForm_->height() : 0;
        // The limit is set before show(), or the form would flash up at full height before the
        // motion starts.
        addForm_->setMaximumHeight(current);
        addForm_->show();
        addFormAnimation_->setStartValue(current);
        addFormAnimation_->setEndValue(shown ? full : 0);
        addFormAnimation_->start();
    }
    // Whether the list or the empty state is shown depends on showAddForm_, so it has to be
    // decided anew.
    refresh();
}

void DictionaryTab::updateAddButton() {
    // Uses the same test as addTerm, so the button is enabled exactly when a click would add
    // something.
    addButton_->setEnabled(fieldsValid(newOriginal_->text(), newReplacement_->text()));
    addButton_->update();
}

void DictionaryTab::addTerm() {
    if (!fieldsValid(newOriginal_->text(), newReplacement_->text())) return;
    // Stored without blanks at either end: " kubernetes " is added as "kubernetes". There is no
    // refresh here; the list follows through the dictionary's entriesChanged.
    dictionary_.add(trimBlanks(newOriginal_->text()), trimBlanks(newReplacement_->text()));
    // The form stays open for the next term.
    newOriginal_->clear();
    newReplacement_->clear();
}

// Only one entry is edited at a time. Starting on another one replaces the three members, and the
// unsaved text of the earlier edit is dropped.
void DictionaryTab::startEditing(const CustomDictionary::Entry& entry) {
    editingEntry_ = entry;
    editOriginal_ = entry.original;
    editReplacement_ = entry.replacement;
    refresh();
}

// Does nothing if no edit is open. If either text is blank it also returns, with the edit still
// set, so the editor stays open with what was typed.
void DictionaryTab::saveEdit() {
    if (!editingEntry_) return;
    const QString original = trimBlanks(editOriginal_), replacement = trimBlanks(editReplacement_);
    if (original.isEmpty() || replacement.isEmpty()) return;
    const QUuid id = editingEntry_->id;
    // Reset before the update: its entriesChanged would run refresh, and with the edit still set
    // that would build the editor again. The id is copied first, as it goes with the entry.
    editingEntry_.reset();
    dictionary_.update(id, original, replacement);
    // The editor must make way for a row even if the update changes nothing and so gives no
    // signal.
    refresh();
}

// Writes the whole dictionary, whatever the search shows at the moment. A write failure is logged
// in detail, while the user gets a general alert.
void DictionaryTab::exportJSON() {
    const QString path = chooseExportPath(this);
    if (path.isEmpty()) return;
    if (const auto failure = Files::writePrivateFile(path, dictionary_.exportJSON().toUtf8())) {
        Logger::settings().error("Failed to export dictionary JSON: {}", pub(*failure));
        showExportFailure();
    }
}

void DictionaryTab::importJSON() {
    const QString path = chooseImportPath(this);
    if (path.isEmpty()) return;
    // A returned value means failure. Its text goes to the log only, and the user sees a general
    // sentence about the file format.
    if (const auto failure = dictionary_.importJSON(path)) {
        Logger::settings().error("Dictionary import failed: {}", *failure);
        showImportError(tr("Could not import dictionary. Please check the file format."));
    }
}

void DictionaryTab::requestClearAll() {
    // The box is opened without blocking, so the menu action could come a second time while it is
    // up. One confirmation at a time is enough.
    if (clearConfirmation_) return;
    auto* box = new QMessageBox(QMessageBox::Warning, tr("Clear All Dictionary Entries"),
                                tr("Clear All Dictionary Entries"), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("clearConfirmation"));
    box->setInformativeText(tr("This will permanently delete all dictionary entries."));
    QPushButton* clear = box->addButton(tr("Clear All"), QMessageBox::DestructiveRole);
    clear->setObjectName(QStringLiteral("confirmClearAll"));
    QPushButton* cancel = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    // Cancel is the default as well as the escape button, so neither Enter nor Escape on the
    // freshly opened box deletes anything.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this, box, clear] {
        // Only the button itself counts as consent; closing the box in another way leaves the
        // entries alone. The box can still be asked here, as WA_DeleteOnClose deletes it later.
        const bool confirmed = box->clickedButton() == clear;
        clearConfirmation_ = nullptr;
        if (!confirmed) return;
        dictionary_.setEntries({});
        // Saving has to follow the emptying, since it is the emptied state that is meant to be
        // stored.
        dictionary_.save();
    });
    clearConfirmation_ = box;
    // Unlike exec(), open() returns at once, so the answer is handled in the finished handler
    // above.
    box->open();
}

void DictionaryTab::showImportError(const QString& message) {
    importError_ = message;
    if (importAlert_) importAlert_->close();
    auto* box = new QMessageBox(QMessageBox::Warning, tr("Import Failed"), tr("Import Failed"), QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("importAlert"));
    box->setInformativeText(message);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Every way of closing it ends the error.
    connect(box, &QMessageBox::finished, this, [this, box] {
        if (importAlert_ == box) importError_.reset();
    });
    importAlert_ = box;
    box->open();
}

void DictionaryTab::showExportFailure() {
    // At most one export alert is up: a further failure closes the earlier one before showing its
    // own.
    if (exportAlert_) exportAlert_->close();
    auto* box = new QMessageBox(QMessageBox::Warning, tr("Export Failed"), tr("Export Failed"), QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("exportAlert"));
    box->setInformativeText(tr("Could not export dictionary."));
    box->setAttribute(Qt::WA_DeleteOnClose);
    exportAlert_ = box;
    box->open();
}

void DictionaryTab::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The scroll area and its content have their fill switched off, so this is also the background
    // behind the rows.
    p.fillRect(rect(), ThemeTokens::background().in(this));
}

void DictionaryTab::showEvent(QShowEvent*) {
    // The timer stood still while the tab was hidden, and its first tick is a second away. Without
    // this call outdated ages would show until then.
    for (auto* row : findChildren<DictionaryEntryRow*>()) row->refreshDate();
    dateTimer_.start();
}

void DictionaryTab::hideEvent(QHideEvent*) { dateTimer_.stop(); }

// Judges the texts as they would be stored: a field holding nothing but spaces counts as empty,
// and both fields must have something left.
bool DictionaryTab::fieldsValid(const QString& original, const QString& replacement) {
    return !trimBlanks(original).isEmpty() && !trimBlanks(replacement).isEmpty();
}

QString DictionaryTab::trimBlanks(const QString& text) {
    // Blank means a tab or a Unicode space separator, which includes the no-break space. Unlike
    // QString::trimmed, a line break is not removed.
    const auto blank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    // The text kept is the half-open range from b to e. For "\tab " b ends at 1 and e at 3, giving
    // "ab". For three spaces b runs up to 3, the second loop stops at once and the result is
    // empty. Blanks inside the text are kept.
    qsizetype b = 0, e = text.size();
    while (b < e && blank(text.at(b))) ++b;
    while (e > b && blank(text.at(e - 1))) --e;
    return text.mid(b, e - b);
}

QString DictionaryTab::relativeDateText(const QDateTime& date, const QDateTime& now) {
    // The full name is needed because the member hides the free function of the same name; without
    // it the method would call itself without end.
    return ::mb::relativeDateText(date, now);
}

}  // namespace mb
