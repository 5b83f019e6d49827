/*
 * Shows the last onboarding step and drives it from the speech model's download to a first
 * dictation. The first show leads to appear(), which sets engine and model, starts the download if
 * needed and asks for the application start once the model is on disk. Changes in settings, models
 * and status lead to refresh(), which derives the phase anew, rebuilds the content only when the
 * phase differs and updates the rest in place. One try-out panel is moved between the compiling
 * and ready contents, and its text is kept in testResult_ across them.
 */
#include "onboarding/OnboardingReadyStep.h"

#include "core/SizeAndLanguageFormatting.h"
#include "core/SpeechLanguage.h"
#include "menubar/LaunchChecklist.h"
#include "models/ModelManager.h"
#include "onboarding/OnboardingControllerStart.h"
#include "onboarding/OnboardingWidgets.h"
#include "platform/keys/AccessibilityTrust.h"
#include "platform/keys/PlatformKeyTexts.h"
#include "platform/motion/ReduceMotion.h"
#include "platform/system/ProcessInfo.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"
#include "ui/ActivitySpinner.h"
#include "ui/KitDrawing.h"
#include "ui/OnboardingErrorBanner.h"
#include "ui/SymbolIcons.h"
#include "ui/SymbolView.h"
#include "ui/ThemeLabel.h"

#include <QGraphicsOpacityEffect>
#include <QHash>
#include <QHBoxLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace mb {

namespace {

const QString kSpeechSetupManualKey = QStringLiteral("speechSetupManual");

// A 64-pt circle in a colour with a white symbol on it, read by its label.
class StatusCircle : public QWidget, public AccessibleView {
public:
    StatusCircle(ThemeColor color, QString symbol, QString label, QWidget* parent)
        : QWidget(parent), color_(std::move(color)), symbol_(std::move(symbol)), label_(std::move(label)) {
        setFixedSize(64, 64);
    }
    AccessibleFacts accessibleFacts() const override { return AccessibleFacts::named(QAccessible::Graphic, label_); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color_.in(this));
        p.drawEllipse(rect());
        // The symbol is centred: 18 + 28 + 18 = 64.
        SymbolIcons::paint(p, QRectF(18, 18, 28, 28), symbol_, 28, Qt::white);
    }

private:
    ThemeColor color_;
    QString symbol_;
    QString label_;
};

// A thin linear bar in the accent colour: filled to the fraction, or a moving stretch
// when there is none.
class DownloadProgressBar : public QWidget, public AccessibleView {
public:
    // The timer is only prepared here; it starts in setFraction(), once the bar is visible and has
    // no fraction.
    explicit DownloadProgressBar(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
        setFixedHeight(6);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        timer_->setInterval(30);
        QObject::connect(timer_, &QTimer::timeout, this, [this] {
            // One pass takes about 1 / 0.015 = 67 ticks of 30 ms, so roughly two seconds; fmod
            // keeps the phase below 1.
            phase_ = std::fmod(phase_ + 0.015, 1.0);
            update();
        });
    }
    // The timer runs only for a visible bar without a fraction, so a hidden or determinate bar
    // causes no repaints by itself.
    void setFraction(std::optional<double> fraction) {
        fraction_ = fraction;
        if (fraction_ || !isVisible()) timer_->stop();
        else timer_->start();
        update();
    }
    std::optional<double> fraction() const { return fraction_; }
    AccessibleFacts accessibleFacts() const override {
        AccessibleFacts f = AccessibleFacts::named(QAccessible::ProgressBar, {});
        // int() cuts off the decimals, so 0.999 reads as 99% and 100% appears only at the full
        // fraction. Without a fraction no value is given.
        if (fraction_) f.value = QStringLiteral("%1%").arg(int(*fraction_ * 100));
        return f;
    }

protected:
    // Setting the same fraction again restarts the timer that hideEvent() stopped, if the bar is
    // still indeterminate.
    void showEvent(QShowEvent*) override { setFraction(fraction_); }
    void hideEvent(QHideEvent*) override { timer_->stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QRectF r(rect());
        QColor track = ThemeTokens::accent().in(this);
        track.setAlphaF(0.18);
        p.setBrush(track);
        p.drawPath(KitDrawing::capsule(r));
        p.setBrush(ThemeTokens::accent().in(this));
        if (fraction_) {
            const double f = std::clamp(*fraction_, 0.0, 1.0);
            // The filled part is at least as wide as it is high, so that its round ends keep their
            // shape: 1% of a 300-pt bar would be 3 pt and is drawn as 6. At zero nothing is
            // filled.
            if (f > 0) p.drawPath(KitDrawing::capsule(QRectF(r.left(), r.top(), std::max(r.height(), r.width() * f), r.height())));
        } else {
            // The stretch enters from beyond the left edge and leaves beyond the right one, so the
            // jump from phase 1 back to 0 is not seen. For a width of 200, w is 60 and x runs from
            // -60 to 200; at phase 0.5 it is 70, the middle.
            const qreal w = r.width() * 0.3, x = r.left() + (r.width() + w) * phase_ - w;
            p.setClipRect(r);
            p.drawPath(KitDrawing::capsule(QRectF(x, r.top(), w, r.height())));
        }
    }

private:
    std::optional<double> fraction_;
    double phase_ = 0;
    QTimer* timer_;
};

// The large indeterminate spinner in a 64-pt frame.
QWidget* largeSpinner(const QString& label, QWidget* parent) {
    auto* frame = new QWidget(parent);
    frame->setFixedSize(64, 64);
    auto* l = new QVBoxLayout(frame);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(new ActivitySpinner(ActivitySpinner::Size::large, label, frame), 0, Qt::AlignCenter);
    return frame;
}

ThemeLabel* heading(const QString& text, int size, QWidget* parent) {
    return new ThemeLabel(text, ThemeTokens::textPrimary(), ThemeTokens::systemFont(size, QFont::Bold), parent);
}

OnboardingBox* infoBox(const QString& text, QWidget* parent) {
    auto* box = new OnboardingBox(parent);
    box->content()->addWidget(wrappedLabel(text, ThemeTokens::textSecondary(), ThemeTokens::systemFont(13, QFont::Normal), box));
    return box;
}

ThemeLabel* caption(const QString& text, int size, QWidget* parent) {
    return wrappedLabel(text, ThemeTokens::textMuted(), ThemeTokens::systemFont(size, QFont::Normal), parent);
}

}  // namespace

OnboardingReadyStep::Environment OnboardingReadyStep::Environment::system() {
    // Both are functions, called anew at each use, so a change in key access shows at the next
    // refresh.
    return {[] { return ProcessInfo::physicalMemory(); }, [] { return AccessibilityTrust::canPostKeys(); }};
}

OnboardingReadyStep::OnboardingReadyStep(AppSettings& settings, ModelManager& modelManager, StatusManager& status,
                                         std::shared_ptr<OnboardingControllerStart> controllerStart,
                                         std::function<void()> onComplete, QWidget* parent, Environment environment)
    : QWidget(parent), settings_(settings), modelManager_(modelManager), status_(status),
      controllerStart_(std::move(controllerStart)), onComplete_(std::move(onComplete)), env_(std::move(environment)),
      reduceMotion_(ReduceMotion::isOn()) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(16);
    column->addStretch(1);
    // Only what is in this slot is replaced with the phase. The finish area below sits outside it
    // and lasts as long as the step, and the two stretches keep the content centred vertically.
    phaseSlot_ = new QVBoxLayout;
    phaseSlot_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(phaseSlot_);
    column->addStretch(1);

    auto* finish = new QVBoxLayout;
    finish->setSpacing(8);
    getStarted_ = OnboardingButton::large(tr("Get Started"), 220, ThemeTokens::textMuted(), [this] { getStarted(); }, this);
    finish->addWidget(getStarted_, 0, Qt::AlignHCenter);
    waiting_ = caption(tr("Waiting for your speech model — or skip it above."), 11, this);
    finish->addWidget(waiting_);
    column->addLayout(finish);

    // Must exist before the refresh() at the end of the constructor, since buildPhase() hides and
    // reparents it without a null check.
    tryPanel_ = buildTryPanel();
    tryPanel_->hide();

    // The language decides the suggested model and several texts, and the hotkey settings feed the
    // panel's hint, so a change to any of these needs a refresh. The list works because these
    // signals all have the same member pointer type.
    for (auto signal : {&AppSettings::inputLanguageChanged, &AppSettings::sttEngineOverrideChanged,
                        &AppSettings::activeWhisperModelChanged, &AppSettings::hotkeyNameChanged,
                        &AppSettings::hotkeyToggleModeChanged})
        connect(&settings_, signal, this, &OnboardingReadyStep::refresh);
    for (auto signal : {&ModelManager::downloadingModelsChanged, &ModelManager::downloadProgressChanged,
                        &ModelManager::downloadProgressFractionChanged, &ModelManager::downloadETAStringChanged,
                        &ModelManager::downloadFailuresChanged})
        connect(&modelManager_, signal, this, &OnboardingReadyStep::refresh);
    connect(&modelManager_, &ModelManager::downloadedModelsChanged, this, [this] {
        const bool onDisk = modelOnDisk();
        // Only the step from missing to present counts as an arrival, so another model finishing
        // while this one is already on disk starts nothing. Before appear() there is no baseline
        // to compare with, hence the check of appeared_.
        const bool arrived = appeared_ && onDisk && !lastOnDisk_;
        lastOnDisk_ = onDisk;
        if (arrived) startControllerIfModelReady();
        refresh();
    });
    connect(&status_, &StatusManager::statusChanged, this, &OnboardingReadyStep::refresh);
    connect(&status_, &StatusManager::lastTranscriptionChanged, this, [this] {
        const QString& text = status_.lastTranscription();
        if (text.isEmpty()) return;
        // Kept even while the panel is inactive, so that a text arriving during the compiling
        // phase appears in the field once setPanelActive(true) fills it.
        testResult_ = text;
        // An equal text is not set again, because setPlainText() would reset the cursor and the
        // undo history.
        if (panelActive_ && field_->toPlainText() != text) field_->setPlainText(text);
        refreshTryPanel();
    });
    // Builds the first content before the step is shown. No download starts from here; that waits
    // for appear().
    refresh();
}

// ---- Derived -----------------------------------------------------------------------------

bool OnboardingReadyStep::isParakeetLanguage() const { return parakeetLanguageCodes().contains(settings_.inputLanguage()); }

// Worked out anew at each call from memory and language, so after a language change the disk,
// download and error checks all look at the new model's id.
ModelInfo OnboardingReadyStep::suggestedModel() const {
    // The shift turns bytes into whole GiB, rounded down: 17179869184 bytes give 16, and one byte
    // less gives 15. Without a memory function the value is 0.
    const quint64 memoryGiB = (env_.physicalMemory ? env_.physicalMemory() : 0) >> 30;
    return ModelManager::suggestedSpeechModel(memoryGiB, isParakeetLanguage());
}

bool OnboardingReadyStep::modelOnDisk() const { return modelManager_.downloadedModels().contains(suggestedModel().id); }
bool OnboardingReadyStep::modelDownloading() const { return modelManager_.downloadingModels().contains(suggestedModel().id); }

// Looks only at the suggested model's failure, so a failed download of another model shows no
// banner here. Both network kinds lead to the same message.
std::optional<OnboardingError> OnboardingReadyStep::downloadError() const {
    const ModelInfo model = suggestedModel();
    const auto it = modelManager_.downloadFailures().constFind(model.id);
    if (it == modelManager_.downloadFailures().constEnd()) return std::nullopt;
    switch (it->kind()) {
    case ModelDownloadFailure::Kind::insufficientDiskSpace:
        return OnboardingError::insufficientDiskSpace(model.name, it->requiredGB());
    case ModelDownloadFailure::Kind::noInternet:
    case ModelDownloadFailure::Kind::network: return OnboardingError::networkUnavailable();
    case ModelDownloadFailure::Kind::failed: return OnboardingError::downloadFailed(model.name, it->message());
    }
    return std::nullopt;
}

// The order of the checks is the priority. An error or ready status wins over the model's state,
// and a model on disk wins over an earlier cancel. Downloading is what remains, so it also covers
// the time before appear() and a failed download, whose banner is shown in that phase.
OnboardingPhase OnboardingReadyStep::phase() const {
    const AppStatus& s = status_.status();
    if (s.is(AppStatus::Case::error)) return {OnboardingPhase::Case::error, s.text()};
    if (s.is(AppStatus::Case::ready)) return {OnboardingPhase::Case::ready, {}};
    if (modelOnDisk()) return {OnboardingPhase::Case::compiling, {}};
    if (didCancelDownload_) return {OnboardingPhase::Case::cancelled, {}};
    return {OnboardingPhase::Case::downloading, {}};
}

// Skipping opens the way out without a ready status; skipDownload() is offered only in the
// cancelled phase.
bool OnboardingReadyStep::finishConditionHolds() const {
    return status_.status().is(AppStatus::Case::ready) || didSkipDownload_;
}

// ---- Operations --------------------------------------------------------------------------

void OnboardingReadyStep::startAutoDownloadIfNeeded() {
    // Runs once until cancelDownload() clears the mark. This keeps a later call from overwriting
    // the engine choice, and lets resumeDownload() go through the whole set-up again.
    if (autoDownloadStarted_) return;
    autoDownloadStarted_ = true;
    const bool parakeet = isParakeetLanguage();
    // With the manual setting on, the engine is fixed to the one that fits the language;
    // otherwise, also when the setting was never stored, the override is removed.
    if (settings_.defaults().boolValue(kSpeechSetupManualKey).value_or(false))
        settings_.setSttEngineOverride(parakeet ? STTEngineType::parakeet : STTEngineType::whisper);
    else
        settings_.setSttEngineOverride(std::nullopt);
    const ModelInfo model = suggestedModel();
    // Only a Whisper id names the Whisper model: a Parakeet id there would be looked for
    // as a Whisper model as soon as the language went to a Whisper one.
    if (!parakeet) settings_.setActiveWhisperModel(model.id);
    // A model that is present or already on its way is not requested a second time.
    if (!modelOnDisk() && !modelDownloading()) modelManager_.startDownload(model);
}

void OnboardingReadyStep::startControllerIfModelReady() {
    // Checked before the mark is set, so that a call made too early does not use up the one start
    // request.
    if (!modelOnDisk()) return;
    if (controllerStarted_) return;
    controllerStarted_ = true;
    if (controllerStart_) controllerStart_->requestStart();
}

// Each show of the step queues a call, and only the first one does the work. The downloaded set is
// refreshed first because the steps after it decide by that set.
void OnboardingReadyStep::appear() {
    if (appeared_) return;
    appeared_ = true;
    modelManager_.refreshDownloadedModels(true);
    startAutoDownloadIfNeeded();
    // The baseline for the arrival check in the downloadedModelsChanged handler.
    lastOnDisk_ = modelOnDisk();
    // A model that was there from the beginning never arrives, so its start has to be asked for
    // here. If the handler has already done so, controllerStarted_ keeps it to one request.
    startControllerIfModelReady();
    refresh();
}

void OnboardingReadyStep::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // After the current event: the step is on screen when its reactions run.
    QTimer::singleShot(0, this, &OnboardingReadyStep::appear);
}

void OnboardingReadyStep::cancelDownload() {
    modelManager_.cancelDownload(suggestedModel().id);
    // Lets resumeDownload() pass the once-only check in startAutoDownloadIfNeeded().
    autoDownloadStarted_ = false;
    didCancelDownload_ = true;
    // With this mark, closing the onboarding while the model is missing makes
    // OnboardingControllerStart wait instead of starting the application.
    if (controllerStart_) controllerStart_->setDownloadDeclined(true);
    refresh();
}

// The decline is taken back before the download starts. An earlier skip stays in force, so a user
// who chose it can still finish while the download runs.
void OnboardingReadyStep::resumeDownload() {
    didCancelDownload_ = false;
    if (controllerStart_) controllerStart_->setDownloadDeclined(false);
    startAutoDownloadIfNeeded();
    refresh();
}

void OnboardingReadyStep::skipDownload() {
    // The declined mark stays set from the cancel, so finishing the onboarding this way still
    // leaves the start waiting for the model.
    didSkipDownload_ = true;
    refresh();
}

void OnboardingReadyStep::retryDownload() { modelManager_.startDownload(suggestedModel()); }

void OnboardingReadyStep::tryAgain() {
    // Clearing the mark allows another request. If the model is no longer on disk nothing is asked
    // for now, and its later arrival can do it.
    controllerStarted_ = false;
    startControllerIfModelReady();
}

// The finish condition is not checked here; refreshFinishArea() enforces it by enabling the
// button.
void OnboardingReadyStep::getStarted() {
    if (onComplete_) onComplete_();
}

// ---- Texts -------------------------------------------------------------------------------

QString OnboardingReadyStep::hotkeyHint(const QString& keyName, bool toggleMode) {
    return toggleMode ? tr("Press %1 to start, press again to stop.").arg(keyName) : tr("Hold %1 and speak.").arg(keyName);
}

QString OnboardingReadyStep::deliveryHint() const {
    // Whether keys can really be posted, not only whether access was once granted.
    if (env_.canPostKeys && env_.canPostKeys()) return tr("Your text is inserted where your cursor is.");
    return tr("Your text is copied — paste it with %1.").arg(PlatformKeyTexts::pasteShortcut());
}

QString OnboardingReadyStep::sampleSentence(const QString& code) {
    static const QHash<QString, QString> sentences{
        {QStringLiteral("de"), QStringLiteral("Franz jagt im komplett verwahrlosten Taxi quer durch Bayern.")},
        {QStringLiteral("en"), QStringLiteral("The quick brown fox jumps over the lazy dog.")},
        {QStringLiteral("fr"), QStringLiteral("Le renard brun rapide saute par-dessus le chien paresseux.")},
        {QStringLiteral("es"), QStringLiteral("El veloz zorro marrón salta sobre el perro perezoso.")},
        {QStringLiteral("it"), QStringLiteral("La volpe marrone veloce salta sopra il cane pigro.")},
        {QStringLiteral("pt"), QStringLiteral("A rápida raposa marrom salta sobre o cão preguiçoso.")},
        {QStringLiteral("ja"), QStringLiteral("今日はとても天気が良いですね。散歩に行きましょう。")},
        {QStringLiteral("ko"), QStringLiteral("오늘 날씨가 정말 좋네요. 산책하러 갈까요?")},
        {QStringLiteral("zh"), QStringLiteral("今天天气真好，我们去散步吧。")},
        {QStringLiteral("nl"), QStringLiteral("De snelle bruine vos springt over de luie hond.")},
        {QStringLiteral("pl"), QStringLiteral("Szybki brązowy lis przeskakuje nad leniwym psem.")},
        {QStringLiteral("sv"), QStringLiteral("Den snabba bruna räven hoppar över den lata hunden.")},
        {QStringLiteral("da"), QStringLiteral("Den hurtige brune ræv springer over den dovne hund.")},
        {QStringLiteral("no"), QStringLiteral("Den raske brune reven hopper over den late hunden.")},
        {QStringLiteral("fi"), QStringLiteral("Nopea ruskea kettu hyppää laiskan koiran yli.")},
        {QStringLiteral("cs"), QStringLiteral("Rychlá hnědá liška skáče přes líného psa.")},
    };
    // Codes must match exactly; one without an entry, such as "tr", gets this English line.
    return sentences.value(code, QStringLiteral("Hold the hotkey and start speaking..."));
}

QString OnboardingReadyStep::sampleLine(const QString& code) {
    return tr("Try saying: \"%1\"").arg(sampleSentence(code));
}

QString OnboardingReadyStep::downloadedModelLine() const {
    // Both values go in with one arg() call, so a percent sign and digit in the first could not be
    // taken for the second's place.
    return tr("Speech model for %1 · %2 — Downloaded ✓")
        .arg(localizedLanguageName(settings_.inputLanguage(), QLocale()), formatGigabytes(suggestedModel().sizeGB, QLocale()));
}

QString OnboardingReadyStep::loadingHeading() const {
    return isParakeetLanguage() ? tr("Loading Parakeet...") : tr("Loading Whisper...");
}

AccessibleFacts OnboardingReadyStep::accessibleFacts() const {
    return AccessibleFacts::named(QAccessible::Pane, tr("Step 3 of 3: Ready"));
}

// ---- Drawing -----------------------------------------------------------------------------

void OnboardingReadyStep::refresh() {
    const OnboardingPhase now = phase();
    // Progress signals come often, and rebuilding for each would restart the spinner and the fade.
    // built_ forces the first build, when shownPhase_ describes nothing on screen yet. The phase
    // comes first because the three calls below work on the widgets it creates.
    if (!built_ || now != shownPhase_) buildPhase(now);
    refreshDownloadBox();
    refreshTryPanel();
    refreshFinishArea();
}

void OnboardingReadyStep::buildPhase(const OnboardingPhase& phase) {
    // Read before shownPhase_ is overwritten; it decides at the end whether the field takes the
    // focus.
    const bool wasReady = built_ && shownPhase_.kind == OnboardingPhase::Case::ready;
    built_ = true;
    shownPhase_ = phase;
    // The panel outlives the content it sits in.
    tryPanel_->hide();
    tryPanel_->setParent(this);
    // Takes all child widgets with it, so the panel must have been moved out above and the
    // pointers below are cleared. On the first build there is nothing to delete.
    delete phaseContent_.data();
    // Null tells the refresh methods that the current phase has no such widget: without a progress
    // bar refreshDownloadBox() returns at once, and without a skip link refreshFinishArea() leaves
    // it out.
    progressBar_ = nullptr;
    progressText_ = nullptr;
    etaText_ = nullptr;
    progressRow_ = nullptr;
    banner_ = nullptr;
    bannerSlot_ = nullptr;
    cancel_ = nullptr;
    skip_ = nullptr;
    // The banner went with the old content. If its error were still remembered,
    // refreshDownloadBox() would find no difference on the next downloading phase and show no
    // banner.
    shownError_.reset();

    auto* content = new QWidget(this);
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(16);
    const auto centred = [col](QWidget* w) { col->addWidget(w, 0, Qt::AlignHCenter); };
    using C = OnboardingPhase::Case;
    switch (phase.kind) {
    case C::downloading: {
        centred(largeSpinner(tr("Downloading model"), content));
        auto* titles = new QVBoxLayout;
        titles->setSpacing(4);
        titles->addWidget(heading(loadingHeading(), 22, content), 0, Qt::AlignHCenter);
        if (isParakeetLanguage()) titles->addWidget(caption(tr("Text appears as you speak."), 12, content));
        col->addLayout(titles);
        col->addWidget(buildDownloadBox(content));
        auto* slot = new QVBoxLayout;
        slot->setContentsMargins(0, 0, 0, 0);
        // Stays empty until refreshDownloadBox() has an error to show, which keeps the banner's
        // place between the box and the cancel link.
        bannerSlot_ = slot;
        col->addLayout(slot);
        cancel_ = OnboardingButton::link(tr("Cancel Download"), ThemeTokens::accent(), [this] { cancelDownload(); }, content);
        cancel_->setHint(tr("Stop downloading the speech model"));
        centred(cancel_);
        break;
    }
    case C::cancelled: {
        auto* circle = new StatusCircle(ThemeTokens::textMuted(), QStringLiteral("arrow.down.circle"), tr("Download stopped"), content);
        centred(circle);
        centred(heading(tr("Download stopped"), 22, content));
        col->addWidget(
            infoBox(speechModelNotDownloadedText() + QLatin1Char(' ') + tr("Dictation stays unavailable until it finishes."), content));
        auto* row = new QHBoxLayout;
        row->setSpacing(16);
        row->addStretch(1);
        auto* resume = OnboardingButton::link(tr("Resume Download"), ThemeTokens::accent(), [this] { resumeDownload(); }, content);
        resume->setHint(tr("Start the speech model download again"));
        row->addWidget(resume);
        skip_ = OnboardingButton::link(tr("Skip for now"), ThemeTokens::textSecondary(), [this] { skipDownload(); }, content);
        skip_->setHint(tr("Finish setup without the speech model"));
        skip_->setDisabledOpacity(1.0);  // the muted colour shows it
        row->addWidget(skip_);
        row->addStretch(1);
        col->addLayout(row);
        break;
    }
    case C::compiling: {
        // The tallest phase: tighter, so that the panel fits above the finish area.
        col->setSpacing(10);
        centred(largeSpinner(tr("Preparing models"), content));
        centred(heading(tr("Preparing for your computer..."), 22, content));
        auto* box = new OnboardingBox(content);
        box->content()->addWidget(new LaunchChecklist(status_, box));
        col->addWidget(box);
        col->addWidget(tryPanel_);
        // Empties and locks the field while the application is still preparing, before the panel
        // is shown; testResult_ is untouched.
        setPanelActive(false);
        tryPanel_->show();
        if (modelOnDisk())
            col->addWidget(caption(tr("No download needed — your speech model is already downloaded."), 12, content));
        col->addWidget(caption(tr("This is a one-time setup. Future launches will be instant."), 12, content));
        break;
    }
    case C::ready: {
        centred(new StatusCircle(ThemeTokens::success(), QStringLiteral("checkmark"), tr("Ready"), content));
        centred(heading(tr("Try it now"), 24, content));
        col->addWidget(tryPanel_);
        // Unlocks the field and puts back the text received or typed so far.
        setPanelActive(true);
        tryPanel_->show();
        auto* line = new QWidget(content);
        auto* l = new QHBoxLayout(line);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(8);
        l->addStretch(1);
        l->addWidget(new SymbolView(QStringLiteral("checkmark.circle.fill"), 12, ThemeTokens::success(), line));
        l->addWidget(new ThemeLabel(downloadedModelLine(), ThemeTokens::textSecondary(), ThemeTokens::systemFont(12, QFont::Normal), line));
        l->addStretch(1);
        line->setAccessibleName(downloadedModelLine());
        col->addWidget(line);
        break;
    }
    case C::error: {
        centred(new StatusCircle(ThemeTokens::error(), QStringLiteral("exclamationmark.triangle.fill"), tr("Error"), content));
        centred(heading(tr("Something went wrong"), 22, content));
        col->addWidget(infoBox(phase.text, content));
        centred(OnboardingButton::link(tr("Try Again"), ThemeTokens::accent(), [this] { tryAgain(); }, content));
        break;
    }
    }
    phaseSlot_->addWidget(content);
    phaseContent_ = content;
    // The content built in the constructor is not visible yet and appears without a fade.
    if (!reduceMotion_ && isVisible()) {
        auto* effect = new QGraphicsOpacityEffect(content);
        // The animation has no start value of its own and begins at the current one, so this is
        // where the fade starts.
        effect->setOpacity(0);
        content->setGraphicsEffect(effect);
        // A child of the content, so a phase change in the middle of a fade removes the animation
        // too.
        auto* fade = new QPropertyAnimation(effect, "opacity", content);
        fade->setDuration(300);
        fade->setEasingCurve(KitDrawing::easeInOut());
        fade->setEndValue(1.0);
        // Removing the effect, which also deletes it, ends the detour of painting the content
        // through an off-screen image.
        connect(fade, &QAbstractAnimation::finished, content, [content] { content->setGraphicsEffect(nullptr); });
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }
    // setPanelActive(true) has already enabled the field; a disabled one could not take the focus.
    // It is given on entering the phase, so the user can dictate without a click.
    if (phase.kind == OnboardingPhase::Case::ready && !wasReady) field_->setFocus(Qt::OtherFocusReason);
}

QWidget* OnboardingReadyStep::buildDownloadBox(QWidget* parent) {
    const ModelInfo model = suggestedModel();
    auto* box = new OnboardingBox(parent);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addStretch(1);
    header->addWidget(new SymbolView(QStringLiteral("arrow.down.circle"), 12, ThemeTokens::accent(), box));
    header->addWidget(new ThemeLabel(model.name, ThemeTokens::textPrimary(), ThemeTokens::systemFont(13, QFont::Medium), box));
    header->addWidget(new ThemeLabel(formatGigabytes(model.sizeGB, QLocale()), ThemeTokens::textMuted(),
                                     ThemeTokens::systemFont(11, QFont::Normal), box));
    header->addStretch(1);
    box->content()->addLayout(header);
    auto* bar = new DownloadProgressBar(box);
    progressBar_ = bar;
    box->content()->addWidget(bar);
    auto* row = new QWidget(box);
    auto* r = new QHBoxLayout(row);
    r->setContentsMargins(0, 0, 0, 0);
    // Both labels start empty; refresh() calls refreshDownloadBox() right after the build, which
    // fills or hides them.
    progressText_ = new ThemeLabel(QString(), ThemeTokens::textMuted(), ThemeTokens::systemFont(11, QFont::Normal), row);
    r->addWidget(progressText_);
    r->addStretch(1);
    etaText_ = new ThemeLabel(QString(), ThemeTokens::textMuted(), ThemeTokens::systemFont(10, QFont::Normal), row);
    r->addWidget(etaText_);
    progressRow_ = row;
    box->content()->addWidget(row);
    return box;
}

void OnboardingReadyStep::refreshDownloadBox() {
    if (!progressBar_) return;
    const QString id = suggestedModel().id;
    const bool failed = modelManager_.downloadFailures().contains(id);
    const auto text = modelManager_.downloadProgress().constFind(id);
    // A failure hides the progress even if a progress text is still stored. Otherwise the text's
    // presence alone decides, since the fraction and the remaining time may be missing.
    const bool showProgress = !failed && text != modelManager_.downloadProgress().constEnd();
    progressBar_->setVisible(showProgress);
    progressRow_->setVisible(showProgress);
    if (showProgress) {
        const auto fraction = modelManager_.downloadProgressFraction().constFind(id);
        // The cast holds because buildDownloadBox() is the only place that sets progressBar_ to a
        // widget. A missing fraction becomes nullopt, which turns the bar into the moving stretch.
        static_cast<DownloadProgressBar*>(progressBar_.data())
            ->setFraction(fraction != modelManager_.downloadProgressFraction().constEnd() ? std::optional<double>(*fraction)
                                                                                         : std::nullopt);
        progressText_->setText(*text);
        const auto eta = modelManager_.downloadETAString().constFind(id);
        const bool hasEta = eta != modelManager_.downloadETAString().constEnd();
        etaText_->setVisible(hasEta);
        etaText_->setText(hasEta ? *eta : QString());
    }
    const std::optional<OnboardingError> error = downloadError();
    // The banner is replaced only when the error differs, so it stays put during the many
    // refreshes. When the error is gone, the old banner is deleted and none takes its place.
    if (error != shownError_) {
        delete banner_.data();
        banner_ = nullptr;
        shownError_ = error;
        if (error && bannerSlot_) {
            // Retry goes straight to the manager, not through the automatic set-up.
            banner_ = new OnboardingErrorBanner(*error, [this] { retryDownload(); }, phaseContent_);
            bannerSlot_->addWidget(banner_);
        }
    }
    // After a failure or before the download begins there is nothing to cancel, so the link is
    // hidden.
    if (cancel_) cancel_->setVisible(modelDownloading());
}

QWidget* OnboardingReadyStep::buildTryPanel() {
    auto* panel = new OnboardingBox(this);
    panel->content()->setSpacing(8);
    hotkeyHint_ = wrappedLabel(QString(), ThemeTokens::textSecondary(), ThemeTokens::systemFont(13, QFont::Normal), panel);
    deliveryHint_ = caption(QString(), 12, panel);
    panel->content()->addWidget(hotkeyHint_);
    panel->content()->addWidget(deliveryHint_);
    field_ = new QPlainTextEdit(panel);
    field_->setFont(ThemeTokens::fontBody());
    field_->setFixedHeight(50);
    field_->setFrameShape(QFrame::NoFrame);
    field_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    field_->document()->setDocumentMargin(8);
    field_->setAccessibleName(tr("Try-out field"));
    connect(field_, &QPlainTextEdit::textChanged, this, [this] {
        // Only an active panel's text is the user's; the empty field of the preparing state must
        // not overwrite testResult_.
        if (!panelActive_) return;
        testResult_ = field_->toPlainText();
        placeholder_->setVisible(testResult_.isEmpty());
    });
    panel->content()->addWidget(field_);
    // The overlay in the field's top-leading corner.
    preparingOverlay_ = new QWidget(field_);
    auto* prep = new QHBoxLayout(preparingOverlay_);
    prep->setContentsMargins(0, 0, 0, 0);
    prep->setSpacing(4);
    prep->addWidget(new ActivitySpinner(ActivitySpinner::Size::mini, {}, preparingOverlay_));
    prep->addWidget(new ThemeLabel(tr("Preparing..."), ThemeTokens::textMuted(), ThemeTokens::systemFont(12, QFont::Normal),
                                   preparingOverlay_));
    preparingOverlay_->move(12, 12);
    preparingOverlay_->adjustSize();
    // The overlay lies on top of the field, so clicks have to pass through it; the same goes for
    // the placeholder below.
    preparingOverlay_->setAttribute(Qt::WA_TransparentForMouseEvents);
    placeholder_ = new ThemeLabel(tr("Start speaking..."), ThemeTokens::textMuted(), ThemeTokens::fontBody(), field_);
    placeholder_->move(12, 12);
    placeholder_->adjustSize();
    placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
    sample_ = wrappedLabel(QString(), ThemeTokens::textMuted(), ThemeTokens::systemFont(11, QFont::Normal), panel);
    // Limits the sample to two lines with 2 pt to spare: a line spacing of 14 gives 30.
    sample_->setMaximumHeight(QFontMetrics(sample_->font()).lineSpacing() * 2 + 2);
    panel->content()->addWidget(sample_);
    return panel;
}

// Switches the panel between the muted preparing look and the usable one. buildPhase() calls it
// each time it places the panel, because the same widgets serve both phases.
void OnboardingReadyStep::setPanelActive(bool active) {
    panelActive_ = active;
    auto* panel = static_cast<OnboardingBox*>(tryPanel_);
    const ThemeColor& c = active ? ThemeTokens::accent() : ThemeTokens::textMuted();
    panel->setColors(c.withOpacity(0.06), c.withOpacity(0.3));
    field_->setReadOnly(!active);
    field_->setEnabled(active);
    // Inactive, the field shows nothing; the text stays in the state for the ready phase.
    {
        // Filling or emptying the field by code must not pass for typing, so the textChanged
        // handler stays silent and the placeholder is set further down instead.
        const QSignalBlocker block(field_);
        field_->setPlainText(active ? testResult_ : QString());
    }
    QPalette pal = field_->palette();
    pal.setColor(QPalette::Base, (active ? ThemeTokens::background() : ThemeTokens::surface()).in(this));
    pal.setColor(QPalette::Text, ThemeTokens::textPrimary().in(this));
    field_->setPalette(pal);
    // HexArgb keeps the alpha of the active border; the default colour name has only red, green
    // and blue and would make it opaque.
    field_->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid %1; border-radius: 6px; background: %2; }")
                              .arg((active ? ThemeTokens::accent().withOpacity(0.3) : ThemeTokens::border()).in(this).name(QColor::HexArgb),
                                   (active ? ThemeTokens::background() : ThemeTokens::surface()).in(this).name(QColor::HexArgb)));
    preparingOverlay_->setVisible(!active);
    // The placeholder needs an active panel and the overlay an inactive one, so the two never lie
    // over each other in the same corner.
    placeholder_->setVisible(active && testResult_.isEmpty());
    sample_->setVisible(active);
}

// Runs in every phase, also while the panel is hidden. That works because the panel is built once
// and never deleted with a phase's content.
void OnboardingReadyStep::refreshTryPanel() {
    hotkeyHint_->setText(hotkeyHint(settings_.hotkeyName(), settings_.hotkeyToggleMode()));
    hotkeyHint_->setColor(panelActive_ ? ThemeTokens::textSecondary() : ThemeTokens::textMuted());
    deliveryHint_->setText(deliveryHint());
    sample_->setText(sampleLine(settings_.inputLanguage()));
    if (panelActive_) placeholder_->setVisible(testResult_.isEmpty());
}

void OnboardingReadyStep::refreshFinishArea() {
    const bool can = finishConditionHolds();
    getStarted_->setEnabled(can);
    getStarted_->setColor(can ? ThemeTokens::accent() : ThemeTokens::textMuted());
    getStarted_->setDisabledOpacity(1.0);  // the muted fill shows it
    getStarted_->setHint(can ? tr("Finish onboarding and start using Murmurbridge")
                             : tr("Available once your speech model is ready"));
    waiting_->setVisible(!can);
    // The link exists only in the cancelled phase. Skipping does not change the phase, so the link
    // stays in place, disabled and muted, while the finish button becomes available.
    if (skip_) {
        skip_->setEnabled(!didSkipDownload_);
        skip_->setColor(didSkipDownload_ ? ThemeTokens::textMuted() : ThemeTokens::textSecondary());
    }
}

QStringList OnboardingReadyStep::tryOutTexts() const {
    // isVisibleTo() asks whether the panel would show if the step did, so the answer does not
    // depend on the window being open. The compiling phase gives the two hints, the ready phase
    // the sample line as well.
    if (!tryPanel_->isVisibleTo(const_cast<OnboardingReadyStep*>(this))) return {};
    QStringList out{hotkeyHint_->text(), deliveryHint_->text()};
    if (sample_->isVisibleTo(tryPanel_)) out << sample_->text();
    return out;
}

// Searches the whole widget tree below the step for an exact match. Labels are translated texts,
// so the caller has to pass the translated form; without a match the result is null.
OnboardingButton* OnboardingReadyStep::button(const QString& label) const {
    for (OnboardingButton* b : findChildren<OnboardingButton*>())
        if (b->label() == label) return b;
    return nullptr;
}

}  // namespace mb
