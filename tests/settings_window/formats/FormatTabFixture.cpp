/*
 * Runs a FormatManagerTab under real pointer and keyboard input and gives a test two views of the
 * outcome: the library's list in memory and formats.json on disk. The constructor prepares
 * settings, library and window, while the tab is created by openTab because it needs the library.
 * Input helpers send an xdotool command and then settle, so the next check sees its effect. The
 * tab runs on the manual clock, which advance moves before waiting for the library's writes.
 */
#include "FormatTabFixture.h"

#include "PrivateDisplay.h"

#include <QApplication>
#include <QFile>
#include <QTimeZone>
#include <QMenu>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace mb::test {

FormatTabFixture::FormatTabFixture() {
    settings = std::make_unique<AppSettings>(defaults);
    settings->setInputLanguage(QStringLiteral("en"));
    // Needs settings in place, since the library is built on a reference to them.
    relaunchLibrary();
    window.setFixedSize(560, 620);
    window.move(0, 0);
    window.setPalette(QPalette(QColor(0xFFFFFF)));
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
}

FormatTabFixture::~FormatTabFixture() {
    // Deleting the tab detaches it from the window, so the window's own destructor does not delete
    // it again. With no tab opened this deletes null, which does nothing.
    delete tab;
    tab = nullptr;
}

QString FormatTabFixture::formatsFile() const { return folder.filePath(QStringLiteral("formats.json")); }

void FormatTabFixture::relaunchLibrary() {
    FormatLibrary::Environment env;
    env.now = [] { return QDateTime(QDate(2026, 12, 16), QTime(8, 0), Qt::UTC); };
    // The counter is shared with the tab and survives a relaunch, so numbers never repeat: a first
    // COPY-1 may be followed by USER-2.
    env.newID = [this] { return QStringLiteral("COPY-%1").arg(++newIDs); };
    library = std::make_unique<FormatLibrary>(*settings, folder.path(), env);
}

void FormatTabFixture::openTab(FormatManagerTab::RouterProvider router) {
    tab = new FormatManagerTab(*library, std::move(router), *settings);
    tab->clock = clock.clock();
    // One hour after the library's fixed time, so a timestamp shows which of the two set it.
    tab->now = [] { return QDateTime(QDate(2026, 12, 16), QTime(9, 0), Qt::UTC); };
    tab->newID = [this] { return QStringLiteral("USER-%1").arg(++newIDs); };
    // The layout makes the window the tab's parent.
    window.layout()->addWidget(tab);
    window.show();
    waitFor([&] { return window.isVisible() && tab->isVisible(); });
    settleFor(150);
}

// Only hides the window; the tab object and its pointer remain.
void FormatTabFixture::closeTab() {
    window.hide();
    settleFor(50);
}

std::optional<OutputFormat> FormatTabFixture::stored(const QString& id) const {
    library->waitForWrites();  // the file is written on the library's own thread
    QFile file(formatsFile());
    // Stays empty when the file cannot be opened, so built-ins are then returned unchanged and
    // other ids give nullopt.
    FormatLibrary::FileContent content;
    if (file.open(QIODevice::ReadOnly)) {
        QString error;
        const std::optional<FormatLibrary::FileContent> decoded = FormatLibrary::decodeFile(file.readAll(), error);
        if (!decoded) {
            ADD_FAILURE() << "formats.json does not decode: " << error.toStdString();
            return std::nullopt;
        }
        content = *decoded;
    }
    for (const OutputFormat& f : content.userFormats)
        if (f.id == id) return f;
    for (OutputFormat f : OutputFormat::builtIns()) {
        if (f.id != id) continue;
        // An id without an entry yields a default Override. With only a name set, the name comes
        // from the file and the prompt from the built-in.
        const FormatLibrary::Override o = content.overrides.value(id);
        if (o.name) f.name = *o.name;
        if (o.symbolName) f.symbolName = *o.symbolName;
        if (o.prompt) f.prompt = *o.prompt;
        if (o.outputLanguageOverride) f.outputLanguageOverride = *o.outputLanguageOverride;
        return f;
    }
    return std::nullopt;
}

std::optional<OutputFormat> FormatTabFixture::inLibrary(const QString& id) const {
    for (const OutputFormat& f : library->formats())
        if (f.id == id) return f;
    return std::nullopt;
}

void FormatTabFixture::advance(std::chrono::milliseconds by) {
    clock.advance(by);
    // What the woken saves wrote lands first, then its outcome reaches the tab.
    library->waitForWrites();
    settleFor(20);
}

namespace {

QStringList moveTo(QWidget* widget, QPoint local) {
    const QPoint p = widget->mapToGlobal(local);
    return {"mousemove", "--sync", QString::number(p.x()), QString::number(p.y())};
}

}  // namespace

void FormatTabFixture::click(QWidget* widget, const QString& modifier) {
    ASSERT_TRUE(widget && widget->isVisible());
    QStringList args;
    // Press, click and release go in one xdotool run, so the modifier is held exactly around the
    // click.
    if (!modifier.isEmpty()) args << "keydown" << modifier;
    args << moveTo(widget, widget->rect().center()) << "click" << "1";
    if (!modifier.isEmpty()) args << "keyup" << modifier;
    ASSERT_TRUE(xdotool(args));
    settleFor(120);
}

void FormatTabFixture::rightClick(QWidget* widget) {
    ASSERT_TRUE(widget && widget->isVisible());
    ASSERT_TRUE(xdotool(moveTo(widget, widget->rect().center()) << "click" << "3"));
    ASSERT_TRUE(waitFor([&] { return QApplication::activePopupWidget() != nullptr; }));
    settleFor(80);
}

void FormatTabFixture::clickMenuItem(QMenu* menu, const QString& text) {
    ASSERT_TRUE(waitFor([&] { return menu->isVisible(); }));
    settleFor(80);
    for (QAction* a : menu->actions()) {
        // The text must match exactly, including any mnemonic ampersand.
        if (a->text() != text) continue;
        const QRect r = menu->actionGeometry(a);
        ASSERT_TRUE(xdotool(moveTo(menu, r.center()) << "click" << "1"));
        ASSERT_TRUE(waitFor([&] { return !menu->isVisible(); }));
        settleFor(80);
        return;
    }
    FAIL() << "no menu item " << text.toStdString();
}

// Takes no widget: the keystrokes go to whatever has the keyboard focus, so click the field first.
void FormatTabFixture::type(const QString& text) {
    ASSERT_TRUE(xdotool({"type", "--delay", "10", text}));
    settleFor(80);
}

void FormatTabFixture::key(const QString& keys) {
    ASSERT_TRUE(xdotool({"key", "--delay", "10", keys}));
    settleFor(80);
}

}  // namespace mb::test
