#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

#include <chrono>

class QWidget;

namespace mb {

// The two appearances a view is drawn in.
enum class Appearance { light, dark };

// A colour with a light and a dark value. Which one draws is decided each time it is
// drawn, from the appearance of the view it is drawn in, so a change of the desktop's
// scheme recolours every view without rebuilding anything.
class ThemeColor {
public:
    ThemeColor() = default;  // fully transparent in both appearances
    ThemeColor(QColor light, QColor dark) : light_(light), dark_(dark) {}
    // The same colour in both appearances (plain white, fully transparent).
    static ThemeColor fixed(QColor c) { return ThemeColor(c, c); }
    static ThemeColor white() { return fixed(Qt::white); }
    static ThemeColor clear() { return fixed(QColor(0, 0, 0, 0)); }

    const QColor& light() const { return light_; }
    const QColor& dark() const { return dark_; }
    QColor resolve(Appearance appearance) const;
    // Resolved in the appearance the widget is drawn in.
    QColor in(const QWidget* widget) const;
    // Both values with their opacity multiplied by the factor.
    ThemeColor withOpacity(qreal opacity) const;

    bool operator==(const ThemeColor&) const = default;

private:
    QColor light_{0, 0, 0, 0};
    QColor dark_{0, 0, 0, 0};
};

// The shared colours and fonts of every view. Each token is built once, on first use
// (thread-safe), and never changes.
class ThemeTokens {
public:
    // Two 0xRRGGBB values, opaque.
    static ThemeColor dynamicColor(quint32 light, quint32 dark);
    // The desktop's font at a size in points (one point is one logical pixel, as on
    // every other measure of the views) and a weight.
    static QFont systemFont(qreal size, QFont::Weight weight);

    // The light value unless the appearance is dark.
    static QColor resolve(Appearance appearance, const QColor& light, const QColor& dark);

    // A palette is dark when its text is lighter than its window; high-contrast
    // palettes follow their base scheme that way.
    static Appearance appearanceOf(const QPalette& palette);
    // The appearance a widget is drawn in: the desktop's scheme, unless the widget
    // (or a parent) was given a palette of another window colour.
    static Appearance appearanceOf(const QWidget* widget);
    // The desktop's scheme: the platform's colour-scheme hint where Qt has one,
    // otherwise the application palette.
    static Appearance systemAppearance();

    static const ThemeColor& background();
    static const ThemeColor& surface();
    static const ThemeColor& surfaceStrong();
    static const ThemeColor& hoverFill();
    static const ThemeColor& textPrimary();
    static const ThemeColor& textSecondary();
    static const ThemeColor& textMuted();
    static const ThemeColor& accent();
    static const ThemeColor& success();
    static const ThemeColor& warning();
    static const ThemeColor& error();
    static const ThemeColor& pending();
    static const ThemeColor& attention();
    static const ThemeColor& callToAction();
    static const ThemeColor& positive();
    static const ThemeColor& caution();
    static const ThemeColor& errorText();
    static const ThemeColor& emphasis();
    static const ThemeColor& border();
    static const ThemeColor& divider();
    static const ThemeColor& errorBackground();
    static const ThemeColor& warningBackground();

    static const QFont& fontCaption();
    static const QFont& fontSmall();
    static const QFont& fontBody();
    static const QFont& fontBodyLarge();
    static const QFont& fontHeadline();
    static const QFont& fontTitle();
    static const QFont& fontLargeTitle();
    static const QFont& fontHero();
};

// Read by the Talk streaming loop and the session side (back-pressure pause per wait),
// measured on a monotonic clock.
inline constexpr std::chrono::milliseconds shortPollInterval{500};
// Read by the session result window while a summary runs.
inline constexpr std::chrono::milliseconds summaryPollInterval{500};

}  // namespace mb
