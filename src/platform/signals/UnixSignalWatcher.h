#pragma once

#include <QObject>

#include <initializer_list>

class QSocketNotifier;

namespace mb {

// Turns SIGTERM/SIGINT/SIGHUP into a Qt signal on the main thread (self-pipe), so a
// termination request goes through the same orderly quit as the menu's Quit.
// Main thread only; one instance per process.
class UnixSignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit UnixSignalWatcher(std::initializer_list<int> signalNumbers, QObject* parent = nullptr);
    ~UnixSignalWatcher() override;

Q_SIGNALS:
    void received(int signalNumber);

private:
    void drain();
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace mb
