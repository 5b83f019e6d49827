// Pictures of the formats tab in both schemes, written beside the build for a person to
// look at: Raw, a translation with its warning, Session Notes with the marker hint and the
// experimental note, a user format, the empty selection with the hint. Each picture is
// checked: no text is cut, no rows overlap and every text can be read.
#include "FormatTabFixture.h"
#include "support/TestSupport.h"
#include "PrivateDisplay.h"

#include "platform/motion/ReduceMotion.h"
#include "session_window/SummaryLanguageExperimentalNote.h"
#include "settings_window/FormatListRow.h"
#include "support/RenderChecks.h"

#include <QApplication>

#include <QDir>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

QPalette schemePalette(bool dark) {
    QPalette p = QApplication::palette();
    p.setColor(QPalette::Window, dark ? QColor(0x1E1E1E) : QColor(0xFFFFFF));
    p.setColor(QPalette::WindowText, dark ? QColor(0xFFFFFF) : QColor(0x1A1A1A));
    p.setColor(QPalette::Base, dark ? QColor(0x1E1E1E) : QColor(0xFFFFFF));
    p.setColor(QPalette::Text, dark ? QColor(0xFFFFFF) : QColor(0x1A1A1A));
    p.setColor(QPalette::Button, dark ? QColor(0x333333) : QColor(0xE8E8E8));
    p.setColor(QPalette::ButtonText, dark ? QColor(0xFFFFFF) : QColor(0x1A1A1A));
    return p;
}

}  // namespace

TEST(FormatManagerTabPictures, EveryKindInBothSchemes) {
    MB_REQUIRE_PRIVATE_DISPLAY();
    ReduceMotion::setQuery([] { return true; });
    const QString out = mb::test::buildPath(u"/formats-tab-pictures");
    ASSERT_TRUE(QDir().mkpath(out));
    for (bool dark : {false, true}) {
        FormatTabFixture f;
        f.window.setPalette(schemePalette(dark));
        f.window.setAutoFillBackground(true);
        OutputFormat mine;
        mine.id = QStringLiteral("MINE");
        mine.name = QStringLiteral("Standup notes");
        mine.symbolName = QStringLiteral("checklist");
        mine.prompt = QStringLiteral("Turn the dictation into three short bullet points.");
        mine.engine = Format::translate;
        mine.outputLanguageOverride = QStringLiteral("fr");
        mine.createdAt = QDateTime::currentDateTimeUtc();
        f.library->addUserFormat(mine);
        f.library->updateFormat(QStringLiteral("meeting"), std::nullopt, std::nullopt, std::nullopt,
                                FormatLibrary::LanguageOverride(std::optional<QString>(QStringLiteral("de"))));
        f.openTab();
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        const auto picture = [&](const QString& id, const QString& name) {
            if (!id.isEmpty()) f.click(f.tab->rowFor(id));
            settleFor(100);
            const QString file = out + QStringLiteral("/%1-%2.png").arg(name, scheme);
            // At twice the size, as the other pictures: at one pixel a point the caption's
            // strokes never reach their colour, and a readable text would read too faint.
            const QStringList faults = saveAndCheck(&f.window, renderAtTwice(&f.window), file);
            EXPECT_TRUE(faults.isEmpty()) << file.toStdString() << ":\n" << faults.join(QLatin1Char('\n')).toStdString();
        };
        picture(QStringLiteral("raw"), QStringLiteral("raw"));
        picture(QStringLiteral("translate"), QStringLiteral("translate-warning"));
        picture(QStringLiteral("meeting"), QStringLiteral("session-notes"));
        EXPECT_TRUE(f.tab->experimentalNote() && f.tab->experimentalNote()->isVisible());
        picture(QStringLiteral("MINE"), QStringLiteral("user-format"));
        f.library->deleteUserFormat(QStringLiteral("MINE"));
        picture(QString(), QStringLiteral("no-selection-hint"));
    }
    ReduceMotion::setQuery({});
}
