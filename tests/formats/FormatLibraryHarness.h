#pragma once

#include "formats/FormatLibrary.h"
#include "platform/defaults/UserDefaults.h"
#include "settings/AppSettings.h"
#include "settings/SettingsFixture.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace mb::test {

// 2026-03-14 09:26:53 UTC: the clock of every library here.
inline QDateTime libraryNow() { return QDateTime(QDate(2026, 3, 14), QTime(9, 26, 53), QTimeZone::utc()); }

// A library over a temporary folder and in-memory settings; restart() builds both anew over
// the same folder and store, as the next launch would.
struct LibraryHarness {
    QTemporaryDir dir;
    InMemoryUserDefaults defaults;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<FormatLibrary> library;
    int ids = 0;

    explicit LibraryHarness(QJsonObject initialSettings = {}) : defaults(std::move(initialSettings)) {}

    QString folder() const { return dir.path(); }
    QString filePath() const { return dir.filePath(QStringLiteral("formats.json")); }

    FormatLibrary::Environment environment() {
        FormatLibrary::Environment e;
        e.now = [] { return libraryNow(); };
        e.newID = [this] { return QStringLiteral("00000000-0000-0000-0000-%1").arg(++ids, 12, 10, QLatin1Char('0')); };
        return e;
    }

    FormatLibrary& start() {
        library.reset();
        settings = makeSettings(defaults);
        library = std::make_unique<FormatLibrary>(*settings, folder(), environment());
        return *library;
    }
    FormatLibrary& restart() { return start(); }

    // A library whose one-time migrations already ran, as on every launch after the first.
    FormatLibrary& startMigrated() {
        defaults.setBool(QStringLiteral("formatMigrationDone"), true);
        defaults.setBool(QStringLiteral("translateUnificationMigrationDone"), true);
        return start();
    }

    void writeFile(const QByteArray& bytes, const QString& name = QStringLiteral("formats.json")) const {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    QByteArray fileBytes() const {
        if (library) library->waitForWrites();
        QFile f(filePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    bool fileExists() const {
        if (library) library->waitForWrites();
        return QFile::exists(filePath());
    }
    QJsonObject fileObject() const { return QJsonDocument::fromJson(fileBytes()).object(); }

    const OutputFormat& format(const QString& id) const {
        for (const OutputFormat& f : library->formats())
            if (f.id == id) return f;
        static const OutputFormat none;
        ADD_FAILURE() << "no format " << id.toStdString();
        return none;
    }
};

// What an edit answers once its write has landed and is settled on this thread.
inline bool landed(FormatLibrary& library, const QFuture<bool>& edit) {
    library.waitForWrites();
    return edit.isFinished() && edit.result();
}

// The log lines of the "settings" category, as rendered.
inline QStringList settingsLines(const LogCapture& log) {
    QStringList lines;
    for (const LogEntry& e : log.entries(QStringLiteral("settings"))) lines << e.message;
    return lines;
}

inline OutputFormat userFormat(const char* id, const char* name, Format engine,
                               std::optional<QString> language = std::nullopt) {
    OutputFormat f;
    f.id = QString::fromLatin1(id);
    f.name = QString::fromUtf8(name);
    f.symbolName = QStringLiteral("star");
    f.prompt = QStringLiteral("Do it.");
    f.engine = engine;
    f.outputLanguageOverride = std::move(language);
    f.createdAt = libraryNow();
    return f;
}

}  // namespace mb::test
