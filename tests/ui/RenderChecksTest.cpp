// The picture checks every render suite runs find each fault they name on a small window
// made to show it, and nothing on the same window without the fault.
#include "support/RenderChecks.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace mb::test;

namespace {

// A window of the given background holding one text (or two stacked ones), built by a case.
struct Window {
    // Must stay declared before column: members are initialised in order of declaration, and the
    // layout is built on this widget. The root owns the layout and the widgets added to it, so the
    // raw pointers need no delete.
    std::unique_ptr<QWidget> root = std::make_unique<QWidget>();
    QVBoxLayout* column = new QVBoxLayout(root.get());

    explicit Window(QColor background) {
        QPalette p = root->palette();
        p.setColor(QPalette::Window, background);
        // The default text must be readable on the background, or each contrast case would report
        // a fault of its own making. 0x1E1E1E has a lightness of 30, below 128, and so gets white.
        p.setColor(QPalette::WindowText, background.lightness() < 128 ? Qt::white : QColor(0x1A1A1A));
        root->setPalette(p);
        root->setAutoFillBackground(true);
    }
    QLabel* label(const QString& text) {
        auto* l = new QLabel(text, root.get());
        column->addWidget(l);
        return l;
    }
};

}  // namespace

namespace mb {

// A widget of the program's kind that draws a text of its own and asks for room for it.
class DrawnCaption : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    // The minimum is what the case below plays against: a width of 40 is under 90 and must be
    // reported, a width of exactly 90 must not.
    QSize minimumSizeHint() const override { return {90, 20}; }
    QSize sizeHint() const override { return minimumSizeHint(); }
};

}  // namespace mb

namespace {

const QString sentence = QStringLiteral("Speech model could not be downloaded: the server did not answer.");

}  // namespace

// Each case is built twice, and its check must stay silent without the fault and report something
// with it. The silent run matters as much as the other, since a check that reports everything
// would pass the faulty one.
TEST(RenderChecks, FindEachFaultAndNothingWithoutIt) {
    struct Case {
        const char* name;
        std::function<void(Window&, bool fault)> build;
        std::function<QStringList(const QWidget*, const QImage&)> check;
    };
    // The first two checks look at the widgets alone and drop the image; the other two also need
    // the drawn pixels. The wrappers give all four one signature for the table.
    const auto cut = [](const QWidget* w, const QImage&) { return cutTexts(w); };
    const auto rows = [](const QWidget* w, const QImage&) { return overlappingRows(w); };
    const auto contrast = [](const QWidget* w, const QImage& img) { return unreadableTexts(w, img); };
    const auto symbols = [](const QWidget* w, const QImage& img) { return faintSymbols(w, img); };
    const Case cases[] = {
        {"one line narrower than its text",
         [](Window& w, bool fault) { w.label(QStringLiteral("Downloading speech model"))->setFixedWidth(fault ? 60 : 240); },
         cut},
        {"wrapped text lower than its lines",
         [](Window& w, bool fault) {
             QLabel* l = w.label(sentence);
             // Wrapping must be on before heightForWidth is asked, so that the height is that of
             // the wrapped lines at 140 pixels.
             l->setWordWrap(true);
             l->setFixedSize(140, fault ? 20 : l->heightForWidth(140));
         },
         cut},
        {"rich text narrower than its text",
         [](Window& w, bool fault) { w.label(QStringLiteral("<b>Murmurbridge</b> is ready"))->setFixedWidth(fault ? 50 : 200); },
         cut},
        {"button narrower than its text",
         [](Window& w, bool fault) {
             auto* b = new QPushButton(QStringLiteral("Download"), w.root.get());
             w.column->addWidget(b);
             b->setFixedWidth(fault ? 30 : 140);
         },
         cut},
        {"a drawn text squeezed below its minimum",
         [](Window& w, bool fault) {
             auto* caption = new mb::DrawnCaption(w.root.get());
             w.column->addWidget(caption);
             caption->setFixedWidth(fault ? 40 : 90);
         },
         cut},
        {"text placed past its parent's edge",
         [](Window& w, bool fault) {
             auto* box = new QWidget(w.root.get());
             box->setFixedSize(200, 30);
             w.column->addWidget(box);
             auto* l = new QLabel(QStringLiteral("Ready"), box);
             // The label is in no layout, so this geometry holds. Its size is the same in both
             // runs and only its place differs: from 180 it ends at 240, past the box's 200, and
             // from 10 it ends at 70.
             l->setGeometry(fault ? 180 : 10, 5, 60, 20);
         },
         cut},
        {"two rows of one layout on top of each other",
         [](Window& w, bool fault) {
             auto* grid = new QGridLayout();
             w.column->addLayout(grid);
             grid->addWidget(new QLabel(QStringLiteral("First row"), w.root.get()), 0, 0);
             // With the fault both labels go into cell (0, 0) and get the same space; QGridLayout
             // permits that.
             grid->addWidget(new QLabel(QStringLiteral("Second row"), w.root.get()), fault ? 0 : 1, 0);
         },
         rows},
        {"dark text on the dark background",
         [](Window& w, bool fault) {
             QLabel* l = w.label(QStringLiteral("Recording in English"));
             QPalette p = l->palette();
             // Against 0x1E1E1E the faulty grey has a contrast of about 1.7 to 1, the other about
             // 7.3 to 1.
             p.setColor(QPalette::WindowText, fault ? QColor(0x444444) : QColor(0xACACAC));
             l->setPalette(p);
         },
         contrast},
        {"a button's label in nearly its fill's colour",
         [](Window& w, bool fault) {
             auto* b = new QPushButton(QStringLiteral("Retry"), w.root.get());
             b->setFlat(true);
             QPalette p = b->palette();
             p.setColor(QPalette::ButtonText, fault ? QColor(0x606060) : QColor(0xEEEEEE));
             b->setPalette(p);
             w.column->addWidget(b);
         },
         contrast},
        {"a button's symbol in nearly the background's colour",
         [](Window& w, bool fault) {
             auto* b = new QToolButton(w.root.get());
             b->setAutoRaise(true);
             b->setIconSize(QSize(16, 16));
             QPixmap ink(16, 16);
             // The symbol is a plain filled square, so its colour comes from the pixmap and not
             // from the palette.
             ink.fill(fault ? QColor(0x2E3436) : QColor(0xACACAC));
             b->setIcon(QIcon(ink));
             w.column->addWidget(b);
         },
         symbols},
    };
    for (const Case& c : cases)
        for (const bool fault : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (fault ? " (with the fault)" : " (without it)"));
            // A new window for each run, so that no widget or palette of an earlier case is left
            // in it.
            Window w(QColor(0x1E1E1E));
            c.build(w, fault);
            w.root->resize(320, w.root->sizeHint().height());
            w.root->show();
            // Lets the pending layout and show events run, so that the check reads final positions
            // and sizes.
            QCoreApplication::processEvents();
            const QStringList found = c.check(w.root.get(), renderAtTwice(w.root.get()));
            EXPECT_EQ(found.isEmpty(), !fault) << found.join(QLatin1Char('\n')).toStdString();
        }
}

TEST(RenderChecks, ContrastOfTheSchemesText) {
    // The ratio is (lighter + 0.05) / (darker + 0.05) on relative luminance, so black and white
    // give 1.05 / 0.05 = 21, the largest possible. The darker colour comes first here and second
    // in the next line: the order must not matter.
    EXPECT_NEAR(contrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(contrastRatio(QColor(0xFFFFFF), QColor(0x1E1E1E)), 16.67, 0.01);
    EXPECT_NEAR(contrastRatio(QColor(0x666666), QColor(0xFFFFFF)), 5.74, 0.01);
}

TEST(RenderChecks, SmallestAndDefaultSize) {
    QWidget fixedMinimum;
    fixedMinimum.setMinimumSize(380, 420);
    // The widget's minimum comes first, then the default size passed in. Where both are equal, as
    // for the fixed 700 by 600 below, the size is listed once.
    EXPECT_EQ(smallestAndDefault(&fixedMinimum, {400, 560}), (QList<QSize>{{380, 420}, {400, 560}}));
    QWidget same;
    same.setFixedSize(700, 600);
    EXPECT_EQ(smallestAndDefault(&same, {700, 600}), QList<QSize>{QSize(700, 600)});
}

#include "RenderChecksTest.moc"
