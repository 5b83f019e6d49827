#pragma once

#include "MenuBarTestSupport.h"

#include "formats/FormatLibrary.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimeZone>

#include <memory>

namespace mb::test {

// The menu's shared objects with a format library over a folder of its own, past the
// one-time migrations as on every launch after the first.
struct FormatMenuWorld : MenuWorld {
    QTemporaryDir dir;
    std::unique_ptr<FormatLibrary> library;
    int ids = 0;

    FormatMenuWorld() {
        defaults.setBool(QStringLiteral("formatMigrationDone"), true);
        defaults.setBool(QStringLiteral("translateUnificationMigrationDone"), true);
        FormatLibrary::Environment env;
        env.now = [] { return QDateTime(QDate(2026, 3, 14), QTime(9, 0), QTimeZone::utc()); };
        env.newID = [this] { return QStringLiteral("00000000-0000-0000-0000-%1").arg(++ids, 12, 10, QLatin1Char('0')); };
        library = std::make_unique<FormatLibrary>(settings, dir.path(), env);
    }

    OutputFormat userFormat(const QString& id, const QString& name, Format engine,
                            std::optional<QString> language = std::nullopt) {
        OutputFormat f;
        f.id = id;
        f.name = name;
        f.symbolName = QStringLiteral("bolt");
        f.prompt = QStringLiteral("Do it.");
        f.engine = engine;
        f.outputLanguageOverride = std::move(language);
        f.createdAt = QDateTime(QDate(2026, 3, 1), QTime(8, 0), QTimeZone::utc());
        library->addUserFormat(f);
        return f;
    }
    OutputFormat format(const QString& id) const {
        for (const OutputFormat& f : library->formats())
            if (f.id == id) return f;
        return {};
    }
    // What "formats.json" holds now.
    QJsonObject file() const {
        library->waitForWrites();  // written on the library's own thread
        QFile f(dir.filePath(QStringLiteral("formats.json")));
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QJsonDocument::fromJson(f.readAll()).object();
    }
};

}  // namespace mb::test
