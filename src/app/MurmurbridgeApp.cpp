#include "app/MurmurbridgeApp.h"

#include "app/AppTerminationGate.h"
#include "app/CrashReporter.h"
#include "app/FileLogSink.h"
#include "app/HardwareCheck.h"
#include "app/SingleInstanceGuard.h"
#include "app/StatusObserver.h"
#include "app/TrayShell.h"
#include "app/UpdateRelaunchGuard.h"
#include "platform/instances/RunningInstances.h"
#include "platform/log/Logger.h"
#include "platform/updates/UpdateFeed.h"
#include "settings/AppSettings.h"
#include "settings/ApplicationSupportDirectory.h"
#include "settings/StatusManager.h"
#include "settings/TestHost.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

namespace mb {

MurmurbridgeApp::MurmurbridgeApp() {
    // 1. The delegate, with its quit-hold marker path.
    appDelegate_ = std::make_unique<AppDelegate>(applicationSupportDirectory() + QStringLiteral("/quit-hold.pid"));

    // 3. Crash evidence before anything else can fail.
    CrashReporter::install();

    // 4. A processor our runtimes can use.
    const bool supported = checkHardware(detectCpuFeatures(), [](const QString& message, const QString& info) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Murmurbridge"), message);
        box.setInformativeText(info);
        box.addButton(QCoreApplication::translate("HardwareCheck", "Quit"), QMessageBox::AcceptRole);
        box.exec();
    });
    if (!supported) return;

    // 5. One copy per user; may end the process or wait for a quitting copy.
    SingleInstanceGuard::run(SingleInstanceGuard::systemEnvironment(appDelegate_->quitHoldMarkerPath(), isTestHost()));

    // 6–7. Settings (reads every key, runs migrations) and the shared status.
    settings_ = &AppSettings::shared();
    status_ = std::make_unique<StatusManager>(*settings_);

    // 12. The status bus, handlers appended below, started last.
    statusObserver_ = std::make_unique<StatusObserver>(*status_);

    // 13. The diagnostics dump on errors, first of the status handlers.
    fileLogSink_ = std::make_unique<FileLogSink>(
        FileLogSink::defaultDirectory(), 900.0, 60.0, [] { return QDateTime::currentDateTimeUtc(); },
        &FileLogSink::writeDiagnosticsDump);
    fileLogSink_->attach(*statusObserver_);

    // 20. The quit gate. No capture controller exists yet, so nothing is ever in flight.
    gate_ = std::make_unique<AppTerminationGate>();
    gate_->onHoldChanged = [this](bool holding) {
        if (holding)
            writeQuitHoldMarker(int32_t(QCoreApplication::applicationPid()), appDelegate_->quitHoldMarkerPath(),
                                QDateTime::currentDateTimeUtc());
    };
    gate_->reply = [this](bool terminate) { appDelegate_->replyToTerminate(terminate); };
    AppTerminationGate::shared() = gate_.get();

    // 21–22. Relaunch guard, update delegate and the updater, started at once.
    relaunchGuard_ = std::make_unique<UpdateRelaunchGuard>();
    relaunchGuard_->isBusy = [this] {
        const AppStatus& s = status_->status();
        return s.is(AppStatus::Case::recording) || s.is(AppStatus::Case::processing);
    };
    statusObserver_->handlers.push_back([this](const AppStatus&) {
        if (!gate_->isHoldingTermination()) relaunchGuard_->resumeIfIdle();
    });
    gate_->resumeRelaunchIfIdle = [this] { relaunchGuard_->resumeIfIdle(); };
    updateDelegate_ = std::make_unique<UpdateDelegate>(*status_, *relaunchGuard_);
    updater_ = std::make_unique<UpdateFeed>();
    updater_->isNewer = [](const QString& build) { return StatusManager::isNewerBuild(build, StatusManager::currentAppBuild()); };
    updater_->didFindValidUpdate = [this](const QString& v, const QString& b) { updateDelegate_->updaterDidFindValidUpdate(v, b); };
    updater_->didNotFindUpdate = [this](const QString& e) { updateDelegate_->updaterDidNotFindUpdate(e); };
    updater_->startUpdater();

    // 23. The quit-release handler, last.
    statusObserver_->handlers.push_back([this](const AppStatus&) { gate_->releaseWhenIdle(); });

    // 24. The status item.
    menuBar_ = std::make_unique<TrayShell>();
    connect(menuBar_.get(), &TrayShell::quitRequested, this, [this] {
        Logger::general().info("■ Quit requested from the menu");
        appDelegate_->requestQuit();
    });
    menuBar_->show();
    activation_ = std::make_unique<InstanceActivationServer>();
    connect(activation_.get(), &InstanceActivationServer::activationRequested, this, [this] {
        Logger::general().info("Another copy asked to bring this one to the front");
        menuBar_->bringToFront();
    });
    activation_->listen();

    // 25.
    statusObserver_->start();

    // 26. The branch.
    if (isTestHost()) Logger::general().info("Test host — app engine boot suppressed (#518)");

    // 27.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &MurmurbridgeApp::willTerminate);
    startedUp_ = true;
}

MurmurbridgeApp::~MurmurbridgeApp() {
    if (gate_ && AppTerminationGate::shared() == gate_.get()) AppTerminationGate::shared() = nullptr;
}

void MurmurbridgeApp::willTerminate() {
    // The surfaces go first so nothing new can start while the rest winds down.
    if (menuBar_) menuBar_.reset();
    Logger::general().info("■ Murmurbridge stopped");
}

}  // namespace mb
