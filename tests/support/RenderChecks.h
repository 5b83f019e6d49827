#pragma once

#include <QColor>
#include <QList>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <utility>

class QWidget;

namespace mb::test {

// The contrast ratio of two colours as accessibility guidelines measure it: 1 (the same
// luminance) to 21 (black on white). Alpha is ignored.
double contrastRatio(const QColor& a, const QColor& b);

// The colour most pixels of the rectangle (in the image's own pixels) have; pixels that are
// not opaque are taken over `under`.
QColor dominantColor(const QImage& image, const QRect& pixels, const QColor& under = Qt::white);

// The colour most of the widget's visible rectangle is painted in, in `image` (drawn of
// `root`, as below): the fill of a badge, a button or a row, the colour of a dot.
QColor paintedFill(const QWidget* root, const QImage& image, const QWidget* widget);

// Whether some pixel of the widget's visible rectangle has the colour (each channel within
// `tolerance`): a symbol or a text drawn in it.
bool drawsColor(const QWidget* root, const QImage& image, const QWidget* widget, const QColor& color, int tolerance = 3);

// Whether some pixel of the image has the colour, as above (transparent pixels count as white).
bool hasColor(const QImage& image, const QColor& color, int tolerance = 3);

// The colour most pixels of the rectangle (in the image's own pixels) that differ from
// `background` have: the ink of a symbol drawn there, or an invalid colour where nothing is.
QColor inkColor(const QImage& image, const QRect& pixels, const QColor& background);

// A colour that may be translucent, as it shows laid over an opaque one.
QColor composite(const QColor& top, const QColor& under);

// The widget resized to `width` and the height its layout asks for at that width.
void resizeToWidth(QWidget* widget, int width);

// What a person looking at the picture would call wrong, read from the widget tree that drew
// it. Each finding is one line naming the widget, its text and its rectangle.
//   - a text that does not fit: a label's text (wrapped to its width when it wraps) larger
//     than its contents rectangle, a button narrower than its text, a text widget squeezed
//     below its minimum size, or one that runs out of a parent that clips it;
//   - rows that overlap: two visible widgets of one layout whose rectangles intersect, or two
//     rows of a list that do, or a list row lower than its delegate asks for;
//   - a text that cannot be read: below `bodyContrast` (`largeContrast` at 18 points or more,
//     14 bold) between its colour and the background painted behind it in the image, unless
//     the pair is one the theme itself sets (`designedPairs`).
//   - a symbol that cannot be made out: a button's or a picker's icon whose colour stands
//     out from the background painted behind it by less than `symbolContrast`.
// `image` is `root` drawn from its top-left corner at the image's device pixel ratio.
struct PictureChecks {
    double bodyContrast = 4.5;
    double largeContrast = 3.0;
    double symbolContrast = 3.0;
    // Text on fill as the theme draws its filled buttons: white on the accent (4.4 light,
    // 3.7 dark), on the warning colour (4.3 light, 2.1 dark) and on the attention colour
    // (2.6 dark); and its link-style texts, the accent on the background (4.4 light) and
    // on a card's surface (4.0 light, 3.9 dark).
    QList<std::pair<QColor, QColor>> designedPairs = themePairs();
    static QList<std::pair<QColor, QColor>> themePairs();
};
QStringList cutTexts(const QWidget* root);
QStringList overlappingRows(const QWidget* root);
QStringList unreadableTexts(const QWidget* root, const QImage& image, const PictureChecks& checks = {});
QStringList faintSymbols(const QWidget* root, const QImage& image, const PictureChecks& checks = {});
QStringList pictureFaults(const QWidget* root, const QImage& image, const PictureChecks& checks = {});

// `widget` drawn at twice its size (its background included), as the render suites save it.
QImage renderAtTwice(QWidget* widget);
// The same on `background`, as the window behind a view paints it, the view's own background left out.
QImage renderAtTwiceOn(QWidget* widget, const QColor& background);
// Runs the layouts asked for under `root`, and those their parents are asked for in turn,
// until a pass moves nothing: a late change reaches an outer layout a few passes of the event
// queue later, which a busy machine does not make within a fixed wait.
void settleLayouts(const QWidget* root);

// Saves the picture for a person to look at (creating its folder) and returns what
// pictureFaults finds in it, with a line of its own when the file could not be written.
QStringList saveAndCheck(const QWidget* root, const QImage& image, const QString& file, const PictureChecks& checks = {});

// The sizes a window is checked at: its smallest (its minimum size, or the minimum its
// layout allows) and the size it opens at, once each when they are the same.
QList<QSize> smallestAndDefault(const QWidget* window, QSize defaultSize);

}  // namespace mb::test
