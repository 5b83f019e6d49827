// Shows every kit component side by side in the light and the dark scheme; the meters
// move so the easing can be watched, and a switch stands in for the desktop's Reduce
// Motion setting. Below them a processing activity runs, in the full and the compact row.
#include "format_assistant/FormatAssistantSheet.h"
#include "models/ModelDownloading.h"
#include "models/ModelManager.h"
#include "models/views/ModelListCard.h"
#include "models/views/ModelsDiskUsageFooter.h"
#include "formats/FormatLibrary.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/motion/ReduceMotion.h"
#include "preview/ProcessingActivityRow.h"
#include "platform/clipboard/SystemPasteboard.h"
#include "session_window/MeetingResultView.h"
#include "session_window/SpeakerAssignmentView.h"
#include "settings/AppSettings.h"
#include "ui/SecondaryButton.h"
#include "ui-gallery/ComponentSheet.h"
#include "ui/CustomToggle.h"
#include "ui/ThemeLabel.h"
#include "ui/WaveformView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Downloads that only pretend: ten steps of progress over five seconds, nothing written.
class PretendDownloader : public mb::ModelDownloading {
public:
    bool isOnline() const override { return true; }
    qint64 availableDiskSpace() const override { return std::numeric_limits<qint64>::max(); }
    QCoro::Task<void> download(mb::ModelInfo, mb::ModelDownloadProgress progress,
                               mb::CancellationToken cancellation) override {
        for (int i = 1; i <= 10; ++i) {
            if (!co_await mb::cancellableSleep(std::chrono::milliseconds(500), cancellation)) throw mb::CancellationError();
            if (progress) progress(i, 10, i / 10.0);
        }
    }
};

QPalette schemePalette(bool dark) {
    QPalette p = QApplication::palette();
    p.setColor(QPalette::Window, dark ? QColor(0x1E1E1E) : QColor(0xFFFFFF));
    p.setColor(QPalette::WindowText, dark ? QColor(0xFFFFFF) : QColor(0x1A1A1A));
    return p;
}

// Shows a page in a window of its own that is at most as large as the screen's free room;
// the page scrolls inside it when it is taller or wider.
void showScrolling(QScrollArea& frame, QWidget* page, const QString& title) {
    frame.setWindowTitle(title);
    frame.setFrameShape(QFrame::NoFrame);
    frame.setWidgetResizable(true);
    frame.setWidget(page);
    const QRect room = frame.screen()->availableGeometry();
    const QSize wanted = page->sizeHint() + QSize(frame.verticalScrollBar()->sizeHint().width(),
                                                  frame.horizontalScrollBar()->sizeHint().height());
    frame.resize(std::min(wanted.width(), room.width()), std::min(wanted.height(), room.height()));
    frame.show();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Murmurbridge UI gallery"));

    bool reduceMotion = mb::ReduceMotion::queryDesktop();
    mb::ReduceMotion::setQuery([&] { return reduceMotion; });

    QScrollArea windowFrame;
    auto* window = new QWidget;
    auto* column = new QVBoxLayout(window);
    auto* bar = new QHBoxLayout;
    auto* motion = new mb::CustomToggle(reduceMotion, QStringLiteral("Reduce Motion"));
    QObject::connect(motion, &mb::CustomToggle::isOnChanged, [&](bool on) { reduceMotion = on; });
    bar->addWidget(motion);
    bar->addWidget(new mb::ThemeLabel(QStringLiteral("Reduce Motion (switches and new meters)"),
                                      mb::ThemeTokens::textPrimary(), mb::ThemeTokens::fontBody()));
    bar->addStretch();

    // The format assistant over a library of its own in a temporary folder, so that trying
    // it never touches the user's formats; templates only, no test run.
    QTemporaryDir libraryFolder;
    mb::InMemoryUserDefaults defaults;
    mb::AppSettings settings(defaults);
    mb::FormatLibrary library(settings, libraryFolder.path());
    bar->addWidget(new mb::SecondaryButton(QStringLiteral("Format assistant\u2026"), [&] {
        auto shown = std::make_shared<QPointer<mb::FormatAssistantSheet>>();
        const auto close = [shown] {
            if (*shown) (*shown)->close();
        };
        auto* sheet = new mb::FormatAssistantSheet(
            library, mb::FormatAssistantGenerator{}, {}, [close](const mb::OutputFormat&) { close(); }, close, window);
        *shown = sheet;
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->show();
    }));
    column->addLayout(bar);

    auto* panes = new QHBoxLayout;
    QList<mb::WaveformView*> meters;
    for (bool dark : {false, true}) {
        auto* sheet = new mb::ComponentSheet;
        sheet->setPalette(schemePalette(dark));
        sheet->setMinimumWidth(520);
        panes->addWidget(sheet);
        meters += sheet->meters();
    }
    column->addLayout(panes);

    // A live activity, started now and expected in 4 s, so the row turns overdue after 12 s.
    mb::ProcessingActivity activity;
    activity.id = QUuid::createUuid();
    activity.phase = mb::ProcessingActivity::Phase::writingNotes();
    activity.startedAt = activity.phaseStartedAt = QDateTime::currentDateTimeUtc();
    activity.expected = std::chrono::seconds(4);
    activity.canCancel = true;
    auto* rows = new QHBoxLayout;
    for (bool dark : {false, true}) {
        auto* pane = new QWidget;
        pane->setPalette(schemePalette(dark));
        pane->setAutoFillBackground(true);
        auto* rowColumn = new QVBoxLayout(pane);
        rowColumn->addWidget(new mb::ProcessingActivityRow(activity, [] {}, false));
        rowColumn->addWidget(new mb::ProcessingActivityRow(activity, [] {}, true));
        rows->addWidget(pane);
    }
    column->addLayout(rows);

    // The speaker cards of a finished session, naming two speakers.
    const QList<mb::SpeakerEvidence::Card> speakerCards = mb::SpeakerEvidence::cards(mb::SpeakerEvidence::candidates({
        {QStringLiteral("S1"), 0, 2, QStringLiteral("Hi everyone, thanks for joining.")},
        {QStringLiteral("S2"), 2, 9, QStringLiteral("Thanks for having me here today")},
        {QStringLiteral("S1"), 64, 80,
         QStringLiteral("So let us start with the budget for next year and what changed since the last review, "
                        "because the numbers moved quite a bit over the summer and we need to agree on the plan.")},
    }));
    auto speakerNames = std::make_shared<QMap<QString, QString>>();
    const mb::SpeakerNameBinding nameBinding{[speakerNames] { return *speakerNames; },
                                             [speakerNames](const QMap<QString, QString>& m) { *speakerNames = m; }};
    auto* speakers = new QHBoxLayout;
    for (bool dark : {false, true}) {
        auto* pane = new QWidget;
        pane->setPalette(schemePalette(dark));
        pane->setAutoFillBackground(true);
        auto* paneColumn = new QVBoxLayout(pane);
        paneColumn->addWidget(new mb::SpeakerAssignmentView(speakerCards, nameBinding, [] {}, [] {}));
        speakers->addWidget(pane);
    }
    column->addLayout(speakers);

    QTimer levels;
    qint64 step = 0;
    QObject::connect(&levels, &QTimer::timeout, [&] {
        ++step;
        for (int i = 0; i < meters.size(); ++i)
            meters[i]->setAudioLevel(float(0.5 + 0.5 * std::sin(double(step) * 0.15 + i)));
    });
    levels.start(50);

    showScrolling(windowFrame, window, QStringLiteral("Murmurbridge UI gallery"));

    // The notes view of a finished sample session in both schemes; its actions only print.
    mb::SessionResultContent session;
    session.summary = QStringLiteral("S1: The launch moves to May.\nS2: The budget stays as planned.");
    session.notes = {QStringLiteral("S1: Launch moves to May"), QStringLiteral("Marketing starts in April")};
    session.actionItems = {QStringLiteral("S2: Send the budget sheet by Friday")};
    session.keyTerms = {QStringLiteral("GA: general availability")};
    session.transcript = QStringLiteral("The launch moves to May. The budget stays as planned.");
    session.speakerAttributedTranscript = QStringLiteral(
        "S1: The launch moves to May, which is the main thing today.\nS2: The budget stays as planned, I will send "
        "the sheet.");
    session.recordedAt = QDateTime::currentDateTime();
    session.durationSeconds = 754;
    session.madeOnThisMac = true;
    session.diarizationOutcome = std::nullopt;
    session.droppedChunks = 1;
    mb::SystemPasteboard pasteboard;
    QScrollArea notesFrame;
    auto* notesWindow = new QWidget;
    auto* notesRow = new QHBoxLayout(notesWindow);
    for (bool dark : {false, true}) {
        mb::MeetingResultView::Inputs in;
        in.content = session;
        in.onRetry = [] { qInfo("retry"); };
        in.onAction = [](mb::MeetingResultAction a, const QString& attendees) {
            qInfo("%s with attendees \"%s\"", qPrintable(mb::meetingResultActionName(a)), qPrintable(attendees));
        };
        in.onSpeakerNames = [](const std::optional<QMap<QString, QString>>& names) {
            qInfo("speaker names: %lld", qlonglong(names ? names->size() : 0));
        };
        in.pasteboard = &pasteboard;
        in.showToast = [](const QString& text) { qInfo("toast: %s", qPrintable(text)); };
        auto* view = new mb::MeetingResultView(std::move(in));
        view->setPalette(schemePalette(dark));
        notesRow->addWidget(view);
    }
    showScrolling(notesFrame, notesWindow, QStringLiteral("Session notes"));

    // The model rows and the disk footer over a live manager in a temporary folder, with
    // downloads that only pretend, in both schemes.
    QTemporaryDir modelsFolder;
    mb::ModelManager::Setup modelSetup;
    modelSetup.rootOverride = modelsFolder.path();
    modelSetup.downloader = std::make_shared<PretendDownloader>();
    modelSetup.diarizationProbe = [] { return false; };
    mb::ModelManager models(std::move(modelSetup));
    QScrollArea modelsFrame;
    auto* modelsWindow = new QWidget;
    auto* modelsRow = new QHBoxLayout(modelsWindow);
    for (bool dark : {false, true}) {
        auto* pane = new QWidget;
        pane->setPalette(schemePalette(dark));
        pane->setAutoFillBackground(true);
        auto* paneColumn = new QVBoxLayout(pane);
        auto* list = new mb::ModelListCard(pane);
        const auto fill = [list, &models] {
            QList<mb::ModelRow::Inputs> rows;
            for (const mb::ModelInfo& m : mb::ModelInfo::allModels()) {
                mb::ModelRow::Inputs in = mb::ModelRow::stateFrom(models, m);
                in.showsUseButton = true;
                in.onSelect = [] { qInfo("use"); };
                in.onDownload = [&models, m] { models.startDownload(m); };
                in.onDelete = [&models, id = m.id] { models.deleteModel(id); };
                in.onCancel = [&models, id = m.id] { models.cancelDownload(id); };
                rows << in;
            }
            list->setRows(rows);
        };
        for (auto signal : {&mb::ModelManager::downloadedModelsChanged, &mb::ModelManager::downloadingModelsChanged,
                            &mb::ModelManager::downloadProgressChanged, &mb::ModelManager::downloadFailuresChanged})
            QObject::connect(&models, signal, list, fill);
        fill();
        paneColumn->addWidget(list);
        paneColumn->addWidget(new mb::ModelsDiskUsageFooter(models, [] { qInfo("manage models"); }, pane));
        modelsRow->addWidget(pane);
    }
    showScrolling(modelsFrame, modelsWindow, QStringLiteral("Model rows"));
    return app.exec();
}
