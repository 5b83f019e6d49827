#include "session_window/SessionResultBanners.h"

#include "ui/AccessibleView.h"
#include "ui/CompactButton.h"
#include "ui/KitDrawing.h"
#include "ui/SymbolView.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace mb {

namespace {

QString L(const char* text) { return QCoreApplication::translate("SessionResultBanners", text); }

// A row: the tinted plate behind a symbol, the wrapped text and perhaps "Try again".
class BannerRow : public QWidget, public AccessibleView {
public:
    BannerRow(const SessionResultBanners::Row& row, QWidget* parent) : QWidget(parent), row_(row) {
        setObjectName(QStringLiteral("bannerRow%1").arg(row.number));
        setAccessibleName(row.accessibilityLabel);
    }
    AccessibleFacts accessibleFacts() const override {
        return AccessibleFacts::named(QAccessible::StaticText, row_.accessibilityLabel);
    }
    const SessionResultBanners::Row& row() const { return row_; }

protected:
    void paintEvent(QPaintEvent*) override {
        if (row_.plain) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(KitDrawing::roundedRect(QRectF(rect()), 6), row_.color.withOpacity(0.1).in(this));
    }

private:
    SessionResultBanners::Row row_;
};

// The row's text; hidden from a screen reader where the row speaks for it.
class BannerText : public QLabel, public AccessibleView {
public:
    BannerText(const QString& text, bool hidden, ThemeColor color, QWidget* parent)
        : QLabel(text, parent), hidden_(hidden), color_(std::move(color)) {
        setWordWrap(true);
        setTextFormat(Qt::PlainText);
        setFont(ThemeTokens::systemFont(11, QFont::Normal));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        applyColor();
    }
    AccessibleFacts accessibleFacts() const override {
        if (hidden_) return AccessibleFacts::decoration(QAccessible::StaticText);
        return AccessibleFacts::named(QAccessible::StaticText, text());
    }

protected:
    void changeEvent(QEvent* e) override {
        QLabel::changeEvent(e);
        if (e->type() == QEvent::PaletteChange || e->type() == QEvent::StyleChange) applyColor();
    }

private:
    void applyColor() {
        QPalette pal = palette();
        const QColor c = color_.in(this);
        if (pal.color(QPalette::WindowText) == c) return;
        pal.setColor(QPalette::WindowText, c);
        setPalette(pal);
    }
    bool hidden_;
    ThemeColor color_;
};

// "Try again": bordered, small, with its spoken hint.
class TryAgainButton : public CompactButton {
public:
    TryAgainButton(std::function<void()> action, QWidget* parent)
        : CompactButton(L("Try again"), ThemeTokens::surfaceStrong(), ThemeTokens::textPrimary(), 11, QFont::Medium,
                        std::move(action), parent) {
        setObjectName(QStringLiteral("tryAgain"));
    }
    AccessibleFacts accessibleFacts() const override {
        AccessibleFacts f = AccessibleFacts::named(QAccessible::Button, L("Try again"));
        f.description = L("Run the summarizer again on this transcript");
        return f;
    }
};

SessionResultBanners::Row warningRow(int number, const QString& symbol, const SessionResultWarning& w) {
    SessionResultBanners::Row r;
    r.number = number;
    r.symbol = symbol;
    r.color = ThemeTokens::warning();
    r.text = w.text;
    r.accessibilityLabel = w.accessibilityLabel;
    return r;
}

bool retryableCause(const std::optional<ReduceGapCause>& cause) {
    return cause && (cause->kind == ReduceGapCause::Kind::recapOnly || cause->kind == ReduceGapCause::Kind::missingActionItems);
}

}  // namespace

QList<SessionResultBanners::Row> SessionResultBanners::rows(const SessionResultContent& c, bool canRetry) {
    QList<Row> out;
    const QString triangle = QStringLiteral("exclamationmark.triangle");
    if (c.cloudProcessingLabel) {
        Row r;
        r.number = 1;
        r.symbol = QStringLiteral("cloud.fill");
        r.color = ThemeTokens::accent();
        r.text = r.accessibilityLabel = *c.cloudProcessingLabel;
        out << r;
    }
    if (c.cloudAttemptLabel) {
        Row r;
        r.number = 2;
        r.symbol = QStringLiteral("cloud");
        r.color = ThemeTokens::textMuted();
        r.text = r.accessibilityLabel = *c.cloudAttemptLabel;
        r.plain = true;
        out << r;
    }
    if (c.detectedLanguage && c.expectedLanguage) {
        Row r = warningRow(3, QStringLiteral("globe.badge.chevron.backward"),
                           SessionResultContent::languageMismatchWarning(*c.detectedLanguage, *c.expectedLanguage));
        r.alignTop = true;
        out << r;
    }
    if (c.transcriptIncomplete) out << warningRow(4, triangle, SessionResultContent::transcriptIncompleteWarning());
    if (c.degradedToRaw) {
        Row r = warningRow(5, triangle, SessionResultContent::rawTranscriptWarning(c.failureReason));
        r.alignTop = true;
        r.tryAgain = canRetry;
        r.grouping = Grouping::labelled;
        out << r;
    }
    if (c.audioSegmentsDropped >= 1) {
        // Worded for the ear: the dash of the visible text reads badly aloud.
        out << warningRow(6, triangle,
                          {L("Some audio could not be read from disk — transcript may be incomplete."),
                           L("Warning: Some audio could not be read from disk. The transcript may be incomplete.")});
    }
    if (c.droppedChunks >= 1)
        out << warningRow(7, triangle, SessionResultContent::droppedSectionsWarning(c.droppedChunks));
    if (c.degradedReduce) {
        Row r = warningRow(8, triangle,
                           SessionResultContent::degradedSummaryWarning(c.reduceGapCause, c.failureReason,
                                                                        c.detectedLanguage, c.expectedLanguage));
        r.alignTop = true;
        r.tryAgain = canRetry && retryableCause(c.reduceGapCause);
        r.grouping = retryableCause(c.reduceGapCause) ? Grouping::labelled : Grouping::combined;
        out << r;
    }
    if (c.diarizationOutcome)
        out << warningRow(9, QStringLiteral("person.2.slash"), SessionResultContent::speakerLabelWarning(*c.diarizationOutcome));
    return out;
}

QWidget* SessionResultBanners::makeRow(const Row& row, const std::function<void()>& onRetry) {
    auto* w = new BannerRow(row, nullptr);
    auto* h = new QHBoxLayout(w);
    h->setSpacing(8);
    if (row.plain)
        h->setContentsMargins(10, 0, 10, 0);
    else
        h->setContentsMargins(10, 8, 10, 8);
    const Qt::Alignment align = row.alignTop ? Qt::AlignTop : Qt::AlignVCenter;
    const int side = QFontMetrics(ThemeTokens::fontCaption()).height();
    h->addWidget(new SymbolView(row.symbol, side, row.color, w), 0, align);
    auto* text = new BannerText(row.text, row.grouping == Grouping::combined,
                                row.plain ? ThemeTokens::textSecondary() : ThemeTokens::textPrimary(), w);
    // The text fills the width (a layout alignment would hold it at its hint and misplace
    // the wrapped lines); it sits at the row's top or middle by its own alignment.
    text->setAlignment(Qt::AlignLeft | (row.alignTop ? Qt::AlignTop : Qt::AlignVCenter));
    if (row.plain) text->setWordWrap(false);
    h->addWidget(text, 1);
    if (row.tryAgain && onRetry) h->addWidget(new TryAgainButton(onRetry, w), 0, align);
    // As tall as the wrapped text needs, never taller: spare height goes below the notes.
    QSizePolicy policy(row.plain ? QSizePolicy::Maximum : QSizePolicy::Preferred, QSizePolicy::Maximum);
    policy.setHeightForWidth(true);
    w->setSizePolicy(policy);
    return w;
}

QList<QWidget*> SessionResultBanners::makeRows(const SessionResultContent& content, const std::function<void()>& onRetry) {
    QList<QWidget*> out;
    for (const Row& r : rows(content, bool(onRetry))) out << makeRow(r, onRetry);
    return out;
}

}  // namespace mb
