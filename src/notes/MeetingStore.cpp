#include "notes/MeetingStore.h"

#include "notes/SessionNotesMarkdown.h"
#include "notes/record/MeetingsFile.h"
#include "platform/files/Files.h"
#include "platform/log/Logger.h"
#include "platform/stores/ApplicationSupportDirectory.h"
#include "platform/stores/StoreFileLoader.h"
#include "platform/stores/StoreFileQuarantine.h"
#include "session_window/content/SessionResultContent.h"
#include "settings/AppSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mb {

namespace {

constexpr int lastNameNumber = 999;
constexpr int hiddenIdLength = 12;

// The name a session's text is written under before it gets its free name.
QString hiddenAutoSaveName(const QString& stamp) {
    return QStringLiteral(".") + stamp + QStringLiteral(" Meeting.md.") +
           QUuid::createUuid().toString(QUuid::Id128).left(hiddenIdLength);
}

// A name that a save killed before its end left behind: the hidden name itself, or the
// temporary file its write makes under that name.
bool isAutoSaveLeftover(const QString& name) {
    static const QRegularExpression hidden(
        QStringLiteral("^(\\.[0-9]{4}-[0-9]{2}-[0-9]{2} Meeting\\.md\\.[0-9a-f]{%1})(.*)$").arg(hiddenIdLength));
    const QRegularExpressionMatch m = hidden.match(name);
    return m.hasMatch() && (m.capturedLength(2) == 0 || Files::isInterruptedWriteOf(m.captured(1), name));
}

// The folder is the user's: only our own regular files of exactly those names go, never a
// link or another account's file. Saves run one at a time on the main thread, so none of
// ours is in the middle of its write here.
void removeAutoSaveLeftovers(const QString& folder) {
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) return;
    const int fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (!isAutoSaveLeftover(QFile::decodeName(entry->d_name))) continue;
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::getuid())
            continue;
        if (::unlinkat(fd, entry->d_name, 0) == 0)
            Logger::general().notice("Removed the leftover of an interrupted Markdown auto-save");
        else
            Logger::general().error("Could not remove the leftover of an interrupted Markdown auto-save: {}",
                                    pub(QString::fromLocal8Bit(std::strerror(errno))));
    }
    ::closedir(dir);
}

enum class Claim { claimed, taken, failed };

// Gives the written file its name only when nothing stands there: a hard link, else (a file
// system without them) a rename that refuses to replace. On success the temporary file is
// still there only after a link.
Claim claimName(const QByteArray& temporary, const QString& path, QString& problem) {
    const QByteArray name = QFile::encodeName(path);
    if (::link(temporary.constData(), name.constData()) == 0) return Claim::claimed;
    if (errno == EEXIST) return Claim::taken;
    const int linkError = errno;
    if (::renameat2(AT_FDCWD, temporary.constData(), AT_FDCWD, name.constData(), RENAME_NOREPLACE) == 0)
        return Claim::claimed;
    if (errno == EEXIST) return Claim::taken;
    problem = QString::fromLocal8Bit(std::strerror(linkError));
    return Claim::failed;
}

}  // namespace

QString MeetingStore::defaultFileURL() { return applicationSupportDirectory() + QStringLiteral("/meetings.json"); }

MeetingStore::MeetingStore(QString fileURL, std::function<QDateTime()> now, QObject* parent)
    : QObject(parent), fileURL_(std::move(fileURL)), now_(std::move(now)) {
    sharedSettings = []() -> AppSettings& { return AppSettings::shared(); };
    writeFile = [](const QString& path, const Files::Content& content) { return Files::writePrivateFile(path, content); };
    loadMeetings();
}

MeetingStore::~MeetingStore() { writer_.waitForWrites(); }

void MeetingStore::loadMeetings() {
    loadGate_.close();
    StoreFileLoader::loadEntriesInTurn<QList<Meeting>>(
        writer_, fileURL_,
        StoreFileLoader::DecodeReleasing<QList<Meeting>>(MeetingsFile::decodeTelling),
        now_(), [this](StoreFileLoader::Result<QList<Meeting>> result) {
            applyLoad(std::move(result.value), result.outcome);
        });
}

void MeetingStore::applyLoad(std::optional<QList<Meeting>> meetings, StoreLoadOutcome outcome) {
    const QSignalBlocker quiet = loadGate_.open(this);
    setMeetings(std::move(meetings).value_or(QList<Meeting>{}));
    switch (outcome) {
    case StoreLoadOutcome::loaded: break;
    case StoreLoadOutcome::quarantined:
        setLastPersistenceError(tr("Your saved recordings could not be read. The file was kept as a backup."));
        break;
    case StoreLoadOutcome::savesBlocked:
        setSaveBlocked(true);
        setLastPersistenceError(tr("Session notes could not be saved"));
        break;
    }
}

QFuture<bool> MeetingStore::saveMeetings() { return queueSave({}); }

QFuture<bool> MeetingStore::queueSave(std::function<void(bool saved)> then) {
    ensureLoaded();
    if (saveBlocked_) {
        Logger::settings().error("MeetingStore save skipped: the unreadable meetings.json could not be backed up");
        if (then) then(false);
        return QtFuture::makeReadyFuture(false);
    }
    // The list as it is now (a shared copy that later changes detach from), encoded while it
    // is written.
    auto job = [meetings = meetings_, path = fileURL_, folder = QFileInfo(fileURL_).absolutePath(),
                writeFile = writeFile]() -> StoreWriter::Outcome {
        ensureDirectory(folder);
        return writeFile(path, [&meetings](const Files::Put& put) { return MeetingsFile::encodeInPieces(meetings, put); });
    };
    auto done = [this, then = std::move(then)](const StoreWriter::Outcome& failure) {
        if (failure) {
            Logger::settings().error("MeetingStore save failed: {}", pubRedacted(*failure));
            setLastPersistenceError(tr("Session notes could not be saved"));
        } else {
            setLastPersistenceError(std::nullopt);
        }
        if (then) then(!failure);
    };
    return writer_.write(std::move(job), std::move(done))
        .then([](const StoreWriter::Outcome& failure) { return !failure; });
}

QFuture<bool> MeetingStore::addMeeting(const Meeting& meeting, bool autoSave) {
    ensureLoaded();
    const QList<Meeting> previous = meetings_;
    QList<Meeting> updated = meetings_;
    updated.prepend(meeting);
    QList<Meeting> dropped;
    if (updated.size() > maxMeetings) {
        dropped = updated.mid(maxMeetings);
        updated.resize(maxMeetings);
    }
    setMeetings(std::move(updated));
    const quint64 added = changes_;
    return queueSave([this, previous, dropped, added, meeting, autoSave](bool saved) {
        if (saved) {
            if (autoSave) autoSaveMarkdown(meeting, sharedSettings());
            return;
        }
        if (changes_ == added) {
            setMeetings(previous);
        } else {
            // Later changes stand: only the session goes, and what it pushed out comes back.
            QList<Meeting> undone = meetings_;
            undone.removeIf([&](const Meeting& m) { return m.id == meeting.id; });
            for (const Meeting& m : dropped) {
                const bool kept = std::any_of(undone.begin(), undone.end(), [&](const Meeting& k) { return k.id == m.id; });
                if (undone.size() < maxMeetings && !kept) undone.append(m);
            }
            setMeetings(std::move(undone));
        }
        // A write queued after this one holds the session: the file follows the list again.
        if (writer_.pendingWrites() > 0) saveMeetings();
    });
}

qsizetype MeetingStore::indexOf(const QUuid& id) const {
    Q_ASSERT(QThread::currentThread() == thread());
    ensureLoaded();
    for (qsizetype i = 0; i < meetings_.size(); ++i)
        if (meetings_[i].id == id) return i;
    return -1;
}

std::optional<Meeting> MeetingStore::updateMeeting(const QUuid& id, const std::function<void(Meeting&)>& change) {
    const qsizetype i = indexOf(id);
    if (i < 0) return std::nullopt;
    QList<Meeting> updated = meetings_;
    change(updated[i]);
    setMeetings(std::move(updated));
    saveMeetings();
    return meetings_[i];
}

void MeetingStore::replaceMeeting(const Meeting& meeting) {
    updateMeeting(meeting.id, [&](Meeting& stored) { stored = meeting; });
}

void MeetingStore::updateSpeakerNames(const QUuid& id, const std::optional<QMap<QString, QString>>& mapping) {
    updateMeeting(id, [&](Meeting& stored) { stored.speakerNameMapping = mapping; });
}

QFuture<bool> MeetingStore::deleteMeeting(const QUuid& id) {
    Q_ASSERT(QThread::currentThread() == thread());
    ensureLoaded();
    QList<Meeting> updated = meetings_;
    updated.removeIf([&](const Meeting& m) { return m.id == id; });
    setMeetings(std::move(updated));
    return saveMeetings();
}

void MeetingStore::clearAllMeetings() {
    ensureLoaded();
    setMeetings({});
    setSaveBlocked(false);
    queueSave([this](bool) { deleteStoreBackups(storeBackupFiles(fileURL_)); });
}

void MeetingStore::autoSaveMarkdown(const Meeting& meeting, AppSettings& settings) {
    if (onAutoSaveMarkdownRequested) onAutoSaveMarkdownRequested(meeting);
    if (!settings.autoSaveSessionsEnabled()) return;
    setLastAutoSaveError(std::nullopt);
    const auto folder = settings.resolveAutoSaveFolder();
    if (!folder) {
        setLastAutoSaveError(tr("The auto-save folder is no longer available. Choose it again in Settings — the "
                                "session is in the History."));
        return;
    }
    const QTimeZone zone = currentTimeZone();
    const SessionResultContent content(meeting);
    const QString stamp = SessionNotesMarkdown::dateStamp(content.recordedAt, zone);
    const QDir dir(*folder);
    // What a save killed halfway left in the folder goes with the next save there.
    removeAutoSaveLeftovers(dir.absolutePath());

    // The whole text is written under a hidden name of its own first and only then given the
    // first free name, in one step that fails while anything stands there: a crash leaves
    // no session file without its text, and two saves never share a name.
    const QString text = SessionNotesMarkdown::make(content.applyingSpeakerNames(meeting.speakerNameMapping), zone);
    const QString temporary = dir.filePath(hiddenAutoSaveName(stamp));
    const QByteArray temporaryName = QFile::encodeName(temporary);
    QString problem;
    QString path;
    const QByteArray bytes = text.toUtf8();
    if (const auto failure = writeFile(temporary, [&bytes](const Files::Put& put) { return put(bytes); }))
        problem = *failure;
    for (int n = 1; n <= lastNameNumber && path.isEmpty() && problem.isEmpty(); ++n) {
        const QString name = n == 1 ? stamp + QStringLiteral(" Meeting.md")
                                    : stamp + QStringLiteral(" Meeting ") + QString::number(n) + QStringLiteral(".md");
        const QString candidate = dir.filePath(name);
        if (claimName(temporaryName, candidate, problem) == Claim::claimed) path = candidate;
    }
    if (path.isEmpty() && problem.isEmpty())
        problem = QStringLiteral("every file name of that day up to %1 is taken").arg(lastNameNumber);
    ::unlink(temporaryName.constData());  // gone already after a rename or a failed write
    // The new name reaches the disk only with its folder; the text is there already, so a
    // folder that cannot be synced is no failure of the save.
    if (!path.isEmpty()) Files::syncFolder(dir.absolutePath());

    if (problem.isEmpty()) {
        Logger::general().info("Auto-saved session Markdown to the configured folder");
        return;
    }
    Logger::general().error("Auto-save of session Markdown failed: {}", pubRedacted(problem));
    setLastAutoSaveError(
        tr("The session could not be saved as Markdown in the auto-save folder. It is in the History."));
}

void MeetingStore::setMeetings(QList<Meeting> meetings) {
    // Every change notifies, even one that leaves the list as it was.
    meetings_ = std::move(meetings);
    ++changes_;
    Q_EMIT meetingsChanged();
}

void MeetingStore::setLastPersistenceError(std::optional<QString> error) {
    if (lastPersistenceError_ == error) return;
    lastPersistenceError_ = std::move(error);
    Q_EMIT lastPersistenceErrorChanged();
}

void MeetingStore::setLastAutoSaveError(std::optional<QString> error) {
    if (lastAutoSaveError_ == error) return;
    lastAutoSaveError_ = std::move(error);
    Q_EMIT lastAutoSaveErrorChanged();
}

void MeetingStore::setSaveBlocked(bool blocked) {
    if (saveBlocked_ == blocked) return;
    saveBlocked_ = blocked;
    Q_EMIT saveBlockedChanged();
}

}  // namespace mb
