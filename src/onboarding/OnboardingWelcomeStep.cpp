/*
 * Builds the first onboarding screen: a header, a scrolling two-column list of language tiles and
 * the Continue button. The list starts with the featured languages, and the button below them adds
 * the rest once. A click on a tile only writes the setting; the setting's change signal then makes
 * refreshSelection() mark the matching tile. Tiles from both grids are kept in tiles_, so marking
 * them does not depend on whether the list has been expanded.
 */
#include "onboarding/OnboardingWelcomeStep.h"

#include "onboarding/OnboardingWidgets.h"
#include "platform/motion/ReduceMotion.h"
#include "settings/AppSettings.h"
#include "ui/KitDrawing.h"
#include "ui/SymbolIcons.h"
#include "ui/ThemeDivider.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QGridLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace mb {

namespace {

// "Show all 38 languages" with its chevron.
class ShowAllButton : public QAbstractButton, public AccessibleView {
public:
    explicit ShowAllButton(QWidget* parent) : QAbstractButton(parent) {
        // Counts the whole supported list, including the featured languages already on screen.
        setText(OnboardingWelcomeStep::tr("Show all %1 languages").arg(AppSettings::supportedLanguages().size()));
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override {
        const QFontMetrics fm(font());
        return {fm.horizontalAdvance(text()) + 4 + 10 + 8, fm.height() + 4};
    }
    AccessibleFacts accessibleFacts() const override {
        AccessibleFacts f = AccessibleFacts::named(QAccessible::Button, text());
        f.description = OnboardingWelcomeStep::tr("Expand to see all available languages");
        return f;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QFont f = ThemeTokens::systemFont(12, QFont::Medium);
        const QFontMetrics fm(f);
        const int textW = fm.horizontalAdvance(text()), total = textW + 4 + 10;
        // Text and chevron are centred as one block. With text 100 wide in a button of 122, the
        // total is 114 and x is 4, so the chevron runs from 108 to 118.
        const int x = (width() - total) / 2;
        p.setFont(f);
        p.setPen(ThemeTokens::accent().in(this));
        p.drawText(QRect(x, 0, textW, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        SymbolIcons::paint(p, QRectF(x + textW + 4, (height() - 10) / 2.0, 10, 10), QStringLiteral("chevron.down"), 10,
                           ThemeTokens::accent().in(this));
    }
};

}  // namespace

// ---- LanguageTile ------------------------------------------------------------------------

LanguageTile::LanguageTile(SpeechLanguage language, QWidget* parent) : QAbstractButton(parent), language_(std::move(language)) {
    setText(language_.name);
    setCursor(Qt::PointingHandCursor);
    // Lets the grid make a tile narrower than its preferred 160; paintEvent() then shortens the
    // name.
    setMinimumWidth(10);
}

void LanguageTile::setSelected(bool selected) {
    // refreshSelection() calls this on every tile, so only those that really change are repainted.
    if (selected_ == selected) return;
    selected_ = selected;
    update();
}

QSize LanguageTile::sizeHint() const {
    const QFontMetrics flag(ThemeTokens::systemFont(16, QFont::Normal));
    // The added 20 is the padding of 10 above and below. A flag font 19 high gives max(19, 20) +
    // 20 = 40, one 24 high gives 44.
    return {160, std::max(flag.height(), 20) + 20};
}

AccessibleFacts LanguageTile::accessibleFacts() const {
    AccessibleFacts f = AccessibleFacts::named(QAccessible::Button, language_.name);
    // Selection is reported as the value, so the button's name stays the plain language name.
    f.value = selected_ ? OnboardingWelcomeStep::tr("Selected") : QString();
    return f;
}

void LanguageTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRectF r = QRectF(rect());
    const QColor accent = ThemeTokens::accent().in(this);
    QColor fill = selected_ ? accent : ThemeTokens::surface().in(this);
    // The selected tile keeps the full accent for its outline and check mark, with a fill of the
    // same colour at 10 % opacity.
    if (selected_) fill.setAlphaF(0.10);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawPath(KitDrawing::roundedRect(r, 10));
    KitDrawing::strokeOutline(p, r, 10, selected_ ? accent : ThemeTokens::border().in(this));

    // 12 pt left and right, 10 pt top and bottom; 8 pt between the pieces.
    const QRectF content = r.adjusted(12, 10, -12, -10);
    const QFont flagFont = ThemeTokens::systemFont(16, QFont::Normal);
    const qreal flagW = QFontMetricsF(flagFont).horizontalAdvance(language_.flag);
    p.setFont(flagFont);
    p.setPen(ThemeTokens::textPrimary().in(this));
    p.drawText(QRectF(content.left(), content.top(), flagW, content.height()), Qt::AlignVCenter | Qt::AlignLeft,
               language_.flag);
    // Room for the check mark and its gap is taken from the name only when it is drawn. In a 200
    // wide tile with a 20 wide flag the name starts at 40 and may be 148 wide, or 126 when
    // selected; it then ends at 166, 8 before the mark at 174.
    const qreal checkW = selected_ ? 14 + 8 : 0;
    // Selected names are heavier and so wider; shortening below measures with this same font.
    const QFont nameFont = ThemeTokens::systemFont(13, selected_ ? QFont::DemiBold : QFont::Normal);
    const QRectF nameRect(content.left() + flagW + 8, content.top(), content.width() - flagW - 8 - checkW, content.height());
    p.setFont(nameFont);
    p.drawText(nameRect, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetricsF(nameFont).elidedText(language_.name, Qt::ElideRight, nameRect.width()));
    if (selected_)
        SymbolIcons::paint(p, QRectF(content.right() - 14, content.center().y() - 7, 14, 14),
                           QStringLiteral("checkmark.circle.fill"), 14, accent);
    // Painted last, so the fill and the content don't cover it.
    KitDrawing::focusRing(p, this, r, 10);
}

// ---- OnboardingWelcomeStep ---------------------------------------------------------------

OnboardingWelcomeStep::OnboardingWelcomeStep(AppSettings& settings, std::function<void()> onContinue, QWidget* parent)
    : QWidget(parent), settings_(settings), onContinue_(std::move(onContinue)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(16);

    // Header.
    auto* header = new QVBoxLayout;
    header->setSpacing(8);
    auto* icon = new QLabel(this);
    icon->setPixmap(QApplication::windowIcon().pixmap(64, 64));
    icon->setFixedSize(64, 64);
    icon->setAccessibleName(QString());
    header->addWidget(icon, 0, Qt::AlignHCenter);
    header->addWidget(new ThemeLabel(tr("Speak. Get perfect text."), ThemeTokens::textPrimary(),
                                     ThemeTokens::systemFont(22, QFont::Bold), this),
                      0, Qt::AlignHCenter);
    header->addWidget(wrappedLabel(tr("Hold a key, talk, let go. Your words appear where your cursor is. Your audio stays "
                                      "on this computer."),
                                   ThemeTokens::textSecondary(), ThemeTokens::systemFont(13, QFont::Normal), this));
    header->addWidget(wrappedLabel(tr("Session summaries can optionally use a CLI you are already signed in to — text only, "
                                      "never audio, and only after you turn it on in Settings."),
                                   ThemeTokens::textMuted(), ThemeTokens::fontSmall(), this));
    column->addLayout(header);

    column->addWidget(new ThemeLabel(tr("Which language do you speak?"), ThemeTokens::textMuted(),
                                     ThemeTokens::systemFont(12, QFont::Medium), this));

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With the bar always there, the tiles keep their width when the list grows on expanding.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* grids = new QWidget(scroll);
    grids->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    // Has to be set before addGrid(), which takes both the layout and the tiles' parent widget
    // from it.
    gridColumn_ = new QVBoxLayout(grids);
    gridColumn_->setContentsMargins(0, 0, 4, 0);
    gridColumn_->setSpacing(0);
    addGrid(featuredLanguages());
    auto* showAll = new ShowAllButton(grids);
    showAll_ = showAll;
    connect(showAll, &QAbstractButton::clicked, this, &OnboardingWelcomeStep::expandLanguages);
    // The column now holds the grid, this spacing, the button and the stretch, at indexes 0 to 3.
    // expandLanguages() relies on the spacing coming right before the button and the stretch being
    // last.
    gridColumn_->addSpacing(8);
    gridColumn_->addWidget(showAll, 0, Qt::AlignHCenter);
    gridColumn_->addStretch(1);
    scroll->setWidget(grids);
    // The only item of the column with a stretch factor, so the list takes the spare height and
    // scrolls within it.
    column->addWidget(scroll, 1);

    column->addWidget(wrappedLabel(tr("We pick the speech engine for your language and this computer. You can always change "
                                      "it in Settings › Speech & Text."),
                                   ThemeTokens::textMuted(), ThemeTokens::fontSmall(), this));
    continue_ = OnboardingButton::large(tr("Continue"), 200, ThemeTokens::accent(), [this] {
        if (onContinue_) onContinue_();
    }, this);
    continue_->setHint(tr("Proceed to setup step"));
    column->addWidget(continue_, 0, Qt::AlignHCenter);

    // Also follows a language changed elsewhere in the app. The call after it marks the stored
    // language, for which no signal comes.
    connect(&settings_, &AppSettings::inputLanguageChanged, this, &OnboardingWelcomeStep::refreshSelection);
    refreshSelection();
}

// The order here is the order of the tiles in the first grid.
const QStringList& OnboardingWelcomeStep::featuredLanguageCodes() {
    static const QStringList codes{QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("fr"), QStringLiteral("es"),
                                   QStringLiteral("it"), QStringLiteral("pt"), QStringLiteral("ja"), QStringLiteral("ko"),
                                   QStringLiteral("zh"), QStringLiteral("nl")};
    return codes;
}

// Loops over the featured codes on the outside, so the result follows their order and not that of
// the supported list. A code without a supported language is left out.
QList<SpeechLanguage> OnboardingWelcomeStep::featuredLanguages() {
    QList<SpeechLanguage> out;
    for (const QString& code : featuredLanguageCodes())
        for (const SpeechLanguage& l : AppSettings::supportedLanguages())
            if (l.code == code) out << l;
    return out;
}

// The complement of featuredLanguages(), in the supported list's own order: together the two grids
// show each supported language without repeating one.
QList<SpeechLanguage> OnboardingWelcomeStep::otherLanguages() {
    QList<SpeechLanguage> out;
    for (const SpeechLanguage& l : AppSettings::supportedLanguages())
        if (!featuredLanguageCodes().contains(l.code)) out << l;
    return out;
}

// Appends a two-column grid to the end of the column, so anything meant to stay below it must be
// taken out first. Tiles are added to tiles_ after those of earlier calls.
void OnboardingWelcomeStep::addGrid(const QList<SpeechLanguage>& languages) {
    auto* grid = new QGridLayout;
    grid->setVerticalSpacing(8);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    QWidget* owner = gridColumn_->parentWidget();
    for (qsizetype i = 0; i < languages.size(); ++i) {
        auto* tile = new LanguageTile(languages.at(i), owner);
        // The language is captured by value, as the passed list may be a temporary that is gone by
        // the time of the click.
        connect(tile, &QAbstractButton::clicked, this, [this, language = languages.at(i)] { selectLanguage(language); });
        // Fills row by row: index 3 goes to row 1, column 1. With an odd count the last row has
        // one tile.
        grid->addWidget(tile, int(i / 2), int(i % 2));
        tiles_ << tile;
    }
    gridColumn_->addLayout(grid);
}

// Leaves the tiles alone; they change when inputLanguageChanged reaches refreshSelection().
void OnboardingWelcomeStep::selectLanguage(const SpeechLanguage& language) {
    // The setting tells its observers only when the value really changes.
    settings_.setInputLanguage(language.code);
}

void OnboardingWelcomeStep::expandLanguages() {
    // Expanding goes one way, and a second run would add the same languages again.
    if (showAllLanguages_) return;
    showAllLanguages_ = true;
    // The second grid takes the button's place, after a divider 8 pt above and below.
    const int at = gridColumn_->indexOf(showAll_);
    delete showAll_;
    showAll_ = nullptr;
    // The button's item left the layout along with it. With the initial order its index was 2, so
    // index 1 is the spacing and the stretch has moved up to 2.
    QLayoutItem* spacer = gridColumn_->takeAt(at - 1);  // the button's spacing
    delete spacer;
    gridColumn_->insertSpacing(at - 1, 8);
    gridColumn_->insertWidget(at, new ThemeDivider(gridColumn_->parentWidget()));
    gridColumn_->insertSpacing(at + 1, 8);
    // addGrid() appends at the end, so the stretch is taken out here and put back behind the new
    // grid, where it keeps the tiles at the top.
    auto* tail = gridColumn_->takeAt(gridColumn_->count() - 1);  // the stretch
    // Tiles from this index on are the new ones; the featured tiles before it don't fade.
    const qsizetype firstNew = tiles_.size();
    addGrid(otherLanguages());
    gridColumn_->addItem(tail);
    // New tiles start unselected, and the current language may be one of them.
    refreshSelection();
    // The new tiles are already in place and fully opaque, so without motion nothing is left to
    // do.
    if (ReduceMotion::isOn()) return;
    // The new tiles fade in with the default curve.
    for (qsizetype i = firstNew; i < tiles_.size(); ++i) {
        LanguageTile* tile = tiles_.at(i);
        auto* effect = new QGraphicsOpacityEffect(tile);
        // The animation has no start value of its own and begins at the opacity it finds, which is
        // this 0.
        effect->setOpacity(0);
        tile->setGraphicsEffect(effect);
        auto* fade = new QPropertyAnimation(effect, "opacity", tile);
        fade->setDuration(350);
        fade->setEasingCurve(KitDrawing::easeInOut());
        fade->setEndValue(1.0);
        // Removing the effect also deletes it, so the tile paints directly again. The animation is
        // a child of the tile and goes with it if the tile is destroyed during the fade.
        connect(fade, &QAbstractAnimation::finished, tile, [tile] { tile->setGraphicsEffect(nullptr); });
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

// Marks the tile whose code equals the setting and clears the others; a code without a tile, such
// as one still waiting in the unexpanded list, leaves none marked. as_const keeps the loop from
// detaching the shared list.
void OnboardingWelcomeStep::refreshSelection() {
    for (LanguageTile* tile : std::as_const(tiles_)) tile->setSelected(tile->language().code == settings_.inputLanguage());
}

// The count is fixed text and has to follow any change to the flow's steps.
AccessibleFacts OnboardingWelcomeStep::accessibleFacts() const {
    return AccessibleFacts::named(QAccessible::Pane, tr("Step 1 of 3: Welcome"));
}

}  // namespace mb
