// Draws every component under both schemes into PNG files in the build folder
// (ui-renders/) for a person to look at, and checks in each picture the sheet's background
// and that no text is cut, no rows overlap and every text can be read; and the table of
// symbols, each of which must be drawn, in its colour, and unlike the others.
#include "UiTestSupport.h"
#include "support/TestSupport.h"

#include "ui-gallery/ComponentSheet.h"

#include "ui/SymbolIcons.h"

#include "support/RenderChecks.h"

#include <QDir>
#include <QHash>
#include <QPainter>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

QImage renderAt(QWidget* w, qreal dpr) {
    QImage img(w->size() * dpr, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(Qt::transparent);
    w->render(&img);
    return img;
}

}  // namespace

TEST(Render, EveryComponentInBothSchemes) {
    ScopedReduceMotion motion(true);
    const QString dir = mb::test::buildPath(u"/ui-renders");
    ASSERT_TRUE(QDir().mkpath(dir));
    struct Scheme {
        const char* name;
        QPalette palette;
        QColor background;
    };
    const Scheme schemes[] = {{"light", lightPalette(), QColor(0xFFFFFF)}, {"dark", darkPalette(), QColor(0x1E1E1E)}};
    for (const auto& s : schemes) {
        SCOPED_TRACE(s.name);
        ScopedAppPalette scheme(s.palette);
        auto sheet = std::make_unique<ComponentSheet>();
        sheet->resize(560, sheet->sizeHint().height() + 40);
        sheet->show();
        sheet->showHover();
        QCoreApplication::processEvents();
        const QImage img = renderAt(sheet.get(), 2.0);
        EXPECT_TRUE(sameColor(img.pixelColor(2, 2), s.background));
        const QString file = dir + QStringLiteral("/components-%1.png").arg(QLatin1String(s.name));
        const QStringList faults = saveAndCheck(sheet.get(), img, file);
        EXPECT_TRUE(faults.isEmpty()) << file.toStdString() << ":\n" << faults.join(QLatin1Char('\n')).toStdString();
        for (QWidget* child : sheet->findChildren<QWidget*>()) {
            if (!child->isVisible() || child->size().isEmpty()) continue;
            EXPECT_LE(child->mapTo(sheet.get(), QPoint(child->width(), child->height())).x(), sheet->width())
                << child->metaObject()->className() << " runs past the sheet";
        }
    }
}

TEST(Render, EverySymbolOfTheTable) {
    const QString dir = mb::test::buildPath(u"/ui-renders");
    ASSERT_TRUE(QDir().mkpath(dir));
    const auto table = SymbolIcons::table();
    const int columns = 8, cell = 40, side = 16;
    const int rows = int((table.size() + columns - 1) / columns);
    QImage img(QSize(columns * cell, rows * cell) * 2, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(2);
    img.fill(Qt::white);
    QPainter p(&img);
    for (size_t i = 0; i < table.size(); ++i) {
        const QRectF r((int(i) % columns) * cell, (int(i) / columns) * cell, cell, cell);
        SymbolIcons::paint(p, r, QString::fromLatin1(table[i].symbol), side, QColor(0x1A1A1A));
    }
    p.end();
    EXPECT_TRUE(img.save(dir + QStringLiteral("/symbols.png")));
    // Each cell shows its symbol in the colour asked for, and a symbol of its own: two names
    // drawn alike (an icon the theme lacks standing in for another) only where the table
    // gives both the same icon.
    const QColor ink(0x1A1A1A);
    QHash<QByteArray, size_t> drawnBy;
    for (size_t i = 0; i < table.size(); ++i) {
        const char* symbol = table[i].symbol;
        SCOPED_TRACE(symbol);
        const QRect area(QPoint((int(i) % columns) * cell, (int(i) / columns) * cell) * 2, QSize(cell, cell) * 2);
        ASSERT_TRUE(inkColor(img, area, Qt::white).isValid()) << "the cell is empty";
        const QImage pixels = img.copy(area);
        // A theme's two-tone symbol fades a part of itself; its other part has the full colour.
        EXPECT_TRUE(hasColor(pixels, ink, 8));
        const QByteArray key(reinterpret_cast<const char*>(pixels.constBits()), pixels.sizeInBytes());
        if (const auto other = drawnBy.constFind(key); other != drawnBy.cend()) {
            const auto& a = table[*other];
            EXPECT_TRUE(QByteArray(a.themeIcon) == QByteArray(table[i].themeIcon) &&
                        QByteArray(a.ownIcon) == QByteArray(table[i].ownIcon))
                << "drawn like " << a.symbol;
        } else {
            drawnBy.insert(key, i);
        }
    }
}

TEST(Render, DarkPaneInsideALightApplication) {
    ScopedReduceMotion motion(true);
    ScopedAppPalette light(lightPalette());
    ComponentSheet sheet;
    sheet.setPalette(darkPalette());
    sheet.resize(560, sheet.sizeHint().height() + 40);
    sheet.show();
    QCoreApplication::processEvents();
    const QImage img = renderAt(&sheet, 1.0);
    EXPECT_TRUE(sameColor(img.pixelColor(2, 2), QColor(0x1E1E1E)));
    const QStringList faults =
        saveAndCheck(&sheet, img, mb::test::buildPath(u"/ui-renders/components-dark-pane.png"));
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}
