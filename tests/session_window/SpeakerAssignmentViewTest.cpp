/*
 * Checks the speaker naming view through a small owner that stands in for its user: it keeps the
 * name mapping, counts saves and transcript requests, and logs editing changes. Tests build the
 * view from cards, find its parts by type and accessible text, act on them with clicks, keys or
 * focus, and then compare what reached the owner. The view calls back into the owner, so each test
 * declares the owner first and it is destroyed last. Two tests instead measure the laid-out text
 * and the painted pixels.
 */
#include "session_window/SpeakerAssignmentView.h"
#include "support/TestSupport.h"

#include "ui/BorderedTextField.h"
#include "ui/FilledButton.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace mb;

namespace {

namespace SE = SpeakerEvidence;

// Covers both kinds of quote: S1 has two with times, S2 one without.
QList<SE::Card> sampleCards() {
    return {
        {QStringLiteral("S1"),
         {{QStringLiteral("Hi"), 0.0}, {QStringLiteral("So let us start with the budget for next year"), 9.4}}},
        {QStringLiteral("S2"), {{QStringLiteral("Thanks for having me here today"), std::nullopt}}},
    };
}

// The owner's side of the binding: the mapping it keeps, and what the view did.
struct Owner {
    // Keyed by speaker id. A speaker without a name has no entry.
    QMap<QString, QString> names;
    int saves = 0;
    int transcripts = 0;
    // Every callback in order, repeats included, so tests can check how often the view reports and
    // not just the final state.
    QList<bool> editing;

    // Reading hands out a copy and writing replaces the whole map, so the view has to pass back
    // entries it does not show as well.
    SpeakerNameBinding binding() {
        return {[this] { return names; }, [this](const QMap<QString, QString>& m) { names = m; }};
    }
    // A link that is switched off is passed as an empty function, not one that does nothing, so
    // the view can tell that it is missing.
    std::unique_ptr<SpeakerAssignmentView> view(QList<SE::Card> cards, bool withTranscript = true,
                                                bool withEditing = true) {
        return std::make_unique<SpeakerAssignmentView>(
            std::move(cards), binding(), [this] { ++saves; },
            withTranscript ? std::function<void()>([this] { ++transcripts; }) : std::function<void()>(),
            withEditing ? std::function<void(bool)>([this](bool on) { editing << on; }) : std::function<void(bool)>());
    }
};

// Finds a field by its label, such as "Rename speaker S1", so a change of that wording makes this
// return null and the tests fail.
BorderedTextField* field(const SpeakerAssignmentView& view, const QString& speaker) {
    for (auto* f : view.findChildren<BorderedTextField*>())
        if (f->label() == QStringLiteral("Rename speaker ") + speaker) return f;
    return nullptr;
}

FilledButton* saveButton(const SpeakerAssignmentView& view) { return view.findChild<FilledButton*>(); }

// Takes the accessible names because the visible text may be shortened. Quotes are the plain
// QLabels; ThemeLabels are left out because they hold the card headers. The order is that of the
// widget tree, which the comparison relies on.
QStringList quoteTexts(const SpeakerAssignmentView& view) {
    QStringList texts;
    for (auto* label : view.findChildren<QLabel*>())
        if (!qobject_cast<ThemeLabel*>(label)) texts << label->accessibleName();
    return texts;
}

// Focus changes and typing need an active window. This waits for it and returns false on a
// timeout, so callers assert the result.
bool activate(QWidget& window) {
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

TEST(SpeakerAssignmentView, NoCardsShowNothingAtAll) {
    Owner owner;
    auto view = owner.view({});
    EXPECT_TRUE(view->findChildren<QWidget*>().isEmpty());
    // An explicit zero size, unlike the invalid size of -1 by -1 that a plain widget without a
    // layout reports.
    EXPECT_EQ(view->sizeHint(), QSize(0, 0));
}

TEST(SpeakerAssignmentView, CardsWithQuotesNameFieldsAndTheSaveButton) {
    Owner owner;
    owner.names = {{QStringLiteral("S2"), QStringLiteral("Bo")}};
    auto view = owner.view(sampleCards());
    QStringList headers;
    // Takes every ThemeLabel in the view, so one used for anything but a header would make this
    // fail.
    for (auto* label : view->findChildren<ThemeLabel*>()) headers << label->text();
    EXPECT_EQ(headers, (QStringList{QStringLiteral("S1"), QStringLiteral("S2")}));
    // 0.0 seconds becomes 0:00 and 9.4 becomes 0:09. The quote without a time has neither the time
    // nor the dash.
    EXPECT_EQ(quoteTexts(*view), (QStringList{QStringLiteral("0:00 — Hi"),
                                             QStringLiteral("0:09 — So let us start with the budget for next year"),
                                             QStringLiteral("Thanks for having me here today")}));
    ASSERT_TRUE(field(*view, QStringLiteral("S1")));
    ASSERT_TRUE(field(*view, QStringLiteral("S2")));
    // A speaker with no entry in the mapping shows an empty field, so the placeholder can appear.
    EXPECT_EQ(field(*view, QStringLiteral("S1"))->text(), QString());
    EXPECT_EQ(field(*view, QStringLiteral("S2"))->text(), QStringLiteral("Bo"));
    EXPECT_EQ(field(*view, QStringLiteral("S1"))->placeholderText(), QStringLiteral("Name"));

    FilledButton* save = saveButton(*view);
    ASSERT_TRUE(save);
    EXPECT_EQ(save->label(), QStringLiteral("Save Names"));
    const AccessibleFacts facts = save->accessibleFacts();
    EXPECT_EQ(facts.name, QStringLiteral("Save speaker names"));
    EXPECT_EQ(facts.description, QStringLiteral("Saves speaker name assignments and updates the transcript display"));
    save->click();
    EXPECT_EQ(owner.saves, 1);

    const QList<QToolButton*> transcript = view->findChildren<QToolButton*>();
    // Asserted, because the lines below index into the list.
    ASSERT_EQ(transcript.size(), 2) << "one per card";
    EXPECT_EQ(transcript[0]->text(), QStringLiteral("Transcript"));
    // The callback takes no argument, so the owner learns that a transcript was asked for but not
    // from which card.
    transcript[1]->click();
    EXPECT_EQ(owner.transcripts, 1);

    Owner plain;
    EXPECT_TRUE(plain.view(sampleCards(), false)->findChildren<QToolButton*>().isEmpty());
}

TEST(SpeakerAssignmentView, TypingEditsTheMappingAsTypedAndReturnSaves) {
    Owner owner;
    // "Ana" has no card here; the entry is there to show that editing the others leaves it alone.
    owner.names = {{QStringLiteral("S2"), QStringLiteral("Bo")}, {QStringLiteral("Ana"), QStringLiteral("kept")}};
    auto view = owner.view(sampleCards());
    ASSERT_TRUE(activate(*view));
    BorderedTextField* s1 = field(*view, QStringLiteral("S1"));
    s1->setFocus();
    QTest::keyClicks(s1, QStringLiteral("  Ana "));
    // The spaces at both ends reach the mapping, and typing alone saves nothing.
    EXPECT_EQ(owner.names.value(QStringLiteral("S1")), QStringLiteral("  Ana ")) << "nothing is trimmed here";
    EXPECT_EQ(owner.saves, 0);
    QTest::keyClick(s1, Qt::Key_Return);
    EXPECT_EQ(owner.saves, 1);

    // Clearing a field removes its entry; the others stay.
    BorderedTextField* s2 = field(*view, QStringLiteral("S2"));
    s2->setFocus();
    // End puts the cursor after the last letter and drops any selection, so each Backspace removes
    // exactly one letter: "Bo", then "B", then nothing.
    QTest::keyClick(s2, Qt::Key_End);
    QTest::keyClick(s2, Qt::Key_Backspace);
    EXPECT_EQ(owner.names.value(QStringLiteral("S2")), QStringLiteral("B"));
    QTest::keyClick(s2, Qt::Key_Backspace);
    // Checks for the key itself, since value would return an empty string for a missing entry and
    // an empty one alike.
    EXPECT_FALSE(owner.names.contains(QStringLiteral("S2")));
    EXPECT_EQ(owner.names,
              (QMap<QString, QString>{{QStringLiteral("S1"), QStringLiteral("  Ana ")},
                                      {QStringLiteral("Ana"), QStringLiteral("kept")}}));
    // The keypad's Enter key saves just as Return does.
    QTest::keyClick(s2, Qt::Key_Enter);
    EXPECT_EQ(owner.saves, 2);
}

TEST(SpeakerAssignmentView, FocusInANameFieldMeansEditing) {
    Owner owner;
    QWidget window;
    auto* outside = new QLineEdit(&window);
    // The window becomes the view's parent while the unique_ptr still owns it. The view is
    // declared later and so is destroyed first, which removes it from the window and avoids a
    // second deletion.
    auto view = owner.view(sampleCards());
    view->setParent(&window);
    // Given focus before the window is shown, so that no name field takes it on activation and
    // reports editing.
    outside->setFocus();
    ASSERT_TRUE(activate(window));
    EXPECT_TRUE(owner.editing.isEmpty()) << "the initial focus is no change";

    field(*view, QStringLiteral("S1"))->setFocus();
    EXPECT_EQ(view->focusedSpeakerID(), QStringLiteral("S1"));
    field(*view, QStringLiteral("S2"))->setFocus();
    EXPECT_EQ(view->focusedSpeakerID(), QStringLiteral("S2"));
    outside->setFocus();
    EXPECT_EQ(view->focusedSpeakerID(), std::nullopt);
    // Entering S1, moving to S2 and leaving give true, true, false: a move between fields reports
    // true again, with no false in between.
    EXPECT_EQ(owner.editing, (QList<bool>{true, true, false}));

    field(*view, QStringLiteral("S1"))->setFocus();
    // Hidden while S1 has focus, so the end of editing has to be reported without another field
    // being chosen.
    view->hide();
    EXPECT_EQ(owner.editing.last(), false) << "a view that disappears is not being edited";

    // Without the editing link focus changes reach nobody.
    Owner quiet;
    auto silent = quiet.view(sampleCards(), true, false);
    silent->setParent(&window);
    // A child added to a window that is already visible stays hidden until shown, and a hidden
    // field can't take focus.
    silent->show();
    field(*silent, QStringLiteral("S1"))->setFocus();
    EXPECT_EQ(silent->focusedSpeakerID(), QStringLiteral("S1"));
    EXPECT_TRUE(quiet.editing.isEmpty());
}

TEST(SpeakerAssignmentView, LongQuotesStopAfterThreeLines) {
    Owner owner;
    // The expected accessible name: the time label, the dash and 120 words, which is 599
    // characters of quote and far more than three lines at the width used below.
    const QString longQuote = QString(SE::timeLabel(0) + QStringLiteral(" — ")) +
                              QStringLiteral("word ").repeated(120).trimmed();
    auto view = owner.view({{QStringLiteral("S1"), {{QStringLiteral("word ").repeated(120).trimmed(), 0.0}}}});
    view->resize(320, 400);
    view->show();
    // Lets the layout and the shortening of the text settle before anything is measured.
    QApplication::processEvents();
    QLabel* quote = nullptr;
    // There is only one quote, so the one label that isn't a ThemeLabel is the right one.
    for (auto* label : view->findChildren<QLabel*>())
        if (!qobject_cast<ThemeLabel*>(label)) quote = label;
    ASSERT_TRUE(quote);
    EXPECT_EQ(quote->accessibleName(), longQuote) << "assistive technology reads the whole quote";
    EXPECT_TRUE(quote->text().endsWith(QStringLiteral("…"))) << quote->text().toStdString();
    const int lineSpacing = QFontMetrics(quote->font()).lineSpacing();
    // With a line spacing of 16 the height must lie between 32 and 50. The 2 extra pixels allow
    // for rounding, and the lower bound catches a quote that collapses to a single line.
    EXPECT_LE(quote->height(), 3 * lineSpacing + 2);
    EXPECT_GE(quote->height(), 2 * lineSpacing);
}

// Rendered offscreen: the cards are rounded plates of the surface colour on the window's
// background, outlined. The picture is kept in the build folder to be looked at.
TEST(SpeakerAssignmentView, RendersRoundedCards) {
    Owner owner;
    owner.names = {{QStringLiteral("S2"), QStringLiteral("Bo")}};
    QWidget window;
    QPalette palette = window.palette();
    // A fixed white background gives the corner and edge checks a known colour to compare with.
    palette.setColor(QPalette::Window, QColor(0xFFFFFF));
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    auto view = owner.view(sampleCards());
    view->setParent(&window);
    view->move(16, 16);
    // The view sits 16 in from the top left, and the window is 32 larger each way, leaving the
    // same margin on all sides: 420 + 32 = 452.
    view->resize(420, view->sizeHint().height());
    window.resize(452, view->height() + 32);
    window.show();
    QApplication::processEvents();
    const QImage image = window.grab().toImage();
    const QString path = mb::test::buildPath(u"/speaker-assignment-view.png");
    EXPECT_TRUE(image.save(path)) << path.toStdString();

    QWidget* plate = nullptr;
    // The plate is recognised by its accessible name, the speaker id.
    for (auto* w : view->findChildren<QWidget*>())
        if (w->accessibleName() == QStringLiteral("S1")) plate = w;
    ASSERT_TRUE(plate);
    const QPoint topLeft = plate->mapTo(&window, QPoint(0, 0));
    const qreal dpr = image.devicePixelRatio();
    // Widget coordinates are scaled to the image's own pixels: at a ratio of 2, the point (22, 22)
    // is read at (44, 44).
    const auto pixel = [&](int x, int y) { return image.pixelColor(QPoint(int(x * dpr), int(y * dpr))); };
    const QColor surface = ThemeTokens::surface().in(plate);
    const QColor border = ThemeTokens::border().in(plate);
    EXPECT_EQ(pixel(topLeft.x(), topLeft.y()), QColor(0xFFFFFF)) << "the corner is rounded off";
    // Six pixels in from both sides is meant to be past the rounding and the outline, where only
    // the fill shows.
    EXPECT_EQ(pixel(topLeft.x() + 6, topLeft.y() + 6).rgb(), surface.rgb()) << "inside: the surface";
    // Halfway along the top, well away from the rounded corners.
    const QColor edge = pixel(topLeft.x() + plate->width() / 2, topLeft.y());
    EXPECT_NE(edge, QColor(0xFFFFFF)) << "the top edge is outlined";
    // The outline may be blended with its surroundings, so it only has to come close: red and
    // green together may differ by less than 60. An edge 20 off in red and 15 off in green gives
    // 35 and passes.
    EXPECT_LT(std::abs(edge.red() - border.red()) + std::abs(edge.green() - border.green()), 60);
}

}  // namespace
