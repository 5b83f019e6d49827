#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

namespace mb {

// A watch on one setting's change signal. Once armed it reports the next change once: the
// handler runs as a main-thread task of its own, so it reads the new value, and only while
// the owner lives. Arming an armed watch changes nothing; the handler arms it again itself
// when it wants the next change. Main thread only.
class SettingWatch {
public:
    template <class Sender, class Signal>
    SettingWatch(const Sender* sender, Signal signal, QObject* owner, std::function<void()> handler)
        : owner_(owner), handler_(std::move(handler)) {
        connect_ = [sender, signal, owner](std::function<void()> onChange) {
            return QObject::connect(sender, signal, owner, std::move(onChange));
        };
    }
    SettingWatch(const SettingWatch&) = delete;
    SettingWatch& operator=(const SettingWatch&) = delete;
    ~SettingWatch() { QObject::disconnect(connection_); }

    void arm() {
        if (armed_) return;
        armed_ = true;
        connection_ = connect_([this] {
            QObject::disconnect(connection_);
            armed_ = false;
            QPointer<QObject> owner = owner_;
            QTimer::singleShot(0, owner_, [owner, handler = handler_] {
                if (owner) handler();
            });
        });
    }
    bool isArmed() const { return armed_; }

private:
    QObject* owner_;
    std::function<void()> handler_;
    std::function<QMetaObject::Connection(std::function<void()>)> connect_;
    QMetaObject::Connection connection_;
    bool armed_ = false;
};

}  // namespace mb
