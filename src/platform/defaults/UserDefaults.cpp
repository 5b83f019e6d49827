#include "platform/defaults/UserDefaults.h"

#include "platform/stores/StoreFileQuarantine.h"

#include "platform/files/Files.h"
#include "platform/log/Logger.h"
#include "platform/paths/Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <cmath>

namespace mb {

std::optional<bool> UserDefaults::boolValue(const QString& key) const {
    auto v = value(key);
    if (!v || !v->isBool()) return std::nullopt;
    return v->toBool();
}

std::optional<qint64> UserDefaults::integerValue(const QString& key) const {
    auto v = value(key);
    if (!v || !v->isDouble()) return std::nullopt;
    const double d = v->toDouble();
    // Only whole numbers that fit: a stored 2.5 or 1e300 is not an integer.
    if (!std::isfinite(d) || d != std::trunc(d) || d < -9.2e18 || d > 9.2e18) return std::nullopt;
    return qint64(d);
}

std::optional<double> UserDefaults::doubleValue(const QString& key) const {
    auto v = value(key);
    if (!v || !v->isDouble()) return std::nullopt;
    return v->toDouble();
}

std::optional<QString> UserDefaults::stringValue(const QString& key) const {
    auto v = value(key);
    if (!v || !v->isString()) return std::nullopt;
    return v->toString();
}

std::optional<QStringList> UserDefaults::stringListValue(const QString& key) const {
    auto v = value(key);
    if (!v || !v->isArray()) return std::nullopt;
    QStringList out;
    for (const QJsonValue& e : v->toArray()) {
        if (!e.isString()) return std::nullopt;
        out << e.toString();
    }
    return out;
}

std::optional<QJsonArray> UserDefaults::arrayValue(const QString& key) const {
    auto v = value(key);
    if (!v || !v->isArray()) return std::nullopt;
    return v->toArray();
}

std::optional<QJsonObject> UserDefaults::objectValue(const QString& key) const {
    auto v = value(key);
    if (!v || !v->isObject()) return std::nullopt;
    return v->toObject();
}

std::optional<QDateTime> UserDefaults::dateValue(const QString& key) const {
    auto s = stringValue(key);
    if (!s) return std::nullopt;
    QDateTime d = QDateTime::fromString(*s, Qt::ISODateWithMs);
    if (!d.isValid()) return std::nullopt;
    return d;
}

std::optional<QByteArray> UserDefaults::dataValue(const QString& key) const {
    auto s = stringValue(key);
    if (!s) return std::nullopt;
    auto r = QByteArray::fromBase64Encoding(s->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!r) return std::nullopt;
    return *r;
}

void UserDefaults::setDate(const QString& key, const QDateTime& v) {
    setValue(key, v.toUTC().toString(Qt::ISODateWithMs));
}

void UserDefaults::setData(const QString& key, const QByteArray& v) {
    setValue(key, QString::fromLatin1(v.toBase64()));
}

std::optional<QJsonValue> InMemoryUserDefaults::value(const QString& key) const {
    auto it = values_.constFind(key);
    if (it == values_.constEnd()) return std::nullopt;
    return *it;
}

void InMemoryUserDefaults::setValue(const QString& key, const QJsonValue& value) {
    // JSON has no "absent" value; null and undefined mean removal.
    if (value.isNull() || value.isUndefined()) values_.remove(key);
    else values_.insert(key, value);
}

void InMemoryUserDefaults::remove(const QString& key) { values_.remove(key); }

JsonUserDefaults::JsonUserDefaults(QString filePath) : filePath_(std::move(filePath)) { load(); }

QString JsonUserDefaults::defaultFilePath() { return Paths::configDirectory() + QStringLiteral("/settings.json"); }

void JsonUserDefaults::load() {
    QFile f(filePath_);
    if (!f.exists()) return;
    QString problem;
    if (!f.open(QIODevice::ReadOnly)) {
        problem = f.errorString();
    } else {
        QJsonParseError err{};
        const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &err);
        f.close();
        if (err.error != QJsonParseError::NoError) problem = err.errorString();
        else if (!doc.isObject()) problem = QStringLiteral("top level is not an object");
        else {
            values_ = doc.object();
            return;
        }
    }
    const QString aside = storeBackupPath(filePath_, QDateTime::currentDateTimeUtc());
    if (QFile::rename(filePath_, aside)) {
        quarantinedPath_ = aside;
        Logger::store().error("Settings file {} could not be used ({}); moved aside to {}, starting with defaults",
                                 filePath_, pub(problem), aside);
    } else {
        // Writing now would destroy the only copy of the user's settings.
        persisting_ = false;
        Logger::store().error("Settings file {} could not be used ({}) nor moved aside; settings stay in memory",
                                 filePath_, pub(problem));
    }
}

bool JsonUserDefaults::save() {
    if (!persisting_) return false;
    ensureDirectory(QFileInfo(filePath_).absolutePath());
    if (const auto failure = Files::writePrivateFile(filePath_, QJsonDocument(values_).toJson(QJsonDocument::Indented))) {
        Logger::settings().error("Settings could not be saved to {}: {}", filePath_, pub(*failure));
        return false;
    }
    return true;
}

void JsonUserDefaults::setValue(const QString& key, const QJsonValue& value) {
    const auto before = InMemoryUserDefaults::value(key);
    InMemoryUserDefaults::setValue(key, value);
    if (InMemoryUserDefaults::value(key) != before) save();
}

void JsonUserDefaults::remove(const QString& key) {
    if (!values_.contains(key)) return;
    InMemoryUserDefaults::remove(key);
    save();
}

}  // namespace mb
