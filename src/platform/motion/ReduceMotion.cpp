#include "platform/motion/ReduceMotion.h"

#include "platform/log/Logger.h"

#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

namespace mb {

namespace {

std::function<bool()>& queryOverride() {
    static std::function<bool()> query;
    return query;
}

// gsettings reads dconf's file directly; a second is far more than it needs, and a
// hung child must not freeze the view that asked.
constexpr int kGsettingsTimeoutMs = 1000;

}  // namespace

bool ReduceMotion::isOn() {
    if (const auto& q = queryOverride()) return q();
    return queryDesktop();
}

void ReduceMotion::setQuery(std::function<bool()> query) {
    queryOverride() = std::move(query);
}

bool ReduceMotion::queryDesktop() {
    const bool kdeFirst = qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains(QLatin1String("KDE"), Qt::CaseInsensitive);
    const auto first = kdeFirst ? askKde() : askGnome();
    if (first) return *first;
    const auto second = kdeFirst ? askGnome() : askKde();
    return second.value_or(false);
}

std::optional<bool> ReduceMotion::fromGnomeEnableAnimations(const QByteArray& gsettingsOutput) {
    const QByteArray v = gsettingsOutput.trimmed();
    if (v == "true") return false;
    if (v == "false") return true;
    return std::nullopt;
}

std::optional<bool> ReduceMotion::fromKdeGlobals(const QString& kdeglobalsPath) {
    if (!QFileInfo::exists(kdeglobalsPath)) return std::nullopt;
    QSettings ini(kdeglobalsPath, QSettings::IniFormat);
    const QVariant factor = ini.value(QStringLiteral("KDE/AnimationDurationFactor"));
    if (!factor.isValid()) return std::nullopt;
    bool ok = false;
    const double f = factor.toString().toDouble(&ok);
    if (!ok) return std::nullopt;
    return f <= 0.0;
}

std::optional<bool> ReduceMotion::askGnome() {
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (gsettings.isEmpty()) return std::nullopt;
    QProcess p;
    p.setProgram(gsettings);
    p.setArguments({QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                    QStringLiteral("enable-animations")});
    p.setStandardInputFile(QProcess::nullDevice());
    p.start();
    if (!p.waitForFinished(kGsettingsTimeoutMs)) {
        p.kill();
        p.waitForFinished(100);
        Logger::general().notice("Reduce Motion: gsettings did not answer in time");
        return std::nullopt;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return std::nullopt;
    return fromGnomeEnableAnimations(p.readAllStandardOutput());
}

std::optional<bool> ReduceMotion::askKde() {
    const QString path = QStandardPaths::locate(QStandardPaths::GenericConfigLocation, QStringLiteral("kdeglobals"));
    if (path.isEmpty()) return std::nullopt;
    return fromKdeGlobals(path);
}

}  // namespace mb
