// mb-wayland-test-client offer [--primary] <type>=<file>...
//                                                 owns the clipboard (or the primary
//                                                 selection) with these types until another
//                                                 program takes the clipboard (or 30 s pass);
//                                                 it answers at once, unlike wl-copy, which
//                                                 starts a process for every read
// mb-wayland-test-client field <app-id> [--clear]  a focused line edit; prints "text:<text>"
//                                                 at every change (and empties itself after
//                                                 each paste with --clear), "active" when
//                                                 its window has the keyboard
#include "platform/clipboard/WaylandPasteboard.h"
#include "platform/wayland/WaylandConnection.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QTimer>
#include <QWindow>

#include <cstdio>

namespace {

void say(const QByteArray& line) {
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int offer(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    auto connection = mb::WaylandConnection::open();
    if (!connection) return 3;
    auto pasteboard = mb::WaylandPasteboard::create(*connection);
    if (!pasteboard) return 4;
    mb::PasteboardItem item;
    const bool primary = argc > 2 && qstrcmp(argv[2], "--primary") == 0;
    for (int i = primary ? 3 : 2; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        const qsizetype eq = arg.lastIndexOf('=');
        QFile file(QString::fromLocal8Bit(arg.mid(eq + 1)));
        if (eq < 0 || !file.open(QIODevice::ReadOnly)) return 5;
        item.append({QString::fromUtf8(arg.left(eq)), file.readAll()});
    }
    if (primary) pasteboard->replacePrimaryWithItem(item);
    else pasteboard->replaceWithItems({item});
    const qint64 ours = pasteboard->changeCount();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (pasteboard->changeCount() != ours || !connection->isAlive()) app.quit();
    });
    poll.start(20);
    QTimer::singleShot(30000, &app, &QCoreApplication::quit);
    say("ready");
    return app.exec();
}

int field(int argc, char** argv) {
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QString::fromLocal8Bit(argv[2]));
    QLineEdit edit;
    edit.resize(400, 40);
    const bool clear = argc > 3 && qstrcmp(argv[3], "--clear") == 0;
    QObject::connect(&edit, &QLineEdit::textChanged, &edit, [&edit, clear](const QString& text) {
        say("text:" + text.toUtf8());
        if (clear && !text.isEmpty()) QTimer::singleShot(0, &edit, &QLineEdit::clear);
    });
    edit.show();
    edit.activateWindow();
    edit.setFocus();
    QTimer::singleShot(0, &edit, [] { say("ready"); });
    // The window gets the keyboard only once the seat has one (the virtual keyboard).
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, &edit, [](QWindow* w) {
        if (w) say("active");
    });
    QTimer::singleShot(60000, &app, &QCoreApplication::quit);
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && qstrcmp(argv[1], "offer") == 0) return offer(argc, argv);
    if ((argc == 3 || argc == 4) && qstrcmp(argv[1], "field") == 0) return field(argc, argv);
    std::fprintf(stderr, "usage: %s offer <type>=<file>... | field <app-id> [--clear]\n", argv[0]);
    return 2;
}
