/*
 * Paints the tray icon from SVG resources at several sizes. For each size, render picks one
 * colour, draws the state's symbol, then the cloud badge and last the update dot, so later parts
 * cover earlier ones. drawSymbol recolours each symbol on a layer of its own before putting it on
 * the image.
 */
#include "menubar/MenuBarIcon.h"

#include "ui/ThemeTokens.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSvgRenderer>

// Q_INIT_RESOURCE cannot be used inside a namespace, hence a function at global scope.
static void initMenuBarIcons() { Q_INIT_RESOURCE(menubar_icons); }

namespace mb {

namespace {

// A symbol as a shape and, for the filled ones, the glyph cut out of it.
struct SymbolArt {
    const char* symbol;
    const char* shape;
    const char* cutout;
};

// Keys must match the symbol names set by MenuBarAppearance::of, plus the badge's cloud; a null
// cutout means a shape without a glyph.
constexpr SymbolArt kArt[] = {
    {"arrow.down.circle", "arrow-down-circle.svg", nullptr},
    {"exclamationmark.triangle.fill", "exclamationmark-triangle-fill.svg", "exclamationmark-glyph.svg"},
    {"mic.circle", "mic-circle.svg", nullptr},
    {"mic.circle.fill", "mic-circle-fill.svg", "mic-glyph.svg"},
    {"hourglass", "hourglass.svg", nullptr},
    {"cloud.fill", "cloud-fill.svg", nullptr},
};

const QColor systemRed(0xFF, 0x3B, 0x30);
const QColor systemOrange(0xFF, 0x95, 0x00);

QString resource(const char* file) { return QStringLiteral(":/mb/menubar/icons/") + QLatin1String(file); }

// The symbol in one colour inside `rect` of the painter's image.
void drawSymbol(QPainter& p, const QString& symbol, const QRectF& rect, const QColor& color) {
    // Registers the resources once, before the first SVG is opened.
    static const bool loaded = (initMenuBarIcons(), true);
    (void)loaded;
    const SymbolArt* art = nullptr;
    for (const auto& a : kArt)
        if (symbol == QLatin1String(a.symbol)) art = &a;
    // A name missing from the table draws nothing.
    if (!art) return;
    // The composition modes below rewrite existing pixels, so they work on a separate layer and
    // spare what the image already holds.
    QImage layer(p.device()->width(), p.device()->height(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter lp(&layer);
        lp.setRenderHint(QPainter::Antialiasing);
        QSvgRenderer(resource(art->shape)).render(&lp, rect);
        if (art->cutout) {
            // Erases the glyph from the shape, leaving a transparent hole through which the tray
            // shows.
            lp.setCompositionMode(QPainter::CompositionMode_DestinationOut);
            QSvgRenderer(resource(art->cutout)).render(&lp, rect);
        }
        // Keeps each pixel's opacity and replaces its colour, so the colours inside the SVG files
        // do not matter.
        lp.setCompositionMode(QPainter::CompositionMode_SourceIn);
        lp.fillRect(layer.rect(), color);
    }
    p.drawImage(0, 0, layer);
}

}  // namespace

QColor MenuBarIcon::templateColor() { return QGuiApplication::palette().color(QPalette::WindowText); }

QColor MenuBarIcon::tintColor(const MenuBarAppearance& a) {
    switch (a.tint) {
    case MenuBarAppearance::Tint::warning: return ThemeTokens::warning().resolve(ThemeTokens::systemAppearance());
    case MenuBarAppearance::Tint::recordingRed: return systemRed;
    case MenuBarAppearance::Tint::none: break;
    }
    return templateColor();
}

QImage MenuBarIcon::render(const MenuBarAppearance& a, int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = side;
    const QColor color = tintColor(a);
    if (a.cloudBadge) {
        // A smaller symbol at the lower left leaves the upper-right quarter to the badge.
        drawSymbol(p, a.symbol, QRectF(0, s * 0.25, s * 0.75, s * 0.75), color);
        // At a side of 16 the symbol fills 12 × 12 from (0, 4) and the badge 8 × 8 from (8, 0);
        // they share a 4 × 4 corner, where the badge lies on top.
        drawSymbol(p, QStringLiteral("cloud.fill"), QRectF(s * 0.5, 0, s * 0.5, s * 0.5), color);
    } else {
        drawSymbol(p, a.symbol, QRectF(0, 0, s, s), color);
    }
    if (a.updateDot) {
        const qreal d = s * 5.0 / 14.0;
        p.setPen(Qt::NoPen);
        p.setBrush(systemOrange);
        p.drawEllipse(QRectF(s - d, 0, d, d));
    }
    return image;
}

QIcon MenuBarIcon::icon(const MenuBarAppearance& a) {
    QIcon icon;
    // Each size is rendered from the SVGs rather than scaled from another one, which keeps the
    // edges sharp.
    for (int side : {16, 22, 24, 32, 48, 64}) icon.addPixmap(QPixmap::fromImage(render(a, side)));
    return icon;
}

}  // namespace mb
