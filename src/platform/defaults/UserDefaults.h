#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

#include <optional>

namespace mb {

// The user-defaults store: typed values under text keys. An absent key and a value of
// the wrong type are different answers: value() tells them apart, and the typed
// readers give nothing for both so callers apply their own default.
// Main thread only.
class UserDefaults {
public:
    virtual ~UserDefaults() = default;

    // The stored value, or nothing when the key is absent.
    virtual std::optional<QJsonValue> value(const QString& key) const = 0;
    virtual void setValue(const QString& key, const QJsonValue& value) = 0;
    virtual void remove(const QString& key) = 0;
    virtual QStringList keys() const = 0;

    bool contains(const QString& key) const { return value(key).has_value(); }

    // Each gives nothing when the key is absent or holds another type.
    std::optional<bool> boolValue(const QString& key) const;
    std::optional<qint64> integerValue(const QString& key) const;  // whole numbers only
    std::optional<double> doubleValue(const QString& key) const;   // any number
    std::optional<QString> stringValue(const QString& key) const;
    std::optional<QStringList> stringListValue(const QString& key) const;  // every element text
    std::optional<QJsonArray> arrayValue(const QString& key) const;
    std::optional<QJsonObject> objectValue(const QString& key) const;
    // Dates are stored as ISO-8601 text in UTC with milliseconds.
    std::optional<QDateTime> dateValue(const QString& key) const;
    // Binary data is stored as base64 text.
    std::optional<QByteArray> dataValue(const QString& key) const;

    void setBool(const QString& key, bool v) { setValue(key, v); }
    void setInteger(const QString& key, qint64 v) { setValue(key, double(v)); }
    void setDouble(const QString& key, double v) { setValue(key, v); }
    void setString(const QString& key, const QString& v) { setValue(key, v); }
    void setStringList(const QString& key, const QStringList& v) { setValue(key, QJsonArray::fromStringList(v)); }
    void setDate(const QString& key, const QDateTime& v);
    void setData(const QString& key, const QByteArray& v);
};

// A store that lives only in memory: tests and stores whose file could not be used.
class InMemoryUserDefaults : public UserDefaults {
public:
    InMemoryUserDefaults() = default;
    explicit InMemoryUserDefaults(QJsonObject initial) : values_(std::move(initial)) {}

    std::optional<QJsonValue> value(const QString& key) const override;
    void setValue(const QString& key, const QJsonValue& value) override;
    void remove(const QString& key) override;
    QStringList keys() const override { return values_.keys(); }

    const QJsonObject& values() const { return values_; }

protected:
    QJsonObject values_;
};

// The program's store: one JSON object in a file, rewritten atomically (mode 0600) on
// every change. A file that cannot be read or parsed is moved aside, never overwritten,
// and the store starts empty.
class JsonUserDefaults : public InMemoryUserDefaults {
public:
    explicit JsonUserDefaults(QString filePath);

    // The default file: settings.json in the program's config folder.
    static QString defaultFilePath();

    void setValue(const QString& key, const QJsonValue& value) override;
    void remove(const QString& key) override;

    const QString& filePath() const { return filePath_; }
    // Where an unusable file was moved at load, if that happened.
    const QString& quarantinedPath() const { return quarantinedPath_; }
    // False once a write failed or the old file could not be moved aside.
    bool isPersisting() const { return persisting_; }

private:
    void load();
    bool save();

    QString filePath_;
    QString quarantinedPath_;
    bool persisting_ = true;
};

}  // namespace mb
