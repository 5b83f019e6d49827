#include "support/RenderChecks.h"

#include "ui/ThemeTokens.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QHash>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTextDocument>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace mb::test {

namespace {

double luminance(const QColor& c) {
    const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// `top` with its alpha (times `opacity`) laid over an opaque `under`.
QColor over(const QColor& top, const QColor& under, double opacity = 1.0) {
    const double a = top.alphaF() * opacity;
    return QColor::fromRgbF(float(top.redF() * a + under.redF() * (1 - a)), float(top.greenF() * a + under.greenF() * (1 - a)),
                            float(top.blueF() * a + under.blueF() * (1 - a)));
}

QColor pixelOver(const QImage& image, int x, int y, const QColor& under) {
    const QColor c = image.pixelColor(x, y);
    return c.alpha() == 255 ? c : over(c, under);
}

bool near(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

bool anyPixel(const QImage& image, const QRect& pixels, const QColor& under, const QColor& color, int tolerance) {
    const QRect r = pixels & image.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            if (near(pixelOver(image, x, y, under), color, tolerance)) return true;
        }
    return false;
}

QString textOf(const QWidget* w) {
    if (const auto* l = qobject_cast<const QLabel*>(w)) return l->text();
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text();
    return {};
}

QString describe(const QWidget* root, const QWidget* w) {
    QString s = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty()) s += QStringLiteral(" \"%1\"").arg(w->objectName());
    const QString text = textOf(w).simplified();
    if (!text.isEmpty()) s += QStringLiteral(" «%1»").arg(text.size() > 60 ? text.left(57) + QStringLiteral("...") : text);
    const QPoint at = w->mapTo(root, QPoint(0, 0));
    return s + QStringLiteral(" at %1,%2 %3×%4").arg(at.x()).arg(at.y()).arg(w->width()).arg(w->height());
}

// Part of the picture: visible under the root, with a size, and not in a window of its own
// (a dialog or a menu the root owns is not drawn with it).
bool shown(const QWidget* root, const QWidget* w) {
    if (w == root) return !w->size().isEmpty();
    for (const QWidget* a = w; a && a != root; a = a->parentWidget())
        if (a->isWindow()) return false;
    return w->isVisibleTo(root) && !w->size().isEmpty();
}

// The part of the widget's rectangle (in root coordinates) that its parents leave visible.
QRect clipped(const QWidget* root, const QWidget* w, QRect local) {
    QRect r(w->mapTo(root, local.topLeft()), local.size());
    for (const QWidget* a = w->parentWidget(); a && a != root; a = a->parentWidget())
        r &= QRect(a->mapTo(root, QPoint(0, 0)), a->size());
    return r & root->rect();
}

// The widget a scroll area scrolls: it may run past the viewport by design.
bool isScrolledContent(const QWidget* w) {
    const QWidget* viewport = w->parentWidget();
    const auto* area = viewport ? qobject_cast<const QAbstractScrollArea*>(viewport->parentWidget()) : nullptr;
    return area && area->viewport() == viewport;
}

double opacityOf(const QWidget* root, const QWidget* w) {
    double opacity = 1.0;
    for (const QWidget* a = w; a; a = a->parentWidget()) {
        if (const auto* effect = qobject_cast<const QGraphicsOpacityEffect*>(a->graphicsEffect()); effect && effect->isEnabled())
            opacity *= effect->opacity();
        if (a == root) break;
    }
    return opacity;
}

QRect devicePixels(const QRect& area, double dpr) {
    return QRect(QPoint(int(area.left() * dpr), int(area.top() * dpr)),
                 QPoint(int((area.right() + 1) * dpr) - 1, int((area.bottom() + 1) * dpr) - 1));
}

bool isRich(const QLabel* l) {
    return l->textFormat() == Qt::RichText || l->textFormat() == Qt::MarkdownText ||
           (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text()));
}

// The size the label's text needs when laid out in `width` (wrapped when the label wraps).
QSize labelTextSize(const QLabel* l, int width) {
    if (isRich(l)) {
        QTextDocument doc;
        doc.setDefaultFont(l->font());
        doc.setDocumentMargin(0);
        // Markdown as the label reads it: a single line break within a paragraph is a space.
        if (l->textFormat() == Qt::MarkdownText) doc.setMarkdown(l->text());
        else doc.setHtml(l->text());
        doc.setTextWidth(l->wordWrap() ? width : -1);
        const QSizeF s(doc.idealWidth(), doc.size().height());
        return {int(std::ceil(s.width())), int(std::ceil(s.height()))};
    }
    const QFontMetrics fm(l->font());
    const int flags = l->wordWrap() ? int(Qt::TextWordWrap) : 0;
    return fm.boundingRect(QRect(0, 0, l->wordWrap() ? width : 1 << 20, 1 << 20), flags | Qt::AlignLeft | Qt::AlignTop, l->text())
        .size();
}

QRect labelTextRect(const QLabel* l) {
    QRect cr = l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
    if (l->indent() > 0) {
        if (l->alignment() & Qt::AlignLeft) cr.setLeft(cr.left() + l->indent());
        if (l->alignment() & Qt::AlignRight) cr.setRight(cr.right() - l->indent());
        if (l->alignment() & Qt::AlignTop) cr.setTop(cr.top() + l->indent());
        if (l->alignment() & Qt::AlignBottom) cr.setBottom(cr.bottom() - l->indent());
    }
    return cr;
}

// A widget of this program's own that draws its content itself.
bool isOwnLeaf(const QWidget* w) {
    return QByteArray(w->metaObject()->className()).startsWith("mb::") && !w->layout() &&
           !qobject_cast<const QLabel*>(w) && !qobject_cast<const QAbstractScrollArea*>(w);
}

// A widget that draws its own content, given less room than it asks for at least.
QString squeezed(const QWidget* w, int slack) {
    const QSize hint = w->minimumSizeHint().isValid() ? w->minimumSizeHint() : w->sizeHint();
    if (!hint.isValid() || (w->width() + slack >= hint.width() && w->height() + slack >= hint.height())) return {};
    return QStringLiteral("squeezed to %1×%2 below its minimum %3×%4").arg(w->width()).arg(w->height()).arg(hint.width()).arg(hint.height());
}

// Why the widget's text does not fit, or nothing.
QString whyCut(const QWidget* w) {
    // Antialiased edges and rounding of fractional advances: a pixel either way is not a cut.
    constexpr int slack = 1;
    if (const auto* l = qobject_cast<const QLabel*>(w)) {
        if (l->text().isEmpty() || !l->pixmap().isNull()) return {};
        const QRect room = labelTextRect(l);
        const QSize need = labelTextSize(l, room.width());
        if (need.width() > room.width() + slack || need.height() > room.height() + slack)
            return QStringLiteral("text needs %1×%2 but has %3×%4")
                .arg(need.width())
                .arg(need.height())
                .arg(room.width())
                .arg(room.height());
        return {};
    }
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) {
        const bool standard = qobject_cast<const QPushButton*>(w) || qobject_cast<const QToolButton*>(w) ||
                              qobject_cast<const QCheckBox*>(w) || qobject_cast<const QRadioButton*>(w);
        // A button that draws itself asks for the room its content needs.
        if (!standard && (w->minimumSizeHint().isValid() || w->sizeHint().isValid())) return squeezed(w, slack);
        if (b->text().isEmpty()) return {};
        int need = QFontMetrics(b->font()).horizontalAdvance(QString(b->text()).remove(QLatin1Char('&')));
        if (!b->icon().isNull()) need += b->iconSize().width() + 4;
        if (qobject_cast<const QCheckBox*>(w) || qobject_cast<const QRadioButton*>(w))
            need += w->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, w) +
                    w->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, w);
        if (need > w->width() + slack) return QStringLiteral("text needs %1 wide but has %2").arg(need).arg(w->width());
        return {};
    }
    if (isOwnLeaf(w)) return squeezed(w, slack);
    return {};
}

bool carriesText(const QWidget* w) {
    return qobject_cast<const QLabel*>(w) || qobject_cast<const QAbstractButton*>(w) || isOwnLeaf(w);
}

// The first parent (up to the scrolled content of a scroll area) the widget runs out of.
const QWidget* clippingParent(const QWidget* root, const QWidget* w) {
    for (const QWidget* a = w; a != root && !isScrolledContent(a); a = a->parentWidget()) {
        const QWidget* parent = a->parentWidget();
        if (!parent) break;
        const QRect r(w->mapTo(parent, QPoint(0, 0)), w->size());
        if (!parent->rect().contains(r)) return parent;
        if (parent == root) break;
    }
    return nullptr;
}

void layoutWidgets(const QLayout* layout, QList<QWidget*>& out) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* w = item->widget()) out << w;
        else if (const QLayout* inner = item->layout()) layoutWidgets(inner, out);
    }
}

QList<const QWidget*> tree(const QWidget* root) {
    QList<const QWidget*> all{root};
    for (const QWidget* w : root->findChildren<QWidget*>())
        if (shown(root, w)) all << w;
    return all;
}

bool isLarge(const QFont& font) {
    const qreal points = QFontInfo(font).pointSizeF();
    return points >= 18 || (points >= 14 && font.weight() >= QFont::DemiBold);
}

}  // namespace

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor dominantColor(const QImage& image, const QRect& pixels, const QColor& under) {
    QHash<QRgb, int> counts;
    const QRect r = pixels & image.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) ++counts[pixelOver(image, x, y, under).rgb()];
    QRgb best = under.rgb();
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) most = it.value(), best = it.key();
    return QColor::fromRgb(best);
}

QColor inkColor(const QImage& image, const QRect& pixels, const QColor& background) {
    QHash<QRgb, int> counts;
    const QRect r = pixels & image.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (const QColor c = pixelOver(image, x, y, background); !near(c, background, 3)) ++counts[c.rgb()];
    if (counts.isEmpty()) return {};
    return QColor::fromRgb(std::max_element(counts.cbegin(), counts.cend()).key());
}

QColor paintedFill(const QWidget* root, const QImage& image, const QWidget* widget) {
    return dominantColor(image, devicePixels(clipped(root, widget, widget->rect()), image.devicePixelRatio()),
                         root->palette().color(QPalette::Window));
}

bool drawsColor(const QWidget* root, const QImage& image, const QWidget* widget, const QColor& color, int tolerance) {
    const QRect r = devicePixels(clipped(root, widget, widget->rect()), image.devicePixelRatio());
    return anyPixel(image, r, root->palette().color(QPalette::Window), color, tolerance);
}

bool hasColor(const QImage& image, const QColor& color, int tolerance) {
    return anyPixel(image, image.rect(), Qt::white, color, tolerance);
}

QColor composite(const QColor& top, const QColor& under) { return over(top, under); }

void resizeToWidth(QWidget* widget, int width) {
    int height = widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
    height = std::max(height, widget->minimumSizeHint().height());
    widget->resize(width, height);
}

QList<std::pair<QColor, QColor>> PictureChecks::themePairs() {
    QList<std::pair<QColor, QColor>> pairs;
    for (const ThemeColor* fill : {&ThemeTokens::accent(), &ThemeTokens::warning(), &ThemeTokens::attention()})
        for (const Appearance appearance : {Appearance::light, Appearance::dark})
            pairs.push_back({Qt::white, fill->resolve(appearance)});
    for (const Appearance appearance : {Appearance::light, Appearance::dark})
        for (const ThemeColor* under : {&ThemeTokens::background(), &ThemeTokens::surface()})
            pairs.push_back({ThemeTokens::accent().resolve(appearance), under->resolve(appearance)});
    return pairs;
}

QStringList cutTexts(const QWidget* root) {
    QStringList out;
    for (const QWidget* w : tree(root)) {
        if (!carriesText(w)) continue;
        if (const QString why = whyCut(w); !why.isEmpty()) out << describe(root, w) + QStringLiteral(": ") + why;
        if (const QWidget* p = clippingParent(root, w))
            out << describe(root, w) + QStringLiteral(": runs out of ") + describe(root, p);
    }
    return out;
}

QStringList overlappingRows(const QWidget* root) {
    QStringList out;
    for (const QWidget* parent : tree(root)) {
        if (const auto* view = qobject_cast<const QAbstractItemView*>(parent); view && view->model()) {
            QRect previous;
            for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
                const QModelIndex index = view->model()->index(row, 0, view->rootIndex());
                const QRect r = view->visualRect(index);
                if (r.isEmpty()) continue;
                QStyleOptionViewItem option;
                option.initFrom(view);
                option.rect = r;
                const QSize hint = view->itemDelegate()->sizeHint(option, index);
                const QString name = describe(root, view) + QStringLiteral(" row %1").arg(row);
                if (r.height() < hint.height())
                    out << name + QStringLiteral(" is %1 high, its delegate needs %2").arg(r.height()).arg(hint.height());
                if (previous.intersects(r)) out << name + QStringLiteral(" overlaps the row before it");
                previous = r;
            }
        }
        if (!parent->layout()) continue;
        QList<QWidget*> members;
        layoutWidgets(parent->layout(), members);
        members.removeIf([&](QWidget* w) { return !shown(root, w); });
        for (qsizetype i = 0; i < members.size(); ++i)
            for (qsizetype j = i + 1; j < members.size(); ++j) {
                const QRect both = members[i]->geometry() & members[j]->geometry();
                if (both.width() > 0 && both.height() > 0)
                    out << describe(root, members[i]) + QStringLiteral(" overlaps ") + describe(root, members[j]);
            }
    }
    return out;
}

QStringList unreadableTexts(const QWidget* root, const QImage& image, const PictureChecks& checks) {
    QStringList out;
    const double dpr = image.devicePixelRatio();
    const QColor under = root->palette().color(QPalette::Window);
    for (const QWidget* w : tree(root)) {
        const auto* label = qobject_cast<const QLabel*>(w);
        const auto* button = qobject_cast<const QAbstractButton*>(w);
        // Inactive controls are exempt, as the guidelines have it.
        if (!(label || button) || textOf(w).trimmed().isEmpty() || !w->isEnabled()) continue;
        if (label && !label->pixmap().isNull()) continue;
        // A button's label sits in the middle of its fill, away from the rounded corners
        // where the surroundings show.
        const int inset = w->height() / 4;
        const QRect area =
            clipped(root, w, label ? labelTextRect(label) : w->rect().adjusted(2 * inset, inset, -2 * inset, -inset));
        if (area.isEmpty()) continue;
        const QRect pixels = devicePixels(area, dpr);
        const QColor background = dominantColor(image, pixels, under);
        QColor text;
        if (label && !isRich(label)) {
            const QPalette::ColorGroup group = w->isActiveWindow() ? QPalette::Active : QPalette::Inactive;
            text = over(w->palette().color(group, w->foregroundRole()), background, opacityOf(root, w));
        } else {
            // Drawn by the widget itself (a button's label, a styled run of text): the painted
            // pixel that stands out most from the background is the text's colour.
            double best = 0;
            const QRect r = pixels & image.rect();
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    if (const QColor c = pixelOver(image, x, y, under); contrastRatio(c, background) > best)
                        best = contrastRatio(c, background), text = c;
            if (!text.isValid()) continue;
        }
        const double ratio = contrastRatio(text, background);
        const double needed = isLarge(w->font()) ? checks.largeContrast : checks.bodyContrast;
        const bool designed = std::any_of(checks.designedPairs.cbegin(), checks.designedPairs.cend(), [&](const auto& pair) {
            return near(text, pair.first, 8) && near(background, pair.second, 3);
        });
        if (ratio < needed && !designed)
            out << describe(root, w) + QStringLiteral(": text %1 on %2 has contrast %3, below %4")
                                           .arg(text.name(), background.name())
                                           .arg(ratio, 0, 'f', 2)
                                           .arg(needed);
    }
    return out;
}

QStringList faintSymbols(const QWidget* root, const QImage& image, const PictureChecks& checks) {
    QStringList out;
    for (const QWidget* w : tree(root)) {
        if (!w->isEnabled()) continue;
        QIcon icon;
        QSize side;
        // A dialog's standard buttons carry the style's own icons.
        if (qobject_cast<const QDialogButtonBox*>(w->parentWidget())) continue;
        if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
            icon = button->icon();
            side = button->iconSize();
        } else if (const auto* picker = qobject_cast<const QComboBox*>(w); picker && picker->currentIndex() >= 0) {
            icon = picker->itemIcon(picker->currentIndex());
            side = picker->iconSize();
        }
        if (icon.isNull() || side.isEmpty()) continue;
        const QRect area = clipped(root, w, w->rect());
        if (area.isEmpty()) continue;
        // The icon's own ink: its most frequent colour among the pixels it covers fully.
        const QImage ink = icon.pixmap(side, image.devicePixelRatio()).toImage().convertToFormat(QImage::Format_ARGB32);
        QHash<QRgb, int> counts;
        for (int y = 0; y < ink.height(); ++y)
            for (int x = 0; x < ink.width(); ++x)
                if (const QRgb px = ink.pixel(x, y); qAlpha(px) >= 200) ++counts[qRgb(qRed(px), qGreen(px), qBlue(px))];
        if (counts.isEmpty()) continue;
        const QRgb color = std::max_element(counts.cbegin(), counts.cend()).key();
        const QColor background = paintedFill(root, image, w);
        const double ratio = contrastRatio(QColor::fromRgb(color), background);
        if (ratio < checks.symbolContrast)
            out << describe(root, w) + QStringLiteral(": symbol %1 on %2 has contrast %3, below %4")
                                           .arg(QColor::fromRgb(color).name(), background.name())
                                           .arg(ratio, 0, 'f', 2)
                                           .arg(checks.symbolContrast);
    }
    return out;
}

QStringList pictureFaults(const QWidget* root, const QImage& image, const PictureChecks& checks) {
    return cutTexts(root) + overlappingRows(root) + unreadableTexts(root, image, checks) + faintSymbols(root, image, checks);
}

QImage renderAtTwice(QWidget* widget) {
    QImage img(widget->size() * 2, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(2);
    img.fill(Qt::transparent);
    widget->render(&img);
    return img;
}

QImage renderAtTwiceOn(QWidget* widget, const QColor& background) {
    QImage img(widget->size() * 2, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(2);
    img.fill(background);
    widget->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

namespace {

QList<QRect> geometries(const QWidget* root) {
    QList<QRect> all;
    for (const QWidget* c : root->findChildren<QWidget*>()) all << QRect(c->mapTo(root, QPoint(0, 0)), c->size());
    return all;
}

}  // namespace

void settleLayouts(const QWidget* root) {
    for (QList<QRect> before; before != geometries(root);) {
        before = geometries(root);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

QStringList saveAndCheck(const QWidget* root, const QImage& image, const QString& file, const PictureChecks& checks) {
    QStringList faults;
    if (!QDir().mkpath(QFileInfo(file).path()) || !image.save(file)) faults << QStringLiteral("could not write ") + file;
    return faults + pictureFaults(root, image, checks);
}

QList<QSize> smallestAndDefault(const QWidget* window, QSize defaultSize) {
    const QSize set = window->minimumSize(), hint = window->minimumSizeHint();
    QSize smallest(set.width() > 0 ? set.width() : hint.width(), set.height() > 0 ? set.height() : hint.height());
    smallest = smallest.expandedTo(QSize(1, 1)).boundedTo(defaultSize);
    if (smallest == defaultSize) return {defaultSize};
    return {smallest, defaultSize};
}

}  // namespace mb::test
