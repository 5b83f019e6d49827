#include "ui/ThemeTokens.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QStyleHints>
#include <QWidget>

namespace mb {

QColor ThemeColor::resolve(Appearance appearance) const {
    return ThemeTokens::resolve(appearance, light_, dark_);
}

QColor ThemeColor::in(const QWidget* widget) const {
    return resolve(ThemeTokens::appearanceOf(widget));
}

ThemeColor ThemeColor::withOpacity(qreal opacity) const {
    QColor l = light_, d = dark_;
    l.setAlphaF(float(l.alphaF() * opacity));
    d.setAlphaF(float(d.alphaF() * opacity));
    return ThemeColor(l, d);
}

ThemeColor ThemeTokens::dynamicColor(quint32 light, quint32 dark) {
    const auto opaque = [](quint32 rgb) {
        return QColor::fromRgb(int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF));
    };
    return ThemeColor(opaque(light), opaque(dark));
}

QFont ThemeTokens::systemFont(qreal size, QFont::Weight weight) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Pixel sizes, not Qt's typographic points: the views measure everything in
    // logical pixels, and a text size must keep its proportion to them.
    f.setPixelSize(qMax(1, qRound(size)));
    f.setWeight(weight);
    return f;
}

QColor ThemeTokens::resolve(Appearance appearance, const QColor& light, const QColor& dark) {
    return appearance == Appearance::dark ? dark : light;
}

Appearance ThemeTokens::appearanceOf(const QPalette& palette) {
    return palette.color(QPalette::WindowText).lightness() > palette.color(QPalette::Window).lightness()
               ? Appearance::dark
               : Appearance::light;
}

Appearance ThemeTokens::systemAppearance() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    if (const auto* hints = QGuiApplication::styleHints()) {
        switch (hints->colorScheme()) {
        case Qt::ColorScheme::Dark: return Appearance::dark;
        case Qt::ColorScheme::Light: return Appearance::light;
        default: break;
        }
    }
#endif
    return appearanceOf(QGuiApplication::palette());
}

Appearance ThemeTokens::appearanceOf(const QWidget* widget) {
    if (!widget) return systemAppearance();
    const QPalette& own = widget->palette();
    if (own.color(QPalette::Window) == QGuiApplication::palette().color(QPalette::Window))
        return systemAppearance();
    return appearanceOf(own);
}

#define MB_COLOR_TOKEN(name, light, dark)                                      \
    const ThemeColor& ThemeTokens::name() {                                    \
        static const ThemeColor token = ThemeTokens::dynamicColor(light, dark); \
        return token;                                                          \
    }

MB_COLOR_TOKEN(background, 0xFFFFFF, 0x1E1E1E)
MB_COLOR_TOKEN(surface, 0xF5F5F5, 0x2A2A2A)
MB_COLOR_TOKEN(surfaceStrong, 0xE8E8E8, 0x333333)
MB_COLOR_TOKEN(hoverFill, 0xDDDDDD, 0x3A3A3A)
MB_COLOR_TOKEN(textPrimary, 0x1A1A1A, 0xFFFFFF)
MB_COLOR_TOKEN(textSecondary, 0x666666, 0xACACAC)
MB_COLOR_TOKEN(textMuted, 0x636363, 0xA0A0A0)
MB_COLOR_TOKEN(accent, 0x0A76E8, 0x0A84FF)
MB_COLOR_TOKEN(success, 0x218838, 0x34C759)
MB_COLOR_TOKEN(warning, 0xB06A00, 0xFF9F0A)
MB_COLOR_TOKEN(error, 0xE03127, 0xFF453A)
MB_COLOR_TOKEN(pending, 0x9E7300, 0xE8B100)
MB_COLOR_TOKEN(attention, 0xC94A28, 0xFF7957)
MB_COLOR_TOKEN(callToAction, 0xA33B1F, 0xFF9B78)
MB_COLOR_TOKEN(positive, 0x1B7431, 0x30D158)
MB_COLOR_TOKEN(caution, 0x8A5500, 0xFFB340)
MB_COLOR_TOKEN(errorText, 0xB3261E, 0xFF8A80)
MB_COLOR_TOKEN(emphasis, 0xA33B1F, 0xFF9B78)
MB_COLOR_TOKEN(border, 0xD5D5D5, 0x3D3D3D)
MB_COLOR_TOKEN(divider, 0xE0E0E0, 0x2D2D2D)
MB_COLOR_TOKEN(errorBackground, 0xFDE8E8, 0x3A1A1A)
MB_COLOR_TOKEN(warningBackground, 0xFFF8E1, 0x2A2A1A)

#undef MB_COLOR_TOKEN

#define MB_FONT_TOKEN(name, size, weight)                                  \
    const QFont& ThemeTokens::name() {                                     \
        static const QFont token = ThemeTokens::systemFont(size, weight);  \
        return token;                                                      \
    }

MB_FONT_TOKEN(fontCaption, 10, QFont::Normal)
MB_FONT_TOKEN(fontSmall, 11, QFont::Normal)
MB_FONT_TOKEN(fontBody, 12, QFont::Normal)
MB_FONT_TOKEN(fontBodyLarge, 13, QFont::Normal)
MB_FONT_TOKEN(fontHeadline, 14, QFont::DemiBold)
MB_FONT_TOKEN(fontTitle, 16, QFont::DemiBold)
MB_FONT_TOKEN(fontLargeTitle, 20, QFont::Bold)
MB_FONT_TOKEN(fontHero, 28, QFont::Bold)

#undef MB_FONT_TOKEN

}  // namespace mb
