#include "platform/sounds/NamedSound.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSoundEffect>
#include <QStandardPaths>
#include <QTimer>

static void initSoundResources() { Q_INIT_RESOURCE(sounds); }

namespace mb {

namespace {

// QSoundEffect decodes WAV only, so only a theme's .wav files can be played.
class SoundEffectSound final : public NamedSound {
public:
    explicit SoundEffectSound(QUrl source) : source_(std::move(source)) {}

    void setVolume(double volume) override { volume_ = volume; }

    void play() override {
        // The effect lives on by itself until it has played (or failed), then goes away.
        auto* effect = new QSoundEffect(QCoreApplication::instance());
        QObject::connect(effect, &QSoundEffect::playingChanged, effect, [effect] {
            if (!effect->isPlaying()) effect->deleteLater();
        });
        QObject::connect(effect, &QSoundEffect::statusChanged, effect, [effect] {
            if (effect->status() == QSoundEffect::Error) effect->deleteLater();
        });
        QTimer::singleShot(10000, effect, &QObject::deleteLater);  // whatever happens
        effect->setSource(source_);
        effect->setVolume(float(volume_));
        effect->play();
    }

private:
    QUrl source_;
    double volume_ = 1.0;
};

}  // namespace

QStringList NamedSound::themeDirectories() {
    QStringList dirs;
    for (const QString& base : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        dirs << base + QStringLiteral("/sounds/freedesktop/stereo");
    return dirs;
}

std::optional<QUrl> NamedSound::locate(const QString& name) {
    static const bool registered = (initSoundResources(), true);
    (void)registered;
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.'))) return std::nullopt;
    const QString own = QStringLiteral(":/sounds/%1.wav").arg(name);
    if (QFileInfo::exists(own)) return QUrl(QStringLiteral("qrc") + own);
    for (const QString& dir : themeDirectories()) {
        const QString file = dir + QLatin1Char('/') + name + QStringLiteral(".wav");
        if (QFileInfo(file).isFile()) return QUrl::fromLocalFile(file);
    }
    return std::nullopt;
}

std::unique_ptr<NamedSound> NamedSound::named(const QString& name) {
    const auto url = locate(name);
    if (!url) return nullptr;
    return std::make_unique<SoundEffectSound>(*url);
}

}  // namespace mb
