#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>

namespace mb::test {

QString testHome() { return qEnvironmentVariable("MB_TEST_HOME"); }

std::optional<QString> sharedPath(const QString& relative) {
    QString base = qEnvironmentVariable("MB_SHARED_DIR");
    if (base.isEmpty()) base = QStringLiteral(MB_SHARED_DIR);
    const QString p = QDir::cleanPath(base + QLatin1Char('/') + relative);
    if (!QFileInfo::exists(p)) return std::nullopt;
    return p;
}

LogCapture::LogCapture() {
    id_ = Logging::addObserver([this](const LogEntry& e) {
        std::lock_guard lock(mutex_);
        entries_.push_back(e);
    });
}

LogCapture::~LogCapture() { Logging::removeObserver(id_); }

QList<LogEntry> LogCapture::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

QList<LogEntry> LogCapture::entries(const QString& category) const {
    QList<LogEntry> out;
    for (const LogEntry& e : entries())
        if (e.category == category) out.push_back(e);
    return out;
}

bool LogCapture::contains(const QString& fragment) const {
    for (const LogEntry& e : entries())
        if (e.message.contains(fragment)) return true;
    return false;
}

}  // namespace mb::test
