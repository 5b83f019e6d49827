#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

#include <span>

class QPainter;
class QRectF;

namespace mb {

// The one table from the symbol names the views use ("star.fill") to icons of the
// freedesktop icon theme, or to small icons of our own where the theme has none.
// Main thread only (icons and pixmaps are GUI objects).
class SymbolIcons {
public:
    struct Entry {
        const char* symbol;
        const char* themeIcon;  // freedesktop name, or nullptr
        const char* ownIcon;    // resource path of our own SVG, or nullptr
    };

    static std::span<const Entry> table();

    // The table key to draw for a symbol name read from a store (a format's symbolName):
    // the name when the table has it, else the fallback symbol. The stored text is only
    // ever a key into this table, never a file or theme name.
    static QString drawableSymbol(const QString& storedName);

    // The symbol's icon: the theme's when it has one, else ours; a null icon (and one
    // log line) for a name the table does not know.
    static QIcon icon(const QString& symbol);

    // The symbol as a one-colour pixmap of side × side logical pixels, the way
    // symbols take the colour of the text beside them. Cached.
    static QPixmap tinted(const QString& symbol, int side, const QColor& color, qreal devicePixelRatio);

    // Draws the tinted symbol centred in the rectangle, side × side.
    static void paint(QPainter& painter, const QRectF& rect, const QString& symbol, int side, const QColor& color);
};

}  // namespace mb
