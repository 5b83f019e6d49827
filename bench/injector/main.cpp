// Measures the delivery share of a dictation's latency on a real X display: XTest releases
// the held Talk key (Right Alt), the hot-key manager hears it, the text injector pastes a
// text with Ctrl+V, and the clock stops when the focused field shows it. The speech and
// language-model passes in between are left out. Prints the median over repeated runs.
//
//   bench_injector [runs]        (needs DISPLAY; scripts/run starts a virtual one if needed)
#include "support/BenchEventLoop.h"
#include "support/BenchFigures.h"
#include "dictation/HotkeyManager.h"
#include "dictation/TextInjector.h"
#include "platform/keys/SyntheticKeyboard.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace mb;
using bench::waitUntil;

namespace {

struct Figures {
    std::vector<double> ms;
    void print(const char* what) const { bench::printMilliseconds(what, ms); }
};

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "bench_injector needs an X display (DISPLAY is unset)\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const QString text = QStringLiteral("The quick brown fox jumps over the lazy dog, dictated.");

    QLineEdit field;
    field.resize(600, 40);
    field.show();
    field.activateWindow();
    field.setFocus();
    if (!waitUntil([&] { return field.hasFocus(); })) {
        std::fprintf(stderr, "the field never got the focus\n");
        return 1;
    }

    HotkeyManager manager;
    QElapsedTimer clock;
    qint64 releasedAt = 0, keyUpAt = 0;
    bool held = false;
    manager.onKeyDown = [&] { held = true; };
    manager.onKeyUp = [&] {
        held = false;
        keyUpAt = clock.nsecsElapsed();
        TextInjector::inject(text, false);
    };
    manager.start();
    if (!manager.eventTap()) {
        std::fprintf(stderr, "no global key tap on this display\n");
        return 1;
    }

    Figures keyToHandler, injectToField, releaseToField;
    for (int i = 0; i < runs; ++i) {
        field.clear();
        SyntheticKeyboard::postKey(KeyCodes::rightOption, true);
        if (!waitUntil([&] { return held; })) return 1;
        clock.start();
        releasedAt = clock.nsecsElapsed();
        SyntheticKeyboard::postKey(KeyCodes::rightOption, false);
        if (!waitUntil([&] { return field.text() == text; })) {
            std::fprintf(stderr, "run %d: the text never arrived\n", i + 1);
            return 1;
        }
        const qint64 arrivedAt = clock.nsecsElapsed();
        keyToHandler.ms.push_back(double(keyUpAt - releasedAt) / 1e6);
        injectToField.ms.push_back(double(arrivedAt - keyUpAt) / 1e6);
        releaseToField.ms.push_back(double(arrivedAt - releasedAt) / 1e6);
        // Let the clipboard come back before the next run, as between two dictations.
        waitUntil([] { return !TextInjector::sequence().pending; }, 4000);
    }
    keyToHandler.print("key release -> key-up handler");
    injectToField.print("inject -> text in the field");
    releaseToField.print("key release -> text in the field");
    return 0;
}
