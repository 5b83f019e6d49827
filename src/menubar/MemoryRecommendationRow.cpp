/*
 * Builds the memory warning banner and carries out its three buttons. The constructor lays out a
 * warning symbol, the message, Switch and a close button, with "Don't show again" on a second
 * line. Switching asks lighterModel for a replacement and stores it in the settings, while the two
 * dismissals record how far the user's refusal goes. Each action that takes effect ends by
 * clearing the recommendation in the status. The row never hides itself, so its disappearance is
 * up to whatever shows it.
 */
#include "menubar/MemoryRecommendationRow.h"

#include "platform/log/Logger.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"
#include "ui/CompactButton.h"
#include "ui/KitDrawing.h"
#include "ui/SymbolIcons.h"
#include "ui/SymbolView.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"
#include "ui/UiKit.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace mb {

namespace {

// A plain button that draws only its symbol, named for assistive technology.
class SymbolButton : public QAbstractButton, public AccessibleView {
public:
    // The symbol is painted rather than set as button text, so the spoken name is the only words
    // the button has.
    SymbolButton(QString symbol, int side, QString spoken, QWidget* parent)
        : QAbstractButton(parent), symbol_(std::move(symbol)), side_(side), spoken_(std::move(spoken)) {
        // Reachable with the Tab key, while a mouse click leaves the keyboard focus where it was.
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    // Three pixels of margin on each side of the symbol: a side of 9 gives a 15 × 15 button, which
    // leaves room for the focus ring.
    QSize sizeHint() const override { return {side_ + 6, side_ + 6}; }
    AccessibleFacts accessibleFacts() const override { return AccessibleFacts::named(QAccessible::Button, spoken_); }

protected:
    // QAbstractButton draws nothing itself, so the symbol and the focus ring both have to be
    // painted here.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        SymbolIcons::paint(p, QRectF(rect()), symbol_, side_, ThemeTokens::textMuted().in(this));
        KitDrawing::focusRing(p, this, QRectF(rect()), 4);
    }

private:
    QString symbol_;
    int side_;
    QString spoken_;
};

// A plain text button in a small muted font.
class TextButton : public QAbstractButton {
public:
    TextButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
        setText(text);
        setFont(ThemeTokens::systemFont(9, QFont::Normal));
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    // Measured from the current font and text, with two pixels spare at the left and right and one
    // above and below; the fixed size policy makes this the final size.
    QSize sizeHint() const override {
        const QFontMetrics m(font());
        return {m.horizontalAdvance(text()) + 4, m.height() + 2};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(ThemeTokens::textMuted().in(this));
        p.drawText(rect(), Qt::AlignCenter, text());
        KitDrawing::focusRing(p, this, QRectF(rect()), 3);
    }
};

}  // namespace

// The recommendation becomes the row's own, but settings and status are kept as references and
// must outlive it.
MemoryRecommendationRow::MemoryRecommendationRow(MemoryRecommendation recommendation, AppSettings& settings,
                                                 StatusManager& status, QWidget* parent)
    : QWidget(parent), recommendation_(std::move(recommendation)), settings_(settings), status_(status) {
    UiKit::ensureInstalled();
    setObjectName(QStringLiteral("memoryRecommendationRow"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 4, 8, 4);
    column->setSpacing(4);
    auto* first = new QHBoxLayout();
    first->setSpacing(8);
    // As tall as a line of the message's font, so symbol and first line match in size.
    first->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle"),
                                    QFontMetrics(ThemeTokens::fontSmall()).height(), ThemeTokens::warning(), this));
    auto* message = new ThemeLabel(recommendation_.message, ThemeTokens::textPrimary(), ThemeTokens::fontSmall(), this);
    message->setObjectName(QStringLiteral("memoryMessage"));
    message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // At most two lines, the second ending in "…"; the whole message is still read out.
    message->setLineLimit(2);
    // The stretch gives the message all the width left over, which keeps the buttons at the right
    // edge.
    first->addWidget(message, 1);
    // The result of the switch is dropped: when no lighter model exists the banner simply stays.
    auto* switchButton = new CompactButton(tr("Switch"), ThemeTokens::warning(), ThemeColor::white(), 11,
                                           QFont::DemiBold, [this] { switchToLighterModel(); }, this);
    switchButton->setObjectName(QStringLiteral("memorySwitch"));
    first->addWidget(switchButton);
    auto* close = new SymbolButton(QStringLiteral("xmark"), 9, tr("Dismiss recommendation"), this);
    close->setObjectName(QStringLiteral("memoryDismiss"));
    connect(close, &QAbstractButton::clicked, this, &MemoryRecommendationRow::dismiss);
    first->addWidget(close);
    column->addLayout(first);
    auto* second = new QHBoxLayout();
    // Pushes the button that follows to the right edge.
    second->addStretch(1);
    auto* never = new TextButton(tr("Don't show again"), this);
    never->setObjectName(QStringLiteral("memoryNeverAgain"));
    connect(never, &QAbstractButton::clicked, this, &MemoryRecommendationRow::dismissPermanently);
    second->addWidget(never);
    column->addLayout(second);
}

// Finds the smallest general model first, then compares it with the current one. With general
// models of 4 and 2.5 GB the candidate is the 2.5 GB one: a current model of 5 GB yields it, a
// current model of 2 GB yields none.
std::optional<ModelInfo> MemoryRecommendationRow::lighterModel(const QString& currentModelID,
                                                               const QList<ModelInfo>& generalModels) {
    if (generalModels.isEmpty()) return std::nullopt;
    ModelInfo candidate = generalModels.front();
    // The strict comparison keeps the first of several equally small models.
    for (const ModelInfo& m : generalModels)
        if (m.sizeGB < candidate.sizeGB) candidate = m;
    if (candidate.id == currentModelID) return std::nullopt;
    // The current model may be a translation model or one outside the general list, so its size is
    // looked up in both catalogues. An equal size counts as not lighter.
    for (const QList<ModelInfo>& list : {ModelInfo::llmModels(), ModelInfo::translationModels()})
        for (const ModelInfo& m : list)
            if (m.id == currentModelID) return candidate.sizeGB < m.sizeGB ? std::optional(candidate) : std::nullopt;
    // The current model is in neither catalogue, so there is no size to compare and the candidate
    // is offered as it is.
    return candidate;
}

// Without a lighter model nothing changes and the recommendation stays; otherwise the new model is
// stored before the recommendation is cleared.
bool MemoryRecommendationRow::switchToLighterModel() {
    const QString current = settings_.activeLLMModel();
    const std::optional<ModelInfo> lighter = lighterModel(current);
    if (!lighter) {
        Logger::memory().info("Memory banner Switch: no lighter model than {} — banner kept", pub(current));
        return false;
    }
    settings_.setActiveLLMModel(lighter->id);
    status_.setMemoryRecommendation(std::nullopt);
    return true;
}

// Leaves the settings untouched: the dismissal and its moment, in UTC, go to the status only.
void MemoryRecommendationRow::dismiss() {
    status_.setMemoryRecommendationDismissed(true);
    status_.setMemoryRecommendationDismissedAt(QDateTime::currentDateTimeUtc());
    status_.setMemoryRecommendation(std::nullopt);
}

// Differs from dismiss() in writing a flag to the settings' defaults and in recording no time.
void MemoryRecommendationRow::dismissPermanently() {
    settings_.defaults().setBool(permanentlyDismissedKey, true);
    status_.setMemoryRecommendationDismissed(true);
    status_.setMemoryRecommendation(std::nullopt);
}

AccessibleFacts MemoryRecommendationRow::accessibleFacts() const {
    return AccessibleFacts::named(QAccessible::Grouping, tr("Memory warning: %1").arg(recommendation_.message));
}

// A faint rounded tint without an outline; Qt paints a parent before its children, so it lies
// behind the labels and buttons.
void MemoryRecommendationRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ThemeTokens::warning().withOpacity(0.06).in(this));
    p.drawPath(KitDrawing::roundedRect(QRectF(rect()), 6));
}

}  // namespace mb
