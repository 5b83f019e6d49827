#pragma once

#include <QObject>
#include <QString>

namespace mb {

class UserDefaults;

// Key presses handed over from the command line ("murmurbridge --key talk down"), for
// desktops without a shortcuts portal: the desktop's own shortcut settings run the command.
// Main thread only.
class CommandLineKeys : public QObject {
    Q_OBJECT
public:
    static const QString talkId;
    static const QString sessionId;
    // The defaults key that remembers that a command-line key once arrived.
    static const QString deliveredKey;

    static CommandLineKeys& shared();

    // Where "a key has arrived" is remembered; set by the program at start.
    void setStore(UserDefaults* store) {
        store_ = store;
        deliveredNow_ = false;
    }

    // Whether the id and state are ones we accept.
    static bool isKnownId(const QString& id) { return id == talkId || id == sessionId; }

    // Hands one press or release on to the tap; false for an unknown id.
    bool deliver(const QString& id, bool down);

    // A key has arrived through the command line, now or in an earlier run.
    bool hasDelivered() const;
    // The tap took a key: remembered in the store.
    void noteDelivered();

Q_SIGNALS:
    void keyEvent(const QString& id, bool down);

private:
    UserDefaults* store_ = nullptr;
    bool deliveredNow_ = false;
};

}  // namespace mb
