// Measures the delivery share of a dictation's latency in a Wayland session, beside
// bench_injector's X11 figure: a headless sway of its own, a focused field of another
// program on Qt's Wayland platform, the Talk key's release arriving as a command-line key
// (sway's `bindsym --release` runs `murmurbridge --key talk up`; the process start that costs
// is the desktop's and left out), the text injector pasting through our data-control
// clipboard and the virtual keyboard, and the clock stopping when the field reports the text.
// Prints the median over repeated runs.
//
//   bench_wayland_injector [runs]        (needs sway and wl-clipboard)
#include "support/BenchFigures.h"
#include "dictation/TextInjector.h"
#include "platform/desktop/DesktopLayer.h"
#include "platform/keys/CommandLineKeyTap.h"
#include "platform/keys/CommandLineKeys.h"
#include "platform/keys/WaylandTyping.h"
#include "platform/waylandsupport/HeadlessCompositor.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace mb;
using namespace mb::test;

namespace {

struct Figures {
    std::vector<double> ms;
    void print(const char* what) const { bench::printMilliseconds(what, ms); }
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    QString whyNot;
    auto sway = HeadlessCompositor::start(HeadlessCompositor::Kind::sway, &whyNot);
    if (!sway) {
        std::fprintf(stderr, "bench_wayland_injector: %s\n", qPrintable(whyNot));
        return 2;
    }
    qputenv("WAYLAND_DISPLAY", sway->socketPath().toLocal8Bit());
    qputenv(DesktopLayers::forceVariable, "wayland");

    QProcess field;
    QStringList lines;
    field.setProcessEnvironment(sway->clientEnvironment());
    QObject::connect(&field, &QProcess::readyReadStandardOutput, &field, [&] {
        while (field.canReadLine()) lines << QString::fromUtf8(field.readLine()).trimmed();
    });
    field.start(QStringLiteral(MB_BINARY_DIR "/bin/mb-wayland-test-client"),
                {QStringLiteral("field"), QStringLiteral("org.murmurbridge.BenchField"), QStringLiteral("--clear")});
    if (!waitFor([&] { return lines.contains(QStringLiteral("ready")); }, 15000)) {
        std::fprintf(stderr, "the field window never came up\n");
        return 1;
    }
    WaylandTyping::prepare();
    if (WaylandTyping::backend() != WaylandTyping::Backend::virtualKeyboard) {
        std::fprintf(stderr, "no virtual keyboard on this sway\n");
        return 1;
    }
    if (!waitFor([&] { return lines.contains(QStringLiteral("active")); }, 5000)) {
        std::fprintf(stderr, "the field never got the keyboard\n");
        return 1;
    }
    waitFor([] { return false; }, 500);  // its wl_keyboard follows the activation
    TextInjector::environment().isTestHost = [] { return false; };

    const QString text = QStringLiteral("The quick brown fox jumps over the lazy dog, dictated.");
    const QString arrived = QStringLiteral("text:") + text;
    QElapsedTimer clock;
    qint64 keyUpAt = 0;
    CommandLineKeyTap tap(CommandLineKeys::shared(), KeyCodes::rightOption, KeyCodes::f7, [&](const KeyEvent& e) {
        if (e.type != KeyEventType::keyUp) return;
        keyUpAt = clock.nsecsElapsed();
        TextInjector::inject(text, false);
    });
    tap.setEnabled(true);

    Figures keyToHandler, injectToField, releaseToField;
    for (int i = 0; i < runs; ++i) {
        lines.clear();
        CommandLineKeys::shared().deliver(CommandLineKeys::talkId, true);
        clock.start();
        CommandLineKeys::shared().deliver(CommandLineKeys::talkId, false);
        if (!waitFor([&] { return lines.contains(arrived); }, 5000)) {
            std::fprintf(stderr, "run %d: the text never arrived\n", i + 1);
            return 1;
        }
        const qint64 arrivedAt = clock.nsecsElapsed();
        keyToHandler.ms.push_back(double(keyUpAt) / 1e6);
        injectToField.ms.push_back(double(arrivedAt - keyUpAt) / 1e6);
        releaseToField.ms.push_back(double(arrivedAt) / 1e6);
        // Let the clipboard come back before the next run, as between two dictations.
        waitFor([] { return !TextInjector::sequence().pending; }, 4000);
    }
    keyToHandler.print("key release -> key-up handler");
    injectToField.print("inject -> text in the field");
    releaseToField.print("key release -> text in the field");
    field.kill();
    field.waitForFinished(2000);
    return 0;
}
