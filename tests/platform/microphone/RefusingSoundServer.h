#pragma once

#include "support/sound/TestSoundServer.h"

#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <optional>
#include <utility>

namespace mb::test {

// Sets an environment variable for as long as it lives.
class EnvOverride {
public:
    EnvOverride(const char* name, const QByteArray& value) : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name)) {
        qputenv(name, value);
    }
    ~EnvOverride() {
        if (had_) qputenv(name_, old_);
        else qunsetenv(name_);
    }
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

private:
    const char* name_;
    QByteArray old_;
    bool had_;
};

// While it lives, new clients reach the test server through a socket that refuses their cookie,
// so every connection fails for authentication; afterwards they reach the server as before.
// Over a Unix socket the server trusts a client of its own user whatever the cookie, so the
// guarded socket is a local TCP one.
class RefusingSoundServer {
public:
    explicit RefusingSoundServer(const QTemporaryDir& dir) {
        const QString port = QString::number(42000 + QCoreApplication::applicationPid() % 2000);
        const QString serverCookie = dir.filePath(QStringLiteral("server-cookie"));
        const QString wrongCookie = dir.filePath(QStringLiteral("wrong-cookie"));
        for (const auto& [path, fill] : {std::pair{serverCookie, 'a'}, std::pair{wrongCookie, 'b'}}) {
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray(256, fill)) != 256) return;
        }
        QString module;
        if (!SoundServer::pactl({QStringLiteral("load-module"), QStringLiteral("module-native-protocol-tcp"),
                                 QStringLiteral("port=") + port, QStringLiteral("listen=127.0.0.1"),
                                 QStringLiteral("auth-anonymous=0"), QStringLiteral("auth-cookie-enabled=1"),
                                 QStringLiteral("auth-cookie=") + serverCookie},
                                &module))
            return;
        module_ = module.trimmed();
        server_.emplace("PULSE_SERVER", ("tcp:127.0.0.1:" + port).toUtf8());
        cookie_.emplace("PULSE_COOKIE", wrongCookie.toUtf8());
    }
    ~RefusingSoundServer() {
        cookie_.reset();
        server_.reset();
        if (!module_.isEmpty()) SoundServer::pactl({QStringLiteral("unload-module"), module_});
    }
    RefusingSoundServer(const RefusingSoundServer&) = delete;
    RefusingSoundServer& operator=(const RefusingSoundServer&) = delete;

    bool isReady() const { return server_.has_value(); }

private:
    QString module_;
    std::optional<EnvOverride> server_;
    std::optional<EnvOverride> cookie_;
};

}  // namespace mb::test
