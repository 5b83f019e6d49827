#pragma once

#include "platform/defaults/UserDefaults.h"
#include "settings/AppSettings.h"

#include <QJsonObject>
#include <QSet>

#include <memory>

namespace mb::test {

constexpr quint64 kGiB = 1024ull * 1024 * 1024;

// 2025-03-01 12:00:00 UTC: the clock every settings test reads.
inline QDateTime fixedNow() { return QDateTime::fromSecsSinceEpoch(1740830400, Qt::UTC); }

// A machine with 16 GiB whose desktop prefers German (Austria) in Austria.
inline AppSettings::Environment testEnvironment(quint64 memory = 16 * kGiB) {
    AppSettings::Environment e;
    e.physicalMemory = [memory] { return memory; };
    e.preferredLanguages = [] { return QStringList{QStringLiteral("de-AT")}; };
    e.regionCode = [] { return std::optional<QString>(QStringLiteral("AT")); };
    e.now = [] { return fixedNow(); };
    return e;
}

inline std::unique_ptr<AppSettings> makeSettings(UserDefaults& defaults, QStringList arguments = {},
                                                 quint64 memory = 16 * kGiB) {
    return std::make_unique<AppSettings>(defaults, std::move(arguments), nullptr, testEnvironment(memory));
}

// A store whose writes to some keys are lost, as when the disk refuses them.
class RefusingDefaults : public InMemoryUserDefaults {
public:
    RefusingDefaults(QJsonObject initial, QSet<QString> refused)
        : InMemoryUserDefaults(std::move(initial)), refused_(std::move(refused)) {}
    void setValue(const QString& key, const QJsonValue& value) override {
        if (!refused_.contains(key)) InMemoryUserDefaults::setValue(key, value);
    }

private:
    QSet<QString> refused_;
};

}  // namespace mb::test
