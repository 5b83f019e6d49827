// A first run as a new user meets it: a fresh home, the built program under the test's X
// display, and a local hub that serves a small random Whisper model slowly under the file
// name of whichever model this computer's memory picks. The user picks 日本語, clicks
// through, watches the download and the preparation, dictates into the try-out field with
// the Talk key while espeak-ng speaks into the sound server, and finishes. Variants: a
// broken transfer, a dead hub, and a window closed while the download still runs.
#include "E2ESupport.h"

#include "models/ModelManager.h"
#include "platform/keys/KeyCode.h"
#include "platform/system/ProcessInfo.h"
#include "platform/xsupport/X11TestSupport.h"
#include "runtimes/whisper/WhisperModelWriter.h"
#include "runtimes/whisper/WhisperVariant.h"
#include "support/TestSupport.h"
#include "support/fakes/FakeHub.h"
#include "support/sound/TestSoundServer.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPoint>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

namespace mb::test {
namespace {

const QString kTitle = QStringLiteral("Welcome to Murmurbridge");
const QString kDeferred =
    QStringLiteral("Onboarding closed while the speech model is missing or downloading — start deferred (#718)");
const QString kStartingNow = QStringLiteral("Onboarding closed before the ready step started the app — starting now (#718)");

// Where things are in the 520 × 580 window: the Japanese tile (fourth row, left, as far
// as the list shows it), and the large button at the foot of each step.
constexpr int kJapaneseX = 141, kJapaneseY = 405;
constexpr int kFootButtonX = 260, kFootButtonY = 498;

// The model the Ready step will pick here: Japanese is a Whisper language.
ModelInfo pickedModel() { return ModelManager::suggestedSpeechModel(ProcessInfo::physicalMemory() >> 30, false); }

// A hub with the Whisper repository holding a small random model under the picked name.
class ModelHub {
public:
    explicit ModelHub(const QString& scratch) {
        const QString path = scratch + QStringLiteral("/random-model.bin");
        WhisperModelWriter(whisperHyperParameters(64, 2, 2, 2), 7, 0.2f, [](const std::string&) { return ggml::GgmlType::f16; })
            .write(path.toStdString());
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) model_ = f.readAll();
        for (const std::string& name : whisperVariantFiles(pickedModel().id.toStdString()))
            files_.insert(QString::fromStdString(name), FakeHub::RepoFile(model_));
        hub_.addRepository(ModelManager::whisperRepository(), QStringLiteral("main"), files_);
    }
    // Every file in pieces, the whole taking about `seconds`.
    void serveSlowly(double seconds) {
        for (auto it = files_.begin(); it != files_.end(); ++it) {
            const int pieces = std::max(1, int(seconds * 10));
            hub_.answer(FakeHub::fileTarget(ModelManager::whisperRepository(), QStringLiteral("main"), it.key()),
                        FakeHub::Answer(200, it->content, {}, FakeHub::Behaviour::slow, it->content.size() / pieces + 1, 100));
        }
    }
    // Every file breaks off after its first bytes.
    void dropTransfers() {
        for (auto it = files_.begin(); it != files_.end(); ++it)
            hub_.answer(FakeHub::fileTarget(ModelManager::whisperRepository(), QStringLiteral("main"), it.key()),
                        FakeHub::Answer(200, it->content, {}, FakeHub::Behaviour::drop, 1000));
    }
    // Every file answers 404.
    void answerMissing() {
        for (auto it = files_.begin(); it != files_.end(); ++it)
            hub_.answer(FakeHub::fileTarget(ModelManager::whisperRepository(), QStringLiteral("main"), it.key()),
                        FakeHub::Answer(404, "Entry not found"));
    }
    QString url() const { return hub_.url().toString(QUrl::StripTrailingSlash); }
    int fileRequests() const {
        int n = 0;
        for (const QString& r : hub_.requests()) n += r.contains(QLatin1String("/resolve/"));
        return n;
    }

private:
    FakeHub hub_;
    QByteArray model_;
    QMap<QString, FakeHub::RepoFile> files_;
};

std::optional<QString> onboardingWindow() {
    const std::optional<QByteArray> out =
        runProgram(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"), u'^' + kTitle + u'$'});
    if (!out) return std::nullopt;
    const QString id = QString::fromLatin1(out->trimmed()).section(u'\n', 0, 0);
    if (id.isEmpty()) return std::nullopt;
    return id;
}

bool clickInWindow(const QString& window, int x, int y) {
    const bool ok = bool(runProgram(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                                                                QString::number(x), QString::number(y), QStringLiteral("click"),
                                                                QStringLiteral("1")}));
    settle(400);  // the step's slide
    return ok;
}

// The window as the display shows it.
QImage grab(const QString& window) {
    const std::optional<QByteArray> png =
        runProgram(QStringLiteral("import"), {QStringLiteral("-window"), window, QStringLiteral("png:-")});
    return png ? QImage::fromData(*png, "PNG") : QImage();
}

void keep(const QImage& image, const QString& name) {
    const QString dir = mb::test::buildPath(u"/onboarding-renders");
    QDir().mkpath(dir);
    image.save(dir + QStringLiteral("/e2e-") + name + QStringLiteral(".png"));
}

// Pixels of the error banner's light background: a banner stands in the window.
int bannerPixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            if (image.pixel(x, y) == qRgb(0xFD, 0xE8, 0xE8)) ++n;
    return n;
}

// The middle of the lowest text drawn in the accent colour above the finish area: under
// the download box that is "Cancel Download" (the progress bar stands above it; below lie
// Get Started, muted while disabled, and the step dots).
std::optional<QPoint> lowestAccentText(const QImage& image) {
    // Smoothed glyphs mix the accent with the white behind them: strongly blue pixels.
    const auto accent = [&image](int x, int y) {
        const QRgb p = image.pixel(x, y);
        return qBlue(p) > 180 && qBlue(p) - qRed(p) > 120;
    };
    int bottom = -1;
    for (int y = std::min(image.height(), kFootButtonY - 60) - 1; y >= 0 && bottom < 0; --y)
        for (int x = 0; x < image.width(); ++x)
            if (accent(x, y)) {
                bottom = y;
                break;
            }
    if (bottom < 0) return std::nullopt;
    int left = image.width(), right = -1;
    for (int y = std::max(0, bottom - 12); y <= bottom; ++y)
        for (int x = 0; x < image.width(); ++x)
            if (accent(x, y)) left = std::min(left, x), right = std::max(right, x);
    return QPoint((left + right) / 2, bottom - 5);
}

// The desktop's close button: WM_DELETE_WINDOW to the window.
bool askToClose(const QString& window) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!c || xcb_connection_has_error(c)) return false;
    const auto atom = [c](const char* name) {
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
        free(r);
        return a;
    };
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = xcb_window_t(window.toULong());
    e.type = atom("WM_PROTOCOLS");
    e.data.data32[0] = atom("WM_DELETE_WINDOW");
    e.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, e.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
    // A round trip before the connection goes: the X server drops what a client sent just
    // before it hung up (on a busy display, about one request in three).
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
    return true;
}

QJsonObject storedSettings(const ProgramHome& home) {
    QFile f(home.configFolder() + QStringLiteral("/settings.json"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

class FirstRunEndToEnd : public SoundServerTest {
protected:
    void SetUp() override {
        MB_REQUIRE_X11();
        SoundServerTest::SetUp();
        if (IsSkipped()) return;
        for (const char* tool : {"espeak-ng", "paplay", "xdotool", "import"})
            if (!hasProgram(QString::fromLatin1(tool))) GTEST_SKIP() << tool << " is not installed (scripts/install-deps)";
    }

    // Starts on a fresh home and clicks through to the Ready step with 日本語 chosen.
    QString clickToReady(RunningProgram& program, const ProgramHome& home) {
        EXPECT_TRUE(program.waitForLog(QStringLiteral("Onboarding window shown"), 30000)) << program.log().toStdString();
        std::optional<QString> window;
        EXPECT_TRUE(waitUntil([&] { return bool(window = onboardingWindow()); }, 10000));
        if (!window) return {};
        settle(600);  // the fade-in
        EXPECT_TRUE(clickInWindow(*window, kJapaneseX, kJapaneseY));
        EXPECT_TRUE(waitUntil([&] { return storedSettings(home).value(QStringLiteral("inputLanguage")).toString() == u"ja"; }, 5000))
            << "the choice is stored at once";
        EXPECT_TRUE(clickInWindow(*window, kFootButtonX, kFootButtonY));  // Continue
        EXPECT_TRUE(clickInWindow(*window, kFootButtonX, kFootButtonY));  // Next
        return *window;
    }

    // The same, until the Ready step's download has asked the hub for a file.
    QString clickToDownloading(RunningProgram& program, const ProgramHome& home, const ModelHub& hub) {
        const QString window = clickToReady(program, home);
        if (window.isEmpty()) return {};
        const bool asked = waitUntil([&] { return hub.fileRequests() > 0; }, 20000);
        EXPECT_TRUE(asked) << program.log().toStdString();
        return asked ? window : QString();
    }
};

}  // namespace

TEST_F(FirstRunEndToEnd, ANewUserPicksJapaneseWatchesTheDownloadDictatesAndFinishes) {
    ProgramHome home;
    ModelHub hub(dir.path());
    hub.serveSlowly(6);
    const QString speech = dir.filePath(QStringLiteral("speech.wav"));
    ASSERT_TRUE(SoundServer::makeSpeech(speech, QStringLiteral("Please write this sentence into the field.")));

    {
        RunningProgram program(home, hub.url());
        const QString window = clickToReady(program, home);
        ASSERT_FALSE(window.isEmpty());
        ASSERT_TRUE(waitUntil([&] { return hub.fileRequests() > 0; }, 20000)) << program.log().toStdString();
        settle(1500);
        keep(grab(window), QStringLiteral("downloading"));
        EXPECT_FALSE(program.log().contains(QStringLiteral("Event tap verified active"))) << "nothing starts before the model";
        EXPECT_EQ(storedSettings(home).value(QStringLiteral("activeWhisperModel")).toString(), pickedModel().id);

        // The model lands, the program starts from the Ready step, the hot keys come up.
        ASSERT_TRUE(program.waitForLog(QStringLiteral("Event tap verified active"), 120000)) << program.log().toStdString();
        keep(grab(window), QStringLiteral("ready"));
        EXPECT_EQ(program.log().count(QStringLiteral("Model download attempt")), 0) << program.log().toStdString();
        EXPECT_EQ(hub.fileRequests(), int(whisperVariantFiles(pickedModel().id.toStdString()).size()))
            << "one download for the model, though the start sequence looks for it too";

        {
            HeldKey talkKey(KeyCodes::rightOption);
            ASSERT_TRUE(program.waitForLog(QStringLiteral("▶ startRecording: streamingTask launched"), 10000))
                << program.log().toStdString();
            ASSERT_TRUE(SoundServer::playAndWait(speech));
            settle(300);
        }
        ASSERT_TRUE(waitUntil([&] { return home.historyEntries().size() == 1; }, 60000)) << program.log().toStdString();
        const QString dictated = home.historyEntries().front().text;
        EXPECT_FALSE(dictated.isEmpty());
        RecordProperty("dictated", dictated.toStdString());
        EXPECT_EQ(home.historyEntries().front().language, QStringLiteral("ja"));
        settle(1500);
        keep(grab(window), QStringLiteral("try-out"));
        // What the field holds, copied out of it as a user would.
        runProgram(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--window"), window, QStringLiteral("ctrl+a")});
        runProgram(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--window"), window, QStringLiteral("ctrl+c")});
        EXPECT_TRUE(waitUntil([&] { return QGuiApplication::clipboard()->text().contains(dictated); }, 5000))
            << "field: " << QGuiApplication::clipboard()->text().toStdString() << "\ndictated: " << dictated.toStdString();

        // Get Started closes the window; the program goes on.
        ASSERT_TRUE(clickInWindow(window, kFootButtonX, kFootButtonY));
        ASSERT_TRUE(waitUntil([&] { return !onboardingWindow(); }, 5000));
        EXPECT_TRUE(storedSettings(home).value(QStringLiteral("onboardingCompleted")).toBool());
        EXPECT_EQ(storedSettings(home).value(QStringLiteral("inputLanguage")).toString(), QStringLiteral("ja"));
        EXPECT_FALSE(program.log().contains(kStartingNow)) << "the Ready step had started it";
        EXPECT_EQ(program.log().count(QStringLiteral("Event tap verified active")), 1);
    }

    RunningProgram again(home, hub.url());
    ASSERT_TRUE(again.waitForLog(QStringLiteral("Event tap verified active"), 60000, 2)) << again.log().toStdString();
    EXPECT_FALSE(onboardingWindow()) << "a second launch shows no window";
    EXPECT_EQ(again.log().count(QStringLiteral("Onboarding window shown")), 1);
}

TEST_F(FirstRunEndToEnd, AMissingFileABrokenTransferAndADeadHubShowTheirBanner) {
    enum class Fault { missingFile, droppedTransfer, deadHub };
    for (Fault fault : {Fault::missingFile, Fault::droppedTransfer, Fault::deadHub}) {
        const char* name = fault == Fault::missingFile ? "missing-file" : fault == Fault::droppedTransfer ? "dropped-transfer" : "dead-hub";
        SCOPED_TRACE(name);
        ProgramHome home;
        ModelHub hub(dir.path());
        if (fault == Fault::missingFile) hub.answerMissing();
        if (fault == Fault::droppedTransfer) hub.dropTransfers();
        RunningProgram program(home, fault == Fault::deadHub ? QStringLiteral("http://127.0.0.1:9") : hub.url());
        const QString window = clickToReady(program, home);
        ASSERT_FALSE(window.isEmpty());
        ASSERT_TRUE(program.waitForLog(QStringLiteral("Model download failed for ") + pickedModel().id, 90000))
            << program.log().toStdString();
        // A 404 is a failed download ("Download Failed"); a lost or refused connection is the
        // network's ("No Network Connection").
        EXPECT_EQ(program.log().contains(QStringLiteral("HubError.network")), fault != Fault::missingFile)
            << program.log().toStdString();
        settle(500);
        const QImage shot = grab(window);
        keep(shot, QString::fromLatin1(name));
        EXPECT_GT(bannerPixels(shot), 500) << "the error banner stands in the window";
        EXPECT_FALSE(program.log().contains(QStringLiteral("Event tap verified active")));
    }
}

TEST_F(FirstRunEndToEnd, ClosingDuringTheDownloadStartsTheProgramWhenItEnds) {
    ProgramHome home;
    ModelHub hub(dir.path());
    hub.serveSlowly(8);
    RunningProgram program(home, hub.url());
    const QString window = clickToDownloading(program, home, hub);
    ASSERT_FALSE(window.isEmpty());
    ASSERT_TRUE(askToClose(window));
    ASSERT_TRUE(program.waitForLog(kDeferred, 15000)) << program.log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !onboardingWindow(); }, 5000)) << "the window closes";
    EXPECT_TRUE(storedSettings(home).value(QStringLiteral("onboardingCompleted")).toBool()) << "stored before the hand-off";
    EXPECT_FALSE(program.log().contains(QStringLiteral("Event tap verified active")));
    ASSERT_TRUE(program.waitForLog(kStartingNow, 30000)) << program.log().toStdString() << "requests: " << hub.fileRequests();
    ASSERT_TRUE(program.waitForLog(QStringLiteral("Event tap verified active"), 60000)) << program.log().toStdString();
    EXPECT_LT(program.log().indexOf(kDeferred), program.log().indexOf(kStartingNow));
}

// Cancel Download, then the close button: the program cannot start without the model the
// user declined, and its status says so, with where to get it, instead of "Starting...".
TEST_F(FirstRunEndToEnd, ClosingAfterCancellingTheDownloadSaysTheSpeechModelIsMissing) {
    ProgramHome home;
    ModelHub hub(dir.path());
    hub.serveSlowly(120);
    RunningProgram program(home, hub.url());
    const QString window = clickToDownloading(program, home, hub);
    ASSERT_FALSE(window.isEmpty());
    settle(1000);  // the progress row
    const std::optional<QPoint> cancel = lowestAccentText(grab(window));
    ASSERT_TRUE(cancel) << "no Cancel Download";
    ASSERT_TRUE(clickInWindow(window, cancel->x(), cancel->y()));
    ASSERT_TRUE(program.waitForLog(QStringLiteral("Download cancelled by user"), 10000)) << program.log().toStdString();
    keep(grab(window), QStringLiteral("cancelled"));
    ASSERT_TRUE(askToClose(window));
    ASSERT_TRUE(program.waitForLog(kDeferred, 15000)) << program.log().toStdString();
    EXPECT_TRUE(program.waitForLog(QStringLiteral("→ error(Your speech model is not downloaded yet. You can start it again "
                                                  "here, or later in Settings › Speech & Text.)"),
                                   10000))
        << program.log().toStdString();
    EXPECT_FALSE(program.log().contains(kStartingNow));
}

}  // namespace mb::test
