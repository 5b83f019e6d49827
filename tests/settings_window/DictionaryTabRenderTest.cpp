// Draws every state of the dictionary tab under both schemes into PNG files in the build
// folder (ui-renders/dictionary-*.png) for a person to look at, and checks in each picture
// that the tab drew its own background, no text is cut, no rows overlap and every text can
// be read.
#include "platform/xsupport/X11TestSupport.h"

#include "settings_window/DictionaryTab.h"

#include "support/RenderChecks.h"
#include "support/TestSupport.h"
#include "ui/UiTestSupport.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

QImage renderAt(QWidget* w) { return renderAtTwice(w); }

}  // namespace

TEST(DictionaryTabRender, EveryStateInBothSchemes) {
    MB_REQUIRE_X11();
    ScopedReduceMotion motion(true);
    const QString out = mb::test::buildPath(u"/ui-renders");
    ASSERT_TRUE(QDir().mkpath(out));
    const QDateTime now(QDate(2026, 1, 14), QTime(10, 22, 33), QTimeZone::utc());
    struct Scheme {
        const char* name;
        QPalette palette;
        QColor background;
    };
    const Scheme schemes[] = {{"light", lightPalette(), QColor(0xFFFFFF)}, {"dark", darkPalette(), QColor(0x1E1E1E)}};
    for (const Scheme& s : schemes) {
        SCOPED_TRACE(s.name);
        ScopedAppPalette scheme(s.palette);
        QTemporaryDir dir;
        QDateTime clock = now;
        CustomDictionary dictionary(dir.filePath(QStringLiteral("custom-dictionary.json")), [&] { return clock; });
        DictionaryTab tab(dictionary);
        tab.now = [&] { return clock; };
        tab.resize(600, 360);
        tab.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&tab));
        // The tab at the smallest size its layout allows and at its usual one; a dialog as it opens.
        const auto save = [&](const char* state, QWidget* w, const std::function<void(const QImage&)>& shows = {}) {
            const QList<QSize> sizes = w == &tab ? smallestAndDefault(&tab, QSize(600, 360)) : QList<QSize>{w->size()};
            for (const QSize size : sizes) {
                w->resize(size);
                settle(60);
                const QImage img = renderAt(w);
                if (w == &tab && size == sizes.back()) {
                    EXPECT_TRUE(sameColor(img.pixelColor(img.width() / 2, img.height() - 6), s.background)) << state;
                }
                const QString file = out + QStringLiteral("/dictionary-%1-%2-%3x%4.png")
                                               .arg(QLatin1String(state), QLatin1String(s.name))
                                               .arg(size.width())
                                               .arg(size.height());
                const QStringList faults = saveAndCheck(w, img, file);
                EXPECT_TRUE(faults.isEmpty()) << file.toStdString() << ":\n" << faults.join(QLatin1Char('\n')).toStdString();
                if (shows) shows(img);
            }
        };
        save("empty", &tab);
        const char* terms[][2] = {{"github", "GitHub"},
                                  {"a very long original phrase that the recogniser heard in a meeting",
                                   "An even longer replacement text that will not fit beside it on one line"},
                                  {"murmur bridge", "Murmurbridge"},
                                  {"kubernetes", "Kubernetes"}};
        qint64 age = 400 * 86400;
        for (const auto& t : terms) {
            clock = now.addSecs(-age);
            age /= 20;
            dictionary.add(QString::fromUtf8(t[0]), QString::fromUtf8(t[1]));
        }
        clock = now;
        tab.hide();
        tab.show();  // the ages are worked out again when the tab comes back
        save("list", &tab);

        auto* search = tab.findChild<QLineEdit*>(QStringLiteral("searchField"));
        search->setText(QStringLiteral("zzz"));
        save("no-results", &tab);
        search->setText(QStringLiteral("bridge"));
        save("search", &tab);
        search->clear();

        settle(60);
        QList<DictionaryEntryRow*> rows;
        for (auto* r : tab.findChildren<DictionaryEntryRow*>())
            if (r->isVisible()) rows.append(r);
        std::sort(rows.begin(), rows.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
        ASSERT_FALSE(rows.isEmpty());
        QTest::mouseMove(rows.front(), QPoint(40, rows.front()->height() / 2));
        ASSERT_TRUE(waitUntil([&] { return rows.front()->isHovered(); }));
        save("hover", &tab);
        QTest::mouseMove(&tab, QPoint(5, 5));

        tab.findChild<QAbstractButton*>(QStringLiteral("addTerm"))->click();
        save("add-form-empty", &tab, [&](const QImage& img) {
            auto* form = tab.findChild<QWidget*>(QStringLiteral("addForm"));
            ASSERT_TRUE(form);
            const QColor tint = composite(ThemeTokens::accent().withOpacity(0.06).in(&tab), s.background);
            EXPECT_TRUE(sameColor(paintedFill(&tab, img, form), tint)) << paintedFill(&tab, img, form).name().toStdString();
        });
        tab.findChild<QLineEdit*>(QStringLiteral("newOriginal"))->setText(QStringLiteral("postgres"));
        tab.findChild<QLineEdit*>(QStringLiteral("newReplacement"))->setText(QStringLiteral("PostgreSQL"));
        save("add-form-filled", &tab);
        tab.findChild<QAbstractButton*>(QStringLiteral("addTerm"))->click();

        tab.startEditing(dictionary.entries().at(1));
        save("editor", &tab);
        tab.findChild<QAbstractButton*>(QStringLiteral("cancelEdit"))->click();

        tab.requestClearAll();
        ASSERT_TRUE(waitUntil([&] { return tab.clearConfirmation() && tab.clearConfirmation()->isVisible(); }));
        save("clear-confirmation", tab.clearConfirmation());
        tab.clearConfirmation()->reject();

        const QString bad = dir.filePath(QStringLiteral("bad.json"));
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not json");
        f.close();
        tab.chooseImportPath = [&](QWidget*) { return bad; };
        tab.importJSON();
        ASSERT_TRUE(waitUntil([&] { return tab.importAlert() && tab.importAlert()->isVisible(); }));
        save("import-failed", tab.importAlert());
        tab.importAlert()->accept();

        tab.chooseExportPath = [&](QWidget*) { return bad + QStringLiteral("/dictionary.json"); };
        tab.exportJSON();
        ASSERT_TRUE(waitUntil([&] { return tab.exportAlert() && tab.exportAlert()->isVisible(); }));
        save("export-failed", tab.exportAlert());
        tab.exportAlert()->accept();
        settle(50);
    }
}
