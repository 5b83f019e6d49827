/*
 * Measures and paints the rows of the recordings list, and makes the short texts that describe a
 * recording. Both sizeHint and paint read the Recording from the index by its role, shorten it
 * with previewText and wrap it with drawWrapped, once without a painter to measure and once to
 * draw. Fonts, line limit, gaps and metadata height therefore have to be changed in both methods
 * together. The metadata line is laid out from left to right, with x moved past each piece before
 * the next one is drawn.
 */
#include "history_views/RecordingRow.h"

#include "platform/text/Graphemes.h"
#include "platform/text/RelativeDateText.h"
#include "settings/AppSettings.h"
#include "speech/LanguageMismatchDetector.h"
#include "ui/SymbolIcons.h"
#include "ui/ThemeTokens.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <cmath>
#include <limits>

namespace mb {

namespace {

// Taken off on all four sides by paint and added back into the height by sizeHint, so both must go
// on reading this one constant.
constexpr int kPadding = 10;
constexpr int kPreviewLines = 3;

QFont badgeFont() {
    static const QFont font = ThemeTokens::systemFont(9, QFont::Medium);
    return font;
}

// The whole seconds of a stored duration; a value out of range shows as 0.
qint64 wholeSeconds(double seconds) {
    // NaN and infinity must go first, since converting them to an integer is undefined. The upper
    // bound keeps the later casts to int in durationText in range. 125.9 gives 125 and -3 gives 0.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > double(std::numeric_limits<int>::max())) return 0;
    return qint64(seconds);
}

// Lays out up to maxLines lines of the text in the width; the height used.
int drawWrapped(QPainter* p, const QString& text, const QFont& font, const QRect& box, int maxLines, bool draw) {
    // With draw false the painter is never touched, so sizeHint may pass null. Only the width of
    // box and, when drawing, its top-left corner are read; its height limits nothing.
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    const QFontMetrics fm(font);
    int y = 0, lines = 0;
    while (lines < maxLines) {
        // createLine returns an invalid line once the text is used up, so a short text ends the
        // loop early. Text beyond maxLines gets no line and is not drawn.
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(box.width());
        line.setPosition(QPointF(0, y));
        // Lines advance by the spacing of the font, not by their own height, so three lines at a
        // spacing of 16 come to 48.
        y += fm.lineSpacing();
        ++lines;
    }
    layout.endLayout();
    // The text takes the painter's current pen, so the caller has to set the colour first.
    if (draw) layout.draw(p, box.topLeft());
    // An empty text still takes the height of one line, which keeps the metadata line clear of the
    // top.
    return std::max(y, fm.lineSpacing());
}

// A capsule of a symbol and a short text; its width.
int drawBadge(QPainter* p, int x, int centreY, const QString& symbol, const QString& text, const QColor& fg,
              const QColor& bg, const QWidget* widget) {
    const QFontMetrics fm(badgeFont());
    const int symbolSide = 10;
    // Padding 5, symbol 10, gap 2, text, padding 5: a text 40 pixels wide gives a badge of 62. The
    // symbol and text below are placed with the same offsets.
    const int w = 5 + symbolSide + 2 + fm.horizontalAdvance(text) + 5;
    const int h = std::max(fm.height(), symbolSide) + 2;
    const QRect r(x, centreY - h / 2, w, h);
    QPainterPath path;
    path.addRoundedRect(QRectF(r), 4, 4);
    p->fillPath(path, bg);
    const qreal dpr = widget ? widget->devicePixelRatioF() : 1.0;
    p->drawPixmap(QRect(x + 5, centreY - symbolSide / 2, symbolSide, symbolSide),
                  SymbolIcons::tinted(symbol, symbolSide, fg, dpr));
    // The pen and font stay changed after the call; paint undoes them with its final restore.
    p->setPen(fg);
    p->setFont(badgeFont());
    p->drawText(QRect(x + 5 + symbolSide + 2, r.top(), fm.horizontalAdvance(text) + 1, h), Qt::AlignVCenter, text);
    return w;
}

}  // namespace

RecordingRow::RecordingRow(QObject* parent) : QStyledItemDelegate(parent) {}

// Trimming comes before the empty test, so a formatted output of nothing but spaces falls back to
// the transcript. The limit counts graphemes and the ellipsis comes on top of it: with a limit of
// 120, a text of 130 gives 120 plus the ellipsis, and one of exactly 120 comes back whole.
QString RecordingRow::previewText(const Recording& recording, int limit) {
    QString text = recording.formattedOutput.trimmed();
    if (text.isEmpty()) text = recording.rawTranscript.trimmed();
    if (Graphemes::count(text) <= limit) return text;
    return Graphemes::prefix(text, limit) + QChar(0x2026);
}

// 65.9 seconds give "1:05" and 3725 give "62:05". A negative or non-finite duration shows as
// "0:00".
QString RecordingRow::durationText(double seconds) {
    const qint64 s = wholeSeconds(seconds);
    return QString::asprintf("%d:%02d", int(s / 60), int(s % 60));
}

// Uses the same wholeSeconds as durationText, so the spoken and the shown duration agree to the
// second.
QString RecordingRow::durationAccessibilityValue(double seconds) { return wideDurationText(wholeSeconds(seconds)); }

QString RecordingRow::formatSymbol(Format format) {
    switch (format) {
    case Format::verbatim: return QStringLiteral("waveform");
    case Format::clean: return QStringLiteral("sparkles");
    case Format::translate: return QStringLiteral("globe");
    case Format::meeting: return QStringLiteral("person.3");
    }
    // Reached only by a value outside the four cases. With no default in the switch, a compiler
    // can warn when a new format is not handled.
    return QStringLiteral("sparkles");
}

QString RecordingRow::formatBadgeLabel(Format format) { return tr("Format: %1").arg(formatDisplayName(format)); }

QString RecordingRow::languageWarningLabel(const QString& detected, const QString& expected) {
    return tr("Warning: %1").arg(LanguageMismatchDetector::warningText(detected, expected));
}

QString RecordingRow::sourceLabel(Recording::Source source) {
    return source == Recording::Source::meeting ? tr("Session recording") : tr("Dictation");
}

QString RecordingRow::relativeTime(const QDateTime& timestamp, const QDateTime& now) {
    return namedRelativeDateText(timestamp, now);
}

// The preview is held to 60 graphemes here, half of what the painted row may show. The caller
// passes the time, so a whole list can be labelled for one moment.
QString RecordingRow::accessibilityLabel(const Recording& r, const QDateTime& now) {
    return QStringList{sourceLabel(r.source), formatDisplayName(r.appliedFormat), AppSettings::languageFlag(r.language),
                       relativeTime(r.timestamp, now)}
               .join(QStringLiteral(", ")) +
           QStringLiteral(": ") + previewText(r, 60);
}

QSize RecordingRow::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const Recording r = index.data(recordingRole).value<Recording>();
    // The option's rectangle can be empty or very narrow; the floor of 200 leaves 180 between the
    // paddings, before any duration is taken off.
    const int width = std::max(200, option.rect.width());
    // The 10 is the gap between preview and duration. Paint narrows the preview for the duration,
    // so leaving it out here could measure fewer lines than are drawn.
    const int durationWidth = r.durationSeconds ? QFontMetrics(ThemeTokens::fontCaption()).horizontalAdvance(
                                                      durationText(*r.durationSeconds)) + 10
                                                : 0;
    const QRect box(0, 0, width - 2 * kPadding - durationWidth, 1000);
    const int preview = drawWrapped(nullptr, previewText(r, 120), ThemeTokens::fontBody(), box, kPreviewLines, false);
    const int meta = std::max(QFontMetrics(ThemeTokens::fontCaption()).height(), 14);
    // With a 48-pixel preview and a 14-pixel metadata line the row is 10 + 48 + 4 + 14 + 10 = 86
    // high.
    return {width, kPadding + preview + 4 + meta + kPadding};
}

void RecordingRow::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const Recording r = index.data(recordingRole).value<Recording>();
    const QWidget* w = option.widget;
    // The view uses one painter for its rows, so pen, font and render hint must be put back before
    // returning.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (option.state & (QStyle::State_MouseOver | QStyle::State_Selected))
        p->fillRect(option.rect, ThemeTokens::hoverFill().in(w));
    // The line under every row.
    p->fillRect(QRect(option.rect.left(), option.rect.bottom(), option.rect.width(), 1), ThemeTokens::border().in(w));

    const QRect inner = option.rect.adjusted(kPadding, kPadding, -kPadding, -kPadding);
    int right = inner.right();
    // The duration is drawn before the preview because its width decides where the preview has to
    // end. A recording without one gives the preview the full inner width.
    if (r.durationSeconds) {
        const QString d = durationText(*r.durationSeconds);
        const QFontMetrics fm(ThemeTokens::fontCaption());
        p->setFont(ThemeTokens::fontCaption());
        p->setPen(ThemeTokens::textMuted().in(w));
        const int dw = fm.horizontalAdvance(d);
        p->drawText(QRect(inner.right() - dw, inner.top(), dw + 1, fm.height()), Qt::AlignRight | Qt::AlignTop, d);
        right = inner.right() - dw - 10;
    }
    const QRect previewBox(inner.left(), inner.top(), right - inner.left(), inner.height());
    p->setPen(ThemeTokens::textPrimary().in(w));
    const int used = drawWrapped(p, previewText(r, 120), ThemeTokens::fontBody(), previewBox, kPreviewLines, true);

    // The metadata line.
    const QFontMetrics caption(ThemeTokens::fontCaption());
    // Placed below the height the preview really took, so one line of text leaves no hole above
    // the metadata.
    const int lineTop = inner.top() + used + 4;
    const int centreY = lineTop + std::max(caption.height(), 14) / 2;
    int x = inner.left();
    p->setFont(ThemeTokens::fontCaption());
    p->setPen(ThemeTokens::textMuted().in(w));
    const QString when = relativeTime(r.timestamp, now());
    p->drawText(QRect(x, lineTop, caption.horizontalAdvance(when) + 1, caption.height()), Qt::AlignVCenter, when);
    x += caption.horizontalAdvance(when) + 8;
    const QString flag = AppSettings::languageFlag(r.language);
    p->drawText(QRect(x, lineTop, caption.horizontalAdvance(flag) + 2, caption.height()), Qt::AlignVCenter, flag);
    x += caption.horizontalAdvance(flag) + 8;
    x += drawBadge(p, x, centreY, formatSymbol(r.appliedFormat), formatDisplayName(r.appliedFormat),
                   ThemeTokens::textMuted().in(w), ThemeTokens::surfaceStrong().in(w), w) +
         8;
    // The warning badge needs both languages; with either one absent x stays put and the source
    // symbol follows the format badge directly.
    if (r.detectedLanguage && r.expectedLanguage)
        x += drawBadge(p, x, centreY, QStringLiteral("globe.badge.chevron.backward"),
                       LanguageMismatchDetector::displayName(*r.detectedLanguage), ThemeTokens::caution().in(w),
                       ThemeTokens::warningBackground().in(w), w) +
             8;
    const qreal dpr = w ? w->devicePixelRatioF() : 1.0;
    p->drawPixmap(QRect(x, centreY - 5, 10, 10),
                  SymbolIcons::tinted(r.source == Recording::Source::meeting ? QStringLiteral("doc.text")
                                                                             : QStringLiteral("mic"),
                                      10, ThemeTokens::textMuted().in(w), dpr));
    p->restore();
}

}  // namespace mb
