#include "platform/mail/XdgMailLinkOpener.h"

#include "platform/async/AsyncEvent.h"
#include "platform/log/Logger.h"

#include <QCoreApplication>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <memory>
#include <optional>

namespace mb {

namespace {

// The one answer of one launch, whichever comes first: the launcher's exit, its failure to
// start, or the end of the wait.
struct LaunchAnswer {
    AsyncEvent decided;
    std::optional<bool> accepted;
};

// The first answer counts; the waiter resumes from the event loop, never from inside the
// process's signal.
void decide(const std::shared_ptr<LaunchAnswer>& answer, bool accepted) {
    if (answer->accepted) return;
    answer->accepted = accepted;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [answer] { answer->decided.set(); }, Qt::QueuedConnection);
}

}  // namespace

QCoro::Task<bool> XdgMailLinkOpener::open(QString link) {
    const Logger& log = Logger::general();
    const QString executable = QStandardPaths::findExecutable(program);
    if (executable.isEmpty()) {
        log.error("Mail link: {} is not installed — no mail program can be asked", pub(program));
        co_return false;
    }
    auto answer = std::make_shared<LaunchAnswer>();
    // The launcher outlives this wait when it is still running at its end: destroying a
    // QProcess kills its child, so it is deleted only once the child has ended.
    auto* process = new QProcess();
    process->setProgram(executable);
    process->setArguments({link});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::finished, process,
                     [process, answer, log = &log](int exitCode, QProcess::ExitStatus status) {
                         const bool accepted = status == QProcess::NormalExit && exitCode == 0;
                         if (!accepted && !answer->accepted)
                             log->info("Mail link: {} ended with status {}{}", pub(process->program()), exitCode,
                                       pub(status == QProcess::CrashExit ? QStringLiteral(" (crashed)") : QString()));
                         decide(answer, accepted);
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, answer, log = &log](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart) return;
        log->error("Mail link: {} could not be started: {}", pub(process->program()), pub(process->errorString()));
        decide(answer, false);
        process->deleteLater();
    });
    // Still running at the end of the wait: a handler took the link and keeps it open.
    QTimer::singleShot(acceptAfter, process, [answer] { decide(answer, true); });
    process->start();
    co_await answer->decided;
    co_return bool(*answer->accepted);
}

}  // namespace mb
