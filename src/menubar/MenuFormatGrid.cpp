/*
 * Shows the output formats for the current recording mode as a two-column grid of tiles, or as one
 * plain row when there is a single format, with the translation target and the notes language
 * below. Changes to the formats, the settings or the mode go through refreshSoon to refreshNow,
 * which throws the column away and builds it again. A user's choice does not touch the tiles: it
 * writes to the library, the status or the caller's closure, and the resulting signals redraw the
 * grid. shownActiveID_ carries the last drawn selection from one build to the next, so that the
 * highlight can move between tiles that are new each time. A status change only enables or
 * disables the whole widget.
 */
#include "menubar/MenuFormatGrid.h"

#include "core/TranslateLanguage.h"
#include "formats/FormatAssistantOpenRequest.h"
#include "formats/FormatLibrary.h"
#include "menubar/CaptureModeToggle.h"
#include "menubar/CheckmarkMenu.h"
#include "menubar/CompactMenuButton.h"
#include "menubar/NotesLanguageRow.h"
#include "platform/motion/ReduceMotion.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"
#include "ui/AccessibleView.h"
#include "ui/KitDrawing.h"
#include "ui/SymbolIcons.h"
#include "ui/SymbolView.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QVariantAnimation>

namespace mb {

namespace {

// Shared by painting and by tileSizeHint, so a larger symbol also makes the tiles taller where it
// exceeds the font height.
constexpr int kSymbolSide = 11;
constexpr int kSlideMs = 150;

// The target of a translate format that has no language override; flag, accessible label and
// target row all fall back to it and so agree.
QString englishCode() { return QStringLiteral("en"); }

// What a tile shows; both kinds of tile draw it the same way.
struct TileLook {
    QString symbol;
    QString title;
    QString trailingText;     // the translate tile's flag
    bool trailingChevron = false;
    qreal selected = 0;       // 0 plain, 1 selected, between while the highlight moves
};

// Lays the tile out from both ends: the symbol from the left, the chevron or flag from the right,
// and the title in what remains. On a 130 px tile the content runs from 8 to 122, the symbol takes
// 8 to 19 and the title starts at 23. A chevron takes 114 to 122, which ends the title at 110 and
// leaves it 87 px.
void paintTile(QPainter& p, const QWidget* w, const TileLook& look) {
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(w->rect());
    const QColor surface = ThemeTokens::surface().in(w);
    QColor accentFill = ThemeTokens::accent().in(w);
    accentFill.setAlphaF(0.06);
    // The tint sits on the menu's own background, as the plain tile's surface does.
    QColor selectedFill = KitDrawing::mix(ThemeTokens::background().in(w), ThemeTokens::accent().in(w), 0.06);
    // Fill, outline and symbol colour all follow the same fraction, so a tile halfway through the
    // animation is halfway in each of them.
    p.fillPath(KitDrawing::roundedRect(r, 6), KitDrawing::mix(surface, selectedFill, look.selected));
    KitDrawing::strokeOutline(p, r, 6,
                              KitDrawing::mix(ThemeTokens::border().in(w), ThemeTokens::accent().in(w), look.selected));
    // Multiplied into a colour's own alpha rather than replacing it, so a theme colour that is
    // already translucent stays in proportion when the grid is locked.
    const qreal dim = w->isEnabled() ? 1.0 : 0.5;
    const QRectF content = r.adjusted(8, 4, -8, -4);
    qreal x = content.left();
    QColor symbolColor = KitDrawing::mix(ThemeTokens::textSecondary().in(w), ThemeTokens::accent().in(w), look.selected);
    symbolColor.setAlphaF(symbolColor.alphaF() * dim);
    SymbolIcons::paint(p, QRectF(x, content.top(), kSymbolSide, content.height()), look.symbol, kSymbolSide, symbolColor);
    x += kSymbolSide + 4;
    qreal right = content.right();
    p.setFont(ThemeTokens::fontSmall());
    if (look.trailingChevron) {
        QColor muted = ThemeTokens::textMuted().in(w);
        muted.setAlphaF(muted.alphaF() * dim);
        SymbolIcons::paint(p, QRectF(right - 8, content.top(), 8, content.height()), QStringLiteral("chevron.down"), 8, muted);
        right -= 8 + 4;
    } else if (!look.trailingText.isEmpty()) {
        const qreal width = p.fontMetrics().horizontalAdvance(look.trailingText);
        p.setPen(ThemeTokens::textPrimary().in(w));
        p.drawText(QRectF(right - width, content.top(), width, content.height()), Qt::AlignVCenter | Qt::AlignRight,
                   look.trailingText);
        right -= width + 4;
    }
    QColor text = ThemeTokens::textPrimary().in(w);
    text.setAlphaF(text.alphaF() * dim);
    p.setPen(text);
    // The title gets whatever width is left and is elided to it; the lower bound of 0 keeps the
    // rectangle valid on a very narrow tile.
    const QRectF titleRect(x, content.top(), std::max<qreal>(0, right - x), content.height());
    p.drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
               p.fontMetrics().elidedText(look.title, Qt::ElideRight, int(titleRect.width())));
}

// The width is only nominal: the tiles expand and the grid's equal column stretch sets the real
// width, so a long title is elided instead of widening its column. The height allows for the 4 px
// that paintTile leaves above and below, plus 2 more; with a font 15 px high that gives 25.
QSize tileSizeHint(const QWidget* w) {
    const QFontMetrics fm(ThemeTokens::fontSmall());
    return {10, std::max(fm.height(), kSymbolSide) + 8 + 2};
}

// A format's tile: a flat button that shows whether its format is the active one.
class FormatTile : public QAbstractButton, public AccessibleView {
public:
    // Takes the old and the new selection because the tile itself is new at each refresh. After a
    // switch from raw to clean, the raw tile starts at 1 and runs to 0 while the clean tile runs
    // from 0 to 1. With reduced motion, or when the selection did not change for this tile, the
    // final look is set at once and no animation is created.
    FormatTile(const OutputFormat& format, bool selected, bool wasSelected, QWidget* parent)
        : QAbstractButton(parent), format_(format), selected_(selected) {
        // The entry's id serves as object name; MenuFormatGrid::tile and selectedEntryID identify
        // tiles by it.
        setObjectName(FormatGridEntry::of(format).id());
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
        setToolTip(format.name);
        look_.symbol = SymbolIcons::drawableSymbol(format.symbolName);
        look_.title = format.name;
        if (format.engine == Format::translate) look_.trailingText = MenuFormatGrid::tileFlag(format);
        look_.selected = wasSelected ? 1 : 0;
        const qreal target = selected ? 1 : 0;
        if (ReduceMotion::isOn() || wasSelected == selected) {
            look_.selected = target;
            return;
        }
        auto* animation = new QVariantAnimation(this);
        animation->setDuration(kSlideMs);
        animation->setEasingCurve(KitDrawing::easeInOut());
        animation->setStartValue(look_.selected);
        animation->setEndValue(target);
        connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            look_.selected = v.toReal();
            update();
        });
        // The animation deletes itself at the end; a refresh in the middle of it takes it along
        // with the tile, its parent.
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
    QSize sizeHint() const override { return tileSizeHint(this); }
    AccessibleFacts accessibleFacts() const override {
        AccessibleFacts f = AccessibleFacts::named(QAccessible::Button, MenuFormatGrid::tileAccessibilityLabel(format_));
        f.description = MenuFormatGrid::tr("Default for the next recording — you can change it in the result");
        // Reports the selection the tile was built with, not the moving highlight, so assistive
        // technology gets the new state before the animation ends.
        f.checked = selected_;
        return f;
    }
    bool isSelectedTile() const { return selected_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintTile(p, this, look_);
    }

private:
    OutputFormat format_;
    bool selected_;
    TileLook look_;
};

// The "More…" tile: drops down the menu of the other formats.
class MoreTile : public QToolButton, public AccessibleView {
public:
    explicit MoreTile(QWidget* parent) : QToolButton(parent) {
        setObjectName(FormatGridEntry::more().id());
        // A press opens the menu straight away, with no click action in between, so makeGrid gives
        // this tile a menu and connects no clicked signal.
        setPopupMode(QToolButton::InstantPopup);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
        look_.symbol = QStringLiteral("ellipsis.circle");
        look_.title = MenuFormatGrid::tr("More…");
        look_.trailingChevron = true;
    }
    QSize sizeHint() const override { return tileSizeHint(this); }
    QSize minimumSizeHint() const override { return tileSizeHint(this); }
    AccessibleFacts accessibleFacts() const override {
        AccessibleFacts f = AccessibleFacts::named(QAccessible::ButtonMenu, MenuFormatGrid::tr("More formats"));
        f.description = MenuFormatGrid::tr("Choose from the full format catalog");
        return f;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintTile(p, this, look_);
    }

private:
    TileLook look_;
};

// "Format" with the one format of the mode, read as one element.
class SingleFormatRow : public QWidget, public AccessibleView {
public:
    SingleFormatRow(const OutputFormat& format, QWidget* parent) : QWidget(parent), name_(format.name) {
        setObjectName(QStringLiteral("singleFormatRow"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        row->addWidget(new ThemeLabel(MenuFormatGrid::tr("Format"), ThemeTokens::textPrimary(), ThemeTokens::fontHeadline(), this));
        row->addStretch(1);
        row->addWidget(new SymbolView(SymbolIcons::drawableSymbol(format.symbolName), kSymbolSide,
                                      ThemeTokens::textSecondary(), this),
                       0, Qt::AlignVCenter);
        auto* name = new ThemeLabel(format.name, ThemeTokens::textSecondary(), ThemeTokens::fontSmall(), this);
        name->setObjectName(QStringLiteral("formatName"));
        row->addWidget(name, 0, Qt::AlignVCenter);
    }
    AccessibleFacts accessibleFacts() const override {
        return AccessibleFacts::named(QAccessible::StaticText, MenuFormatGrid::tr("Format: ") + name_);
    }

private:
    QString name_;
};

CaptureProfile profileOf(bool isSession) { return isSession ? CaptureProfile::session : CaptureProfile::quick; }

// Keeps the library's order. Both the tiles and the overflow menu draw on this list, so a format
// of the other profile reaches neither.
QList<OutputFormat> candidates(bool isSession, const QList<OutputFormat>& formats) {
    QList<OutputFormat> out;
    for (const OutputFormat& f : formats)
        if (f.profile() == profileOf(isSession)) out << f;
    return out;
}

}  // namespace

// Builds the content once directly, without emitting contentChanged; later changes go through
// refreshSoon. The input language is among the watched settings because the caption under the
// translation target depends on it.
MenuFormatGrid::MenuFormatGrid(AppSettings& settings, StatusManager& status, FormatLibrary& library,
                               SelectFormat selectFormat, OpenSettings openSettings, QWidget* parent)
    : QWidget(parent), settings_(settings), status_(status), library_(library), selectFormat_(std::move(selectFormat)),
      openSettings_(std::move(openSettings)) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(8);
    connect(&library_, &FormatLibrary::formatsChanged, this, &MenuFormatGrid::refreshSoon);
    connect(&settings_, &AppSettings::activeFormatIDChanged, this, &MenuFormatGrid::refreshSoon);
    connect(&settings_, &AppSettings::inputLanguageChanged, this, &MenuFormatGrid::refreshSoon);
    connect(&settings_, &AppSettings::lastSessionFormatIDChanged, this, &MenuFormatGrid::refreshSoon);
    connect(&status_, &StatusManager::recordingModeChanged, this, &MenuFormatGrid::refreshSoon);
    // Only the lock depends on the status, so the tiles are kept and enabled or disabled through
    // their parent.
    connect(&status_, &StatusManager::statusChanged, this, [this] { setEnabled(!isLocked()); });
    refreshNow();
}

// The order here is the order of the tiles. A format whose id is not listed appears in the "More…"
// menu instead.
QStringList MenuFormatGrid::featuredFormatIDs(CaptureProfile profile) {
    if (profile == CaptureProfile::session) return {QStringLiteral("meeting")};
    return {QStringLiteral("raw"), QStringLiteral("clean"), QStringLiteral("translate")};
}

// Walks the featured ids rather than the formats, so the tiles keep their places whatever order
// the library has. An id without a matching format is skipped. With raw, clean, translate and two
// further quick formats the result is three tiles and "More…"; with meeting as the only session
// format it is one entry, which refreshNow draws as a plain row.
QList<FormatGridEntry> MenuFormatGrid::gridEntries(bool isSession, const QList<OutputFormat>& formats) {
    const QList<OutputFormat> pool = candidates(isSession, formats);
    QList<FormatGridEntry> entries;
    for (const QString& id : featuredFormatIDs(profileOf(isSession)))
        for (const OutputFormat& f : pool)
            if (f.id == id) {
                entries << FormatGridEntry::of(f);
                break;
            }
    if (!overflowFormats(isSession, formats).isEmpty()) entries << FormatGridEntry::more();
    return entries;
}

QList<OutputFormat> MenuFormatGrid::overflowFormats(bool isSession, const QList<OutputFormat>& formats) {
    const QStringList featured = featuredFormatIDs(profileOf(isSession));
    QList<OutputFormat> out;
    for (const OutputFormat& f : candidates(isSession, formats))
        if (!featured.contains(f.id)) out << f;
    return out;
}

QString MenuFormatGrid::tileFlag(const OutputFormat& format) {
    return TranslateLanguage::flag(format.outputLanguageOverride.value_or(englishCode()));
}

// The visible tile shows the target only as a flag, so the label spells it out: a translate format
// named "Translate" with the override "de" reads as its name, " into " and the language's name.
QString MenuFormatGrid::tileAccessibilityLabel(const OutputFormat& format) {
    if (format.engine != Format::translate) return format.name;
    return format.name + tr(" into ") + TranslateLanguage::name(format.outputLanguageOverride.value_or(englishCode()));
}

// Gives no target for a format that does not translate, and refreshNow then leaves the row out.
// The codes are compared as whole strings: no override with the speech language "en" gives the
// target "en" and sets sameAsSpeech, while the override "de" with "en" does not.
std::optional<MenuFormatGrid::TranslationTarget> MenuFormatGrid::translationTarget(const OutputFormat& format,
                                                                                   const QString& speechLanguage) {
    if (format.engine != Format::translate) return std::nullopt;
    const QString code = format.outputLanguageOverride.value_or(englishCode());
    return TranslationTarget{code, code == speechLanguage};
}

// Uses the capture mode toggle's own rule, so both controls lock and unlock for the same statuses.
bool MenuFormatGrid::isLocked() const { return CaptureModeToggle::isLocked(status_.status()); }

void MenuFormatGrid::select(const OutputFormat& format) {
    // A menu opened just before a capture started can still deliver a choice.
    if (isLocked()) return;
    // A closure given by the owner takes over the whole choice, including the recording mode; the
    // two steps below run only without one.
    if (selectFormat_) {
        selectFormat_(format);
        return;
    }
    library_.chooseFormat(format.id);
    status_.setRecordingMode(format.engine == Format::meeting ? RecordingMode::meeting : RecordingMode::talk);
}

// The request is marked pending before the settings open, so it is already there when the formats
// tab appears. A request that is still waiting is not set again.
void MenuFormatGrid::openFormatAssistant() {
    if (isLocked()) return;
    FormatAssistantOpenRequest& request = FormatAssistantOpenRequest::shared();
    if (!request.isPending()) request.setPending(true);
    if (openSettings_) openSettings_(SettingsTabType::formats);
}

// Acts on the format that is active now, not on the one the menu was built for, and so checks
// again that it translates.
void MenuFormatGrid::setTranslationTarget(const QString& code) {
    if (isLocked()) return;
    const OutputFormat active = library_.activeFormat();
    if (active.engine != Format::translate) return;
    // A missing override differs from any code, so picking English on a format without one still
    // stores "en" explicitly, though the shown target was English before.
    if (active.outputLanguageOverride == code) return;
    library_.updateFormat(active.id, std::nullopt, std::nullopt, std::nullopt, FormatLibrary::LanguageOverride(code));
}

// Finds a tile of the current build. The result is null for an id that has no tile, and for each
// id while the single row stands in for the grid. The pointer is good only until the next refresh.
QAbstractButton* MenuFormatGrid::tile(const QString& entryID) const {
    for (QAbstractButton* t : tiles_)
        if (t->objectName() == entryID) return t;
    return nullptr;
}

QString MenuFormatGrid::selectedEntryID() const {
    // FormatTile has no Q_OBJECT, so qobject_cast cannot pick it out; the dynamic_cast also passes
    // over the "More…" tile. When the active format is in the overflow menu no tile is selected
    // and the result is empty.
    for (QAbstractButton* t : tiles_)
        if (auto* f = dynamic_cast<FormatTile*>(t); f && f->isSelectedTile()) return t->objectName();
    return {};
}

void MenuFormatGrid::refreshSoon() {
    if (refreshScheduled_) return;
    refreshScheduled_ = true;
    // Changes arrive from inside a menu's choice: the menu and its button go only afterwards.
    QTimer::singleShot(0, this, [this] {
        // Reset first, so a change during the refresh can schedule the next one. The signal comes
        // last, when the new height is known.
        refreshScheduled_ = false;
        refreshNow();
        Q_EMIT contentChanged();
    });
}

void MenuFormatGrid::clear() {
    // Hidden at once because deletion waits for the event loop; until then the old widgets would
    // still be drawn among the new ones.
    while (QLayoutItem* item = column_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // These pointers lead to widgets that are about to be deleted. Resetting them also keeps the
    // accessors truthful when the next build leaves a part out, such as the caption or the target
    // row.
    tiles_.clear();
    moreMenu_ = nullptr;
    singleRow_ = nullptr;
    targetButton_ = nullptr;
    sameLanguageCaption_ = nullptr;
    notesRow_ = nullptr;
}

// Builds in a fixed order: clear, entries, grid or single row, then the rows below. makeGrid reads
// entries_ and the previous shownActiveID_, so the first must be set before it runs and the second
// must not yet be changed.
void MenuFormatGrid::refreshNow() {
    clear();
    const bool isSession = status_.recordingMode() == RecordingMode::meeting;
    entries_ = gridEntries(isSession, library_.formats());
    // A lone "More…" has no format to show in a plain row, so it goes to the grid. That happens
    // when the featured formats are missing but others of the profile exist.
    if (entries_.size() == 1 && !entries_.first().isMore()) {
        column_->addWidget(makeSingleRow(*entries_.first().format));
    } else {
        auto* header = new ThemeLabel(tr("Format"), ThemeTokens::textPrimary(), ThemeTokens::fontHeadline(), this);
        column_->addWidget(header);
        column_->addWidget(makeGrid());
    }
    // Stored only after makeGrid has used the old value; storing it earlier would make old and new
    // equal, and the highlight would jump instead of moving.
    shownActiveID_ = settings_.activeFormatID();
    if (const auto target = translationTarget(library_.activeFormat(), settings_.inputLanguage()))
        column_->addWidget(makeTranslationTargetRow(*target));
    notesRow_ = new NotesLanguageRow(library_, settings_, &status_, this);
    column_->addWidget(notesRow_);
    // The status signal covers later changes only, so a grid first built during a capture has to
    // be locked here.
    setEnabled(!isLocked());
    // Shown now rather than at the next turn, so the popover's fit that follows counts them.
    if (isVisible())
        for (int i = 0; i < column_->count(); ++i)
            if (QWidget* w = column_->itemAt(i)->widget(); w && !w->testAttribute(Qt::WA_WState_ExplicitShowHide)) w->show();
    // Tells the enclosing layout that the size hint has changed, since the number of rows may
    // differ now.
    updateGeometry();
}

QWidget* MenuFormatGrid::makeSingleRow(const OutputFormat& format) {
    singleRow_ = new SingleFormatRow(format, this);
    return singleRow_;
}

QWidget* MenuFormatGrid::makeGrid() {
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("formatTiles"));
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(4);
    // Equal stretch gives both columns the same width, whatever their titles.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    const QString active = settings_.activeFormatID();
    // The highlight slides from the tile that was selected when the grid was last drawn.
    const QString before = shownActiveID_.isEmpty() ? active : shownActiveID_;
    const bool isSession = status_.recordingMode() == RecordingMode::meeting;
    int index = 0;
    for (const FormatGridEntry& entry : entries_) {
        QAbstractButton* tile = nullptr;
        if (entry.format) {
            // The closure below takes its own copy, as entries_ is replaced at the next refresh.
            const OutputFormat format = *entry.format;
            tile = new FormatTile(format, active == format.id, before == format.id, box);
            connect(tile, &QAbstractButton::clicked, this, [this, format] { select(format); });
        } else {
            auto* more = new MoreTile(box);
            // setMenu does not pass ownership to the button, so the tile is made the menu's parent
            // and the two are deleted together.
            moreMenu_ = new QMenu(more);
            for (const OutputFormat& f : overflowFormats(isSession, library_.formats())) {
                QAction* a = moreMenu_->addAction(SymbolIcons::icon(SymbolIcons::drawableSymbol(f.symbolName)), f.name);
                a->setData(f.id);
                connect(a, &QAction::triggered, this, [this, f] { select(f); });
            }
            moreMenu_->addSeparator();
            QAction* create = moreMenu_->addAction(SymbolIcons::icon(QStringLiteral("wand.and.stars")),
                                                   tr("Create your own format…"));
            create->setObjectName(QStringLiteral("createFormat"));
            connect(create, &QAction::triggered, this, &MenuFormatGrid::openFormatAssistant);
            more->setMenu(moreMenu_);
            tile = more;
        }
        tiles_ << tile;
        // Fills row by row: entries 0 and 1 land in the first row, 2 and 3 in the second. With
        // three entries the last cell stays empty.
        grid->addWidget(tile, index / 2, index % 2);
        ++index;
    }
    return box;
}

// Builds the row for the active translate format. The caption is added only when target and speech
// language are the same, so sameLanguageCaption_ otherwise keeps the null that clear() gave it.
QWidget* MenuFormatGrid::makeTranslationTargetRow(const TranslationTarget& target) {
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("translationTargetRow"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    row->addWidget(new SymbolView(QStringLiteral("arrow.turn.down.right"), kSymbolSide, ThemeTokens::textMuted(), box),
                   0, Qt::AlignVCenter);
    row->addWidget(new ThemeLabel(tr("Translate into"), ThemeTokens::textSecondary(), ThemeTokens::fontSmall(), box), 0,
                   Qt::AlignVCenter);
    row->addStretch(1);
    targetButton_ = new CompactMenuButton(box);
    targetButton_->setObjectName(QStringLiteral("targetLanguage"));
    targetButton_->setText(TranslateLanguage::flag(target.code) + QLatin1Char(' ') + TranslateLanguage::name(target.code));
    targetButton_->setAccessibleName(tr("Target language"));
    targetButton_->setAccessibleDescription(tr("Select the language to translate into"));
    // Works on targetButton_, so the button has to exist first.
    fillTargetMenu(target.code);
    row->addWidget(targetButton_, 0, Qt::AlignVCenter);
    column->addLayout(row);
    if (target.sameAsSpeech) {
        sameLanguageCaption_ = new ThemeLabel(
            tr("Same as your speech language — the text is only cleaned up, not translated."), ThemeTokens::caution(),
            ThemeTokens::fontCaption(), box);
        sameLanguageCaption_->setObjectName(QStringLiteral("sameLanguageCaption"));
        sameLanguageCaption_->setWordWrap(true);
        column->addWidget(sameLanguageCaption_);
    }
    return box;
}

// Marks the entry whose code equals the current one; a code that is not in the list leaves no
// entry marked. A choice does not move the mark here: it goes to setTranslationTarget, and the
// mark follows when the row is built again.
void MenuFormatGrid::fillTargetMenu(const QString& current) {
    CheckmarkMenu* menu = targetButton_->checkmarkMenu();
    menu->clear();
    for (const TranslateLanguage::Language& language : TranslateLanguage::all) {
        const QString code = QString::fromUtf8(language.code);
        QAction* a = menu->addMarkedAction(QString::fromUtf8(language.flag) + QLatin1Char(' ') + QString::fromUtf8(language.name),
                                           code == current);
        a->setData(code);
        // The code is captured by value because the loop's string is gone by the time the action
        // is triggered.
        connect(a, &QAction::triggered, this, [this, code] { setTranslationTarget(code); });
    }
}

}  // namespace mb
