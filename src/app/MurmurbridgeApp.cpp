#include "app/MurmurbridgeApp.h"

#include "app/AppController.h"
#include "app/AppTerminationGate.h"
#include "app/CrashReporter.h"
#include "app/FileLogSink.h"
#include "app/HardwareCheck.h"
#include "app/SingleInstanceGuard.h"
#include "app/StatusObserver.h"
#include "app/UpdateRelaunchGuard.h"
#include "audio/AudioDeviceManager.h"
#include "cleanup/CustomDictionary.h"
#include "dictation/RecordingController.h"
#include "formats/FormatLibrary.h"
#include "history/TranscriptionHistory.h"
#include "history_views/RecordingTimelineView.h"
#include "menubar/MenuBarManager.h"
#include "menubar/MenuDropdownView.h"
#include "menubar/MenuFormatRows.h"
#include "models/LiveModelDownloader.h"
#include "menubar/SettingsOpener.h"
#include "menubar/SpillRecoveryCard.h"
#include "menubar/ToastNotificationBridge.h"
#include "menubar/TranscriptionCard.h"
#include "platform/notifications/FreedesktopNotifier.h"
#include "platform/desktopsettings/DesktopSettings.h"
#include "menubar/StatusBarSection.h"
#include "models/ModelManager.h"
#include "notes/MeetingStore.h"
#include "onboarding/OnboardingControllerStart.h"
#include "onboarding/OnboardingWindowController.h"
#include "platform/audiodevices/QtAudioDeviceSystem.h"
#include "platform/autostart/LoginItemService.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/desktop/DesktopLayer.h"
#include "platform/instances/RunningInstances.h"
#include "platform/keys/CommandLineKeys.h"
#include "platform/microphone/MicrophonePermission.h"
#include "platform/portal/DesktopEntry.h"
#include "platform/tray/TrayIcon.h"
#include "preview/ProcessingActivityRow.h"
#include "preview/ResultPreviewController.h"
#include "platform/clipboard/SystemPasteboard.h"
#include "session_window/SessionResultPreviewView.h"
#include "llm/LLMManager.h"
#include "llm/accelerators/LocalCLIProcess.h"
#include "speech/manager/EngineManager.h"
#include "speech/manager/STTManager.h"
#include "speech/whisper/TranscriptionEngine.h"
#include "platform/log/Logger.h"
#include "platform/updates/UpdateFeed.h"
#include "settings/AppSettings.h"
#include "platform/stores/ApplicationSupportDirectory.h"
#include "platform/stores/StoreLeftovers.h"
#include "settings/StatusManager.h"
#include "settings/TestHost.h"
#include "sessions/DiarizationModelMigration.h"
#include "sessions/DiarizationService.h"
#include "settings_window/AboutTab.h"
#include "settings_window/FormatManagerTab.h"
#include "settings_window/ModelsTab.h"
#include "settings_window/GeneralSections.h"
#include "settings_window/HistoryTab.h"
#include "settings_window/SettingsWindow.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>

// The program's own resources live in this static library; outside the namespace, as Qt asks.
static void initAppResources() { Q_INIT_RESOURCE(app); }

namespace mb {

MurmurbridgeApp::MurmurbridgeApp() {
    // 1. The delegate, with its quit-hold marker path.
    appDelegate_ = std::make_unique<AppDelegate>(applicationSupportDirectory() + QStringLiteral("/quit-hold.pid"));

    // 2. The first-run window's controller; no window yet.
    onboardingController_ = std::make_unique<OnboardingWindowController>();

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

    // Alone now, so any temporary file beside a store is a save some earlier run never finished.
    const QDateTime processStart =
        RunningInstances::launchDateOf(int32_t(QCoreApplication::applicationPid())).value_or(QDateTime::currentDateTimeUtc());
    for (const QString& store : {JsonUserDefaults::defaultFilePath(), TranscriptionHistory::defaultFileURL(),
                                 FormatLibrary::defaultFileURL(),
                                 MeetingStore::defaultFileURL(),
                                 CustomDictionary::defaultFileURL(), appDelegate_->quitHoldMarkerPath()})
        removeInterruptedSaves(store, processStart);
    // A command-line run or probe that a crash interrupted left the user's words behind.
    LocalCLIProcess::removeLeftoverRunItems(QDir::tempPath());
    // The reachability the command-line engines read before each run; its monitor lives on
    // the main thread.
    if (!isTestHost()) LocalCLIProcess::NetworkSnapshot::shared().start();

    // 6–7. Settings (reads every key, runs migrations) and the shared status.
    settings_ = &AppSettings::shared();
    MicrophonePermission::useStore(&settings_->defaults());
    status_ = std::make_unique<StatusManager>(*settings_);

    // 8–11. The stores and the devices: the history (loads history.json), the dictionary,
    // the model manager and the input devices.
    history_ = std::make_unique<TranscriptionHistory>();
    customDictionary_ = std::make_unique<CustomDictionary>();
    auto downloader = std::make_shared<LiveModelDownloader>();
    downloader->downloadDiarizationModel = [](std::function<void(double)> progress, CancellationToken cancellation) {
        return DiarizationService::downloadModel(std::move(progress), std::move(cancellation));
    };
    modelManager_ = std::make_unique<ModelManager>(std::nullopt, std::move(downloader));
    audioDeviceManager_ = std::make_unique<AudioDeviceManager>(
        std::make_shared<QtAudioDeviceSystem>(), settings_->selectedMicUID(),
        [settings = settings_](const QString& uid) { settings->setSelectedMicUID(uid); });
    // The access check records from the microphone the user chose, as a dictation would.
    const auto followChosenMicrophone = [devices = audioDeviceManager_.get()] {
        MicrophonePermission::setRequestDevice(devices->selectedDeviceID());
    };
    followChosenMicrophone();
    connect(audioDeviceManager_.get(), &AudioDeviceManager::selectedDeviceUIDChanged, this, followChosenMicrophone);
    connect(audioDeviceManager_.get(), &AudioDeviceManager::inputDevicesChanged, this, followChosenMicrophone);

    // 12. The status bus, handlers appended below, started last.
    statusObserver_ = std::make_unique<StatusObserver>(*status_);

    // 13. The diagnostics dump on errors, first of the status handlers.
    fileLogSink_ = std::make_unique<FileLogSink>(
        FileLogSink::defaultDirectory(), 900.0, 60.0, [] { return QDateTime::currentDateTimeUtc(); },
        &FileLogSink::writeDiagnosticsDump);
    fileLogSink_->attach(*statusObserver_);

    // 14–15. The session store and the Whisper engine, no model loaded.
    meetingStore_ = std::make_unique<MeetingStore>();
    auto whisperEngine = std::make_shared<TranscriptionEngine>();

    // 16–19. The controller and the second half of the graph.
    appController_ = std::make_unique<AppController>(*status_, *settings_, *history_, *meetingStore_,
                                                     *customDictionary_, whisperEngine);
    appController_->audioDeviceManager = audioDeviceManager_.get();
    modelManager_->connect(appController_->llmManager(), appController_->engineManager().sttManager());
    RecordingController& recording = *appController_->recordingController();

    // 20. The quit gate over the controller.
    gate_ = std::make_unique<AppTerminationGate>();
    gate_->isResultOpen = [&recording] { return recording.openTalkPreviews() > 0 || recording.openSessionResults() > 0; };
    gate_->closeResults = [&recording] { recording.resultPreview().dismiss(); };
    gate_->isTalkBusy = [&recording] { return recording.isTalkDictationInFlight(); };
    gate_->stopTalkRecording = [this, &recording] {
        if (!status_->status().is(AppStatus::Case::recording)) return;
        startDetachedTask([&recording](CancellationToken) -> QCoro::Task<void> {
            return [](RecordingController* r) -> QCoro::Task<void> {
                co_await r->stopCapture(CaptureStopTrigger::talkKeyRelease);
            }(&recording);
        });
    };
    recording.onSessionResultClosed = [this] { gate_->releaseWhenIdle(); };
    recording.onTalkDictationSettled = [this] { gate_->releaseWhenIdle(); };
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
        return isBusyForRelaunch(status_->status(), appController_ ? appController_->recordingController() : nullptr);
    };
    statusObserver_->handlers.push_back([this](const AppStatus&) {
        if (!gate_->isHoldingTermination()) relaunchGuard_->resumeIfIdle();
    });
    gate_->resumeRelaunchIfIdle = [this] { relaunchGuard_->resumeIfIdle(); };
    recording.onTalkPreviewClosed = [this] { gate_->releaseOrResumeRelaunch(); };
    updateDelegate_ = std::make_unique<UpdateDelegate>(*status_, *relaunchGuard_);
    updater_ = std::make_unique<UpdateFeed>();
    updater_->didFindValidUpdate = [this](const QString& v, const QString& b) { updateDelegate_->updaterDidFindValidUpdate(v, b); };
    updater_->didNotFindUpdate = [this](const QString& e) { updateDelegate_->updaterDidNotFindUpdate(e); };
    updater_->showUserCheckOutcome = [this](const QString& text) { status_->showToast(text); };
    updater_->startUpdater();

    // 23. The quit-release handler, last.
    statusObserver_->handlers.push_back([this](const AppStatus&) { gate_->releaseWhenIdle(); });

    // 24. The status item, following the status; the controller reaches the menu through it.
    menuBar_ = std::make_unique<MenuBarManager>(*status_, *settings_, audioDeviceManager_.get(), menuCommands());
    menuBar_->checkForUpdatesAction = [updater = updater_.get()] { updater->checkForUpdates(); };
    appController_->presentMenuSurface = [menu = QPointer<MenuBarManager>(menuBar_.get())] {
        if (menu) menu->presentMenuSurface();
    };
    // The recording notice, asked for by a session start or a promotion, opens over the menu.
    MenuDropdownView::recordingNoticeFactory() = [controller = QPointer<AppController>(appController_.get())](
                                                     QWidget* parent, std::function<void()>, std::function<void()>) {
        return controller ? controller->showRecordingConsentSheet(parent) : nullptr;
    };
    // Settings..., Ctrl+, and every other way into the settings open the one window.
    SettingsOpener::shared().openWindow = [this] { openSettingsWindow(); };
    DiagnosticsExport::shared().folder = [] { return FileLogSink::defaultDirectory(); };
    DiagnosticsExport::shared().write = &FileLogSink::writeDiagnosticsDump;
    // The Talk preview panel opens under the tray icon and converts with the format library.
    ResultPreviewController& preview = appController_->recordingController()->resultPreview();
    preview.services.settings = settings_;
    preview.services.formatLibrary = &FormatLibrary::shared();
    // A stopped session opens its result window over the session's own facts.
    {
        SessionResultPreviewView::Services window;
        window.settings = settings_;
        window.formats = [] { return FormatLibrary::shared().formats(); };
        window.pasteboard = new SystemPasteboard(this);
        window.showToast = [status = QPointer<StatusManager>(status_.get())](const QString& text) {
            if (status) status->showToast(text);
        };
        window.settingsAccess.settings = settings_;
        window.settingsAccess.announceSettingsRequest = [] { Q_EMIT SettingsOpener::shared().settingsWindowRequested(); };
        window.settingsAccess.openSettings = [] {
            if (SettingsOpener::shared().openWindow) SettingsOpener::shared().openWindow();
        };
        window.settingsAccess.activate = [this] {
            if (!settingsWindow_) return;
            settingsWindow_->raise();
            settingsWindow_->activateWindow();
        };
        appController_->recordingController()->sessionWindowContent =
            [window](QString transcript, SessionStopArtifacts artifacts,
                     std::function<QCoro::Task<MeetingSummaryLLMReadiness>()> readiness,
                     RecordingController::HostedSessionSummarize summarize, RecordingController::SpeakerNames names) {
                SessionResultContent::WindowSession session;
                session.rawTranscript = std::move(transcript);
                session.speakerAttributedTranscript = artifacts.speakerAttributedTranscript;
                session.speakerSegments = artifacts.speakerSegments;
                session.audioSegmentsDropped = artifacts.droppedCount;
                session.diarizationOutcome = artifacts.diarizationOutcome;
                session.recordedAt = artifacts.startedAt.value_or(QDateTime::currentDateTimeUtc());
                session.durationSeconds = artifacts.durationSeconds;
                return SessionResultPreviewView::contentFactory(std::move(session), std::move(summarize),
                                                                std::move(readiness), std::move(names), window);
            };
    }
    preview.trayIconGeometry = [menu = QPointer<MenuBarManager>(menuBar_.get())]() -> std::optional<QRect> {
        if (!menu || !menu->statusItem()) return std::nullopt;
        return menu->statusItem()->geometry();
    };
    // Whatever opens the settings, the panel steps behind them.
    connect(&SettingsOpener::shared(), &SettingsOpener::settingsWindowRequested, &preview,
            &ResultPreviewController::settingsRequested);
    // The status row: the running job while one is processed, else the status.
    MenuDropdownView::rowFactories()[MenuRow::statusRow] = [](const MenuRowContext& c, QWidget* parent) -> QWidget* {
        if (c.status.status().kind() == AppStatus::Case::processing && c.status.processingActivity())
            return new ProcessingActivityRow(*c.status.processingActivity(), c.status.processingCancel(), false, parent);
        return new StatusBarSection(c.status, c.settings, parent);
    };
    // The transcription card: what the pipeline does now, the last result, the way out of an error.
    MenuDropdownView::rowFactories()[MenuRow::transcriptionCard] =
        [controller = QPointer<AppController>(appController_.get())](const MenuRowContext& c, QWidget* parent) -> QWidget* {
        TranscriptionCard::Actions actions;
        if (controller) {
            actions.retryHotkeySetup = [controller] {
                if (controller) controller->retryHotkeySetup();
            };
            actions.reloadModels = [controller] {
                if (!controller) return;
                controller->engineManager().scheduleReload([controller](CancellationToken) {
                    return [](QPointer<AppController> app) -> QCoro::Task<void> {
                        if (app) co_await app->startUp();
                    }(controller);
                });
            };
        }
        actions.openAccessibilitySettings = [] { DesktopSettings::open(DesktopSettingsPane::accessibility); };
        return new TranscriptionCard(c.status, c.settings, std::move(actions), parent);
    };
    // The unfinished session recordings: the newest with Transcribe and Discard.
    MenuDropdownView::rowFactories()[MenuRow::spillRecoveryCard] =
        [controller = QPointer<RecordingController>(&recording)](const MenuRowContext& c, QWidget* parent) -> QWidget* {
        if (!controller) return nullptr;
        SpillRecoveryCard::Actions actions;
        actions.transcribe = [controller](MeetingAudioBuffer::OrphanedSpill spill) -> QCoro::Task<void> {
            return [](QPointer<RecordingController> r, MeetingAudioBuffer::OrphanedSpill s) -> QCoro::Task<void> {
                if (r) co_await r->recoverSpill(std::move(s));
                if (r && r->onDrainPendingReloads) co_await r->onDrainPendingReloads();
            }(controller, std::move(spill));
        };
        actions.discard = [controller](const MeetingAudioBuffer::OrphanedSpill& spill) {
            if (controller) controller->discardSpill(spill);
        };
        SpillRecoveryCard* card =
            SpillRecoveryCard::make(controller->spillRecovery(), c.status, std::move(actions), parent);
        if (card) QObject::connect(card, &SpillRecoveryCard::emptinessChanged, card, c.rebuildSoon);
        return card;
    };
    // The capture switch, the format section and "Open Last Session".
    MenuFormatRows::Services formatRows;
    formatRows.library = &FormatLibrary::shared();
    formatRows.controllerStatus = [controller = QPointer<AppController>(appController_.get())]() -> StatusManager* {
        return controller ? &controller->status() : nullptr;
    };
    formatRows.selectFormat = [controller = QPointer<AppController>(appController_.get())](const OutputFormat& f) {
        if (controller) controller->selectFormat(f);
    };
    formatRows.recordingLibrary = [controller = QPointer<AppController>(appController_.get())]() -> RecordingLibrary* {
        return controller ? controller->recordingLibrary() : nullptr;
    };
    MenuFormatRows::install(std::move(formatRows));
    // A toast raised while the menu is closed reaches the user as a desktop notification.
    auto* notifier = new FreedesktopNotifier(QStringLiteral("murmurbridge"), QDBusConnection::sessionBus(), this);
    new ToastNotificationBridge(*status_, *notifier, [menu = QPointer<MenuBarManager>(menuBar_.get())] {
        return menu && menu->isPopoverShown();
    }, this);
    menuBar_->start();
    activation_ = std::make_unique<InstanceActivationServer>();
    connect(activation_.get(), &InstanceActivationServer::activationRequested, this, [this] {
        Logger::general().info("Another copy asked to bring this one to the front");
        menuBar_->presentMenuSurface();
    });
    // Portals know a program outside a sandbox by its desktop file.
    if (!isTestHost() && DesktopLayers::current() == DesktopLayer::wayland)
        DesktopEntry::ensureInstalled(appBundleIdentifier(), RunningInstances::ownExecutable());
    // Hot keys from the command line, for desktops without a shortcuts portal.
    CommandLineKeys::shared().setStore(&settings_->defaults());
    connect(activation_.get(), &InstanceActivationServer::keyRequested, this,
            [](const QString& id, bool down) { CommandLineKeys::shared().deliver(id, down); });
    activation_->listen();

    // 25.
    statusObserver_->start();

    // 26. The branch: nothing starts under a test host; else the start sequence, now or
    // once onboarding is done.
    if (isTestHost()) {
        Logger::general().info("Test host — app engine boot suppressed (#518)");
    } else if (settings_->onboardingCompleted()) {
        const StatusManager* status = status_.get();
        auto migration = DiarizationModelMigration::live(*modelManager_, *settings_, [status] {
            const AppStatus& s = status->status();
            return s.is(AppStatus::Case::launching) || s.is(AppStatus::Case::recording) ||
                   s.is(AppStatus::Case::processing);
        });
        [](QPointer<AppController> controller, DiarizationModelMigration migration) -> QCoro::Task<void> {
            if (controller) co_await controller->startUp();
            if (controller) co_await migration.run();
        }(appController_.get(), std::move(migration));
    } else {
        QPointer<AppController> controller(appController_.get());
        auto start = std::make_shared<OnboardingControllerStart>(
            [controller]() -> QCoro::Task<void> {
                return [](QPointer<AppController> c) -> QCoro::Task<void> {
                    if (c) co_await c->startUp();
                }(controller);
            },
            [settings = settings_, models = modelManager_.get()] {
                return OnboardingControllerStart::readLiveModelState(*settings, *models);
            });
        onboardingStart_ = start;
        // Waiting for a declined speech model is no start: the status says what is missing,
        // and its Reload Models fetches it, after which the deferral has nothing left to start.
        connect(start.get(), &OnboardingControllerStart::waitingForDeclinedModel, this, [status = status_.get()] {
            const QString text = speechModelNotDownloadedText();
            status->setModelLoadFailureMessage(text);
            status->setStatus(AppStatus::error(text));
        });
        connect(appController_.get(), &AppController::startUpBegan, start.get(), &OnboardingControllerStart::noteStartBegan);
        // The welcome screen shows the program's icon.
        if (QGuiApplication::windowIcon().isNull()) QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/app/murmurbridge.svg")));
        onboardingController_->show(*settings_, *modelManager_, *status_, start, [settings = settings_, start] {
            settings->setOnboardingCompleted(true);
            start->onboardingClosed();
        });
    }

    // 27.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &MurmurbridgeApp::willTerminate);
    startedUp_ = true;
}

void MurmurbridgeApp::openSettingsWindow() {
    if (!settingsWindow_) {
        SettingsWindowInputs inputs;
        inputs.customDictionary = customDictionary_.get();
        if (appController_)
            inputs.talkHotkeyChanged = [controller = QPointer<AppController>(appController_.get())] {
                if (controller) controller->talkHotkeyChanged();
            };
        inputs.slots = SettingsSlots::shared();
        installGeneralSections(inputs.slots.general, {audioDeviceManager_.get(), &LoginItemService::mainApp()});
        if (appController_ && appController_->recordingLibrary())
            inputs.slots.history = [controller = QPointer<AppController>(appController_.get()),
                                    dictionary = customDictionary_.get()]() -> QWidget* {
                if (!controller) return nullptr;
                HistoryTabInputs history;
                history.customDictionary = dictionary;
                history.recordingLibrary = controller->recordingLibrary();
                history.reprocessService = controller->reprocessService();
                history.discardRecoverableSpills = [controller] {
                    if (controller && controller->recordingController())
                        controller->recordingController()->discardRecoverableSpills();
                };
                history.recordingsList = [](const HistoryTabInputs& in) -> QWidget* {
                    if (!in.recordingLibrary) return nullptr;
                    return new RecordingTimelineView(*in.recordingLibrary, in.reprocessService,
                                                     in.discardRecoverableSpills);
                };
                return new HistoryTab(std::move(history));
            };
        // The formats tab, built anew per visit; its assistant reaches the language models
        // through the controller's job router while there is a controller.
        if (!inputs.slots.formats)
            inputs.slots.formats = [this]() -> QWidget* {
                FormatManagerTab::RouterProvider router;
                if (appController_)
                    router = [controller = QPointer<AppController>(appController_.get())] {
                        if (controller) return *controller->llmManager().makeJobRouter();
                        LLMJobRouter none;
                        none.base = [] { return LLMJobRouter::EnginePtr(); };
                        return none;
                    };
                return new FormatManagerTab(FormatLibrary::shared(), std::move(router), *settings_);
            };
        // Speech & Text, built anew per visit over the shared model manager.
        if (!inputs.slots.models && modelManager_)
            inputs.slots.models = [this]() -> QWidget* { return new ModelsTab(*settings_, *modelManager_); };
        settingsWindow_ = std::make_unique<SettingsWindow>(*settings_, std::move(inputs));
        initAppResources();
        settingsWindow_->setWindowIcon(QIcon(QStringLiteral(":/app/murmurbridge.svg")));
    }
    settingsWindow_->open();
}

MenuCommands MurmurbridgeApp::menuCommands() {
    QPointer<AppController> controller(appController_.get());
    MenuCommands c;
    c.sessionCaptureAvailable = [controller] { return controller && controller->sessionCaptureAvailable; };
    c.sessionButtonPressed = [controller]() -> QCoro::Task<void> {
        if (controller) co_await controller->sessionButtonPressed();
    };
    c.stopSession = [controller]() -> QCoro::Task<void> {
        if (controller) co_await controller->stopSession();
    };
    c.promoteToMeeting = [controller]() -> QCoro::Task<void> {
        if (controller) co_await controller->promoteToSession();
    };
    c.recordingNoticeAccepted = [controller]() -> QCoro::Task<void> {
        if (controller) co_await controller->recordingNoticeAccepted();
    };
    c.restoreModeBeforeNotice = [controller] {
        if (controller) controller->restoreModeBeforeNotice();
    };
    c.quit = [this] {
        Logger::general().info("■ Quit requested from the menu");
        appDelegate_->requestQuit();
    };
    return c;
}

bool MurmurbridgeApp::isBusyForRelaunch(const AppStatus& status, const RecordingController* recording) {
    if (status.is(AppStatus::Case::recording) || status.is(AppStatus::Case::processing)) return true;
    return recording && recording->openTalkPreviews() > 0;
}

MurmurbridgeApp::~MurmurbridgeApp() {
    if (gate_ && AppTerminationGate::shared() == gate_.get()) AppTerminationGate::shared() = nullptr;
}

void MurmurbridgeApp::willTerminate() {
    // The surfaces go first so nothing new can start while the rest winds down.
    if (menuBar_) {
        menuBar_->tearDown();
        menuBar_.reset();
    }
    SettingsOpener::shared().openWindow = nullptr;
    settingsWindow_.reset();
    if (appController_) appController_->shutdown();
    // The process ends right after this, with no destructor run.
    waitForStoreWrites(meetingStore_.get(), history_.get(), &FormatLibrary::shared());
    Logger::general().info("■ Murmurbridge stopped");
}

void MurmurbridgeApp::waitForStoreWrites(MeetingStore* meetings, TranscriptionHistory* history, FormatLibrary* formats) {
    if (meetings) meetings->waitForWrites();
    if (history) history->waitForWrites();
    if (formats) formats->waitForWrites();
}

}  // namespace mb
