/*
 * Composes the models page from parts that stay (intro, session notes, footer) and parts that are
 * rebuilt (setup card, language section, manual section, toast). Controls write to the settings or
 * the model manager, whose change signals call scheduleRefresh(); that gathers the changes of one
 * event-loop turn into a single refresh(), which builds the variable parts again from current
 * state. The static functions hold the rules for wording, badges and prompts and take their inputs
 * as arguments. The toast runs apart from this cycle on a cancellable timer, and the check for
 * retired models runs each time the page appears.
 */
#include "settings_window/ModelsTab.h"

#include "core/SizeAndLanguageFormatting.h"
#include "core/SpeechLanguage.h"
#include "menubar/MenuHelpers.h"
#include "menubar/ToastBanner.h"
#include "models/ModelManager.h"
#include "models/ModelsTabLabels.h"
#include "models/views/ModelListCard.h"
#include "models/views/ModelsDiskUsageFooter.h"
#include "models/views/ParakeetEnginePanel.h"
#include "platform/log/Logger.h"
#include "platform/system/ProcessInfo.h"
#include "settings/AppSettings.h"
#include "settings/RecommendedStarterModels.h"
#include "settings_window/ModelsLLMModelDisclosure.h"
#include "settings_window/SessionNotesSection.h"
#include "settings_window/SpeechLanguageSection.h"
#include "speech/manager/SpeechEngineChoice.h"
#include "ui/BorderedCard.h"
#include "ui/CustomToggle.h"
#include "ui/SegmentedPicker.h"
#include "ui/StateBadge.h"
#include "ui/SymbolView.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"
#include "ui/UiKit.h"
#include "ui/KitDrawing.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace mb {

namespace {

// Bytes in one GiB, 1024 * 1024 * 1024.
constexpr quint64 kGiB = 1073741824ULL;

// The suggested-setup card: the surface on a rounded, outlined card.
class SetupCard : public QWidget {
public:
    explicit SetupCard(QWidget* parent) : QWidget(parent) { borderedCard(this, 10); }

protected:
    void paintEvent(QPaintEvent*) override { KitDrawing::fillPlate(this, ThemeTokens::surface().in(this), 10); }
};

// Replaces the one widget a holder shows; the old one goes once the current event is done.
QWidget* replaceIn(QVBoxLayout* holder, QWidget* old, QWidget* next) {
    // The old widget can contain the control whose signal is running, so it is hidden and detached
    // now but deleted later. Detaching also takes it out of the holder's layout. With a null next
    // the holder stays empty, and the null result tells the caller that nothing is shown.
    if (old) {
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }
    if (next) holder->addWidget(next);
    return next;
}

ThemeLabel* wrapped(const QString& text, const ThemeColor& color, const QFont& font, QWidget* parent) {
    auto* label = new ThemeLabel(text, color, font, parent);
    label->setWordWrap(true);
    return label;
}

// The two-segment engine picker, 240 wide.
QWidget* enginePicker(STTEngineType current, std::function<void(STTEngineType)> pick, QWidget* parent) {
    // The order must match the labels and the selected index below: segment 0 is Whisper and
    // segment 1 is Parakeet. A click on the second segment gives i = 1 and so picks engines[1],
    // Parakeet.
    const STTEngineType engines[] = {STTEngineType::whisper, STTEngineType::parakeet};
    auto* picker = new SegmentedPicker({speechEngineShortLabel(false), speechEngineShortLabel(true)},
                                       current == STTEngineType::parakeet ? 1 : 0, parent);
    picker->setObjectName(QStringLiteral("enginePicker"));
    picker->setAccessibleName(ModelsTab::tr("Speech-to-text engine"));
    picker->setFixedWidth(240);
    picker->segment(0)->setObjectName(QStringLiteral("whisperSegment"));
    picker->segment(1)->setObjectName(QStringLiteral("parakeetSegment"));
    // The array and the callback are captured by copy, as the locals are gone by the time a
    // segment is clicked.
    QObject::connect(picker, &SegmentedPicker::picked, picker, [pick, engines](int i) { pick(engines[i]); });
    return picker;
}

}  // namespace

// An installedMemory of zero in the options means the machine's real amount is used, and a missing
// clock means the continuous one. Both can therefore be set from outside to get fixed suggestions
// and a controlled toast time.
ModelsTab::ModelsTab(AppSettings& settings, ModelManager& modelManager, Options options, QWidget* parent)
    : QWidget(parent), settings_(settings), modelManager_(modelManager),
      installedMemory_(options.installedMemory ? options.installedMemory : ProcessInfo::installedMemory()),
      clock_(options.clock ? *options.clock : AsyncClock::continuous()) {
    UiKit::ensureInstalled();
    setObjectName(QStringLiteral("modelsTab"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(20);
    // Each holder is an empty layout that keeps a place in the column, so a rebuilt part returns
    // to the same position. The order of the holder() calls and addWidget() calls below is the
    // order on the page.
    const auto holder = [this] {
        auto* h = new QVBoxLayout();
        h->setContentsMargins(0, 0, 0, 0);
        column_->addLayout(h);
        return h;
    };
    toastHolder_ = holder();
    auto* intro = new QVBoxLayout();
    intro->setSpacing(4);
    intro->addWidget(new ThemeLabel(tr("Speech & Text"), ThemeTokens::textPrimary(), ThemeTokens::fontTitle(), this));
    intro->addWidget(wrapped(tr("Local is the starting point. Everything on this page runs on this computer unless you "
                                "hand one job to your own sign-in below."),
                             ThemeTokens::textSecondary(), ThemeTokens::systemFont(13, QFont::Normal), this));
    column_->addLayout(intro);
    cardHolder_ = holder();
    languageHolder_ = holder();
    manualHolder_ = holder();
    sessionNotes_ = new SessionNotesSection(settings_, modelManager_, std::move(options.detect), this);
    column_->addWidget(sessionNotes_);
    // The footer gets a callback that turns manual setup on, which brings up the model lists at
    // the next refresh.
    footer_ = new ModelsDiskUsageFooter(modelManager_, [this] { setManualSetup(true); }, this);
    column_->addWidget(footer_);
    // Height the host gives beyond the page stays below the footer, not inside the rows.
    column_->addStretch(1);

    // All signals in one list must share a signature, since the loop variable has a single type.
    // They lead to the deferred refresh and not to refresh() itself, because many come from
    // controls that a refresh replaces.
    for (auto signal : {&AppSettings::inputLanguageChanged, &AppSettings::sttEngineOverrideChanged,
                        &AppSettings::activeWhisperModelChanged, &AppSettings::activeLLMModelChanged,
                        &AppSettings::activeFormatIDChanged})
        connect(&settings_, signal, this, &ModelsTab::scheduleRefresh);
    for (auto signal : {&ModelManager::downloadedModelsChanged, &ModelManager::downloadingModelsChanged,
                        &ModelManager::incompleteModelsChanged, &ModelManager::downloadProgressChanged,
                        &ModelManager::downloadFailuresChanged, &ModelManager::parakeetFellBackToWhisperChanged,
                        &ModelManager::speechModelLoadFailedChanged})
        connect(&modelManager_, signal, this, &ModelsTab::scheduleRefresh);
    // Called directly, so the page has its content when the constructor returns.
    refresh();
}

ModelsTab::~ModelsTab() {
    // Ends the wait early; the task also holds only a QPointer to the tab, so waking up after this
    // point touches nothing.
    if (toastDismissTask_) toastDismissTask_->cancel();
}

// ---- Rules ------------------------------------------------------------------------------

bool ModelsTab::setupMatchesSuggestion(const StarterModels& suggestion, STTEngineType effectiveEngine,
                                       const QString& activeLLMModel, const QString& activeWhisperModel) {
    // The first Parakeet entry stands for the engine as a whole, so that catalogue list must not
    // be empty. A suggestion of Parakeet while Whisper is in effect fails on the next test,
    // whatever the models are.
    const bool suggestionIsParakeet = suggestion.speechModelID == ModelInfo::parakeetModels().front().id;
    const bool setupIsParakeet = effectiveEngine == STTEngineType::parakeet;
    if (suggestionIsParakeet != setupIsParakeet) return false;
    if (activeLLMModel != suggestion.llmModelID) return false;
    // With Parakeet on both sides the Whisper model plays no part, so an unrelated Whisper choice
    // does not cost the match.
    if (suggestionIsParakeet) return true;
    return activeWhisperModel == suggestion.speechModelID;
}

QString ModelsTab::setupModeLabel(bool manual) { return manual ? tr("Manual") : tr("Automatic"); }

// Searches the general list first and the translation list second. An id found in neither is
// returned as it is, so the texts built from it still name something.
QString ModelsTab::activeLanguageModelName(const QString& activeLLMModel) {
    for (const QList<ModelInfo>& list : {ModelInfo::generalLLMModels(), ModelInfo::translationModels()})
        for (const ModelInfo& m : list)
            if (m.id == activeLLMModel) return m.name;
    return activeLLMModel;
}

QString ModelsTab::explanation(const QString& inputLanguage, STTEngineType effectiveEngine, quint64 installedMemory,
                               const QString& languageModelName) {
    const QString language = localizedLanguageName(inputLanguage);
    // Whole GiB, rounded down: 17179869184 bytes give 16, and one byte less gives 15.
    const QString gib = QString::number(installedMemory / kGiB);
    QString text;
    // Three cases: Parakeet runs; Whisper runs although Parakeet covers the language, which is
    // worded as the user's choice; Whisper runs because the language is not covered. The last text
    // uses %1 twice, and the three-argument arg() fills both places. It also replaces in one pass,
    // so a percent sign inside a name is not expanded again.
    if (effectiveEngine == STTEngineType::parakeet)
        text = tr("Picked for %1 and %2 GB of memory: text appears as you speak, Clean Up with %3 takes a moment. "
                  "Switch the language and the engine follows.")
                   .arg(language, gib, languageModelName);
    else if (parakeetLanguageCodes().contains(inputLanguage))
        text = tr("Picked for %1 and %2 GB of memory: the wide engine (Whisper) is the one you chose, and Clean Up "
                  "runs with %3.")
                   .arg(language, gib, languageModelName);
    else
        text = tr("Picked for %1 and %2 GB of memory: the wide engine (Whisper) runs because the fast engine "
                  "(Parakeet) does not cover %1. Clean Up runs with %3.")
                   .arg(language, gib, languageModelName);
    // A machine with exactly the limit counts as small and gets the extra sentence. The text
    // begins with a space because it is appended directly.
    if (installedMemory <= starterSmallTierLimit)
        text += tr(" A smaller language model keeps memory free for the rest of your computer.");
    return text;
}

QString ModelsTab::summaryLine(const AppSettings& settings) {
    return modelSummaryLine(localizedLanguageName(settings.inputLanguage()),
                            effectiveSTTEngine(settings) == STTEngineType::parakeet,
                            activeLanguageModelName(settings.activeLLMModel()));
}

// Parakeet's size is read from the catalogue, so that list must have a first entry; the Whisper
// figures are part of the translated text.
QString ModelsTab::engineCaption(STTEngineType effectiveEngine) {
    if (effectiveEngine == STTEngineType::parakeet)
        return tr("25 European languages, text appears as you speak, %1.")
            .arg(ModelRow::sizeText(ModelInfo::parakeetModels().front().sizeGB));
    return tr("100+ languages, a few seconds after you stop, up to 1.5 GB.");
}

ModelRow::Inputs ModelsTab::whisperRowState(const ModelManager& manager, const AppSettings& settings,
                                            const ModelInfo& model, const StarterModels& suggestion) {
    ModelRow::Inputs in = ModelRow::stateFrom(manager, model);
    in.isActive = settings.activeWhisperModel() == model.id;
    // The English-only mark is dropped once the model is both active and downloaded. An active
    // model that is still missing on disk keeps it, as does a downloaded one that is not active.
    in.isEnglishOnly = ModelInfo::isEnglishOnly(model.id) && !(in.isActive && in.isDownloaded);
    // Compares with both suggested ids, so the row is marked whichever half of the suggestion it
    // matches.
    in.isSuggested = model.id == suggestion.speechModelID || model.id == suggestion.llmModelID;
    in.showsUseButton = true;
    return in;
}

bool ModelsTab::shouldPromptForRetiredModels(const QStringList& found, bool promptedV2, bool promptedV3) {
    // Nothing found means no prompt, whatever the flags say. Without the V2 flag any find prompts.
    // With V2 set and V3 not, only the one id named below does; with both set the answer is false.
    if (found.isEmpty()) return false;
    return !promptedV2 || (!promptedV3 && found.contains(QStringLiteral("mlx-community/gemma-4-e4b-it-4bit")));
}

// ---- State and actions ------------------------------------------------------------------

StarterModels ModelsTab::suggestion() const { return recommendedStarterModelsForThisMac(settings_, installedMemory_); }

bool ModelsTab::manualSetup() const {
    // A key that was never written reads as automatic.
    return settings_.defaults().boolValue(speechSetupManualKey).value_or(false);
}

// The mode is stored before the override is cleared, so anything that reacts to the override
// already reads the new mode. The explicit refresh is needed because the constructor connects no
// signal for this key; it shows or hides the manual section.
void ModelsTab::setManualSetup(bool manual) {
    settings_.defaults().setBool(speechSetupManualKey, manual);
    // Back to automatic: the engine follows the spoken language again.
    if (!manual) settings_.setSttEngineOverride(std::nullopt);
    scheduleRefresh();
}

void ModelsTab::setEngine(STTEngineType engine) {
    // An engine can be pinned only in manual mode. In automatic mode the argument is ignored and
    // the override is cleared, so the language decides.
    if (manualSetup())
        settings_.setSttEngineOverride(engine);
    else
        settings_.setSttEngineOverride(std::nullopt);
    scheduleRefresh();
}

void ModelsTab::selectWhisperModel(const QString& modelID) {
    // The write is skipped when the model is already active, but the language check below still
    // runs. It must come after the write, since it judges the language against the model now in
    // the settings.
    if (settings_.activeWhisperModel() != modelID) settings_.setActiveWhisperModel(modelID);
    if (const std::optional<QString> notice = reconcileLanguageWithWhisperModel(settings_, true)) showToast(*notice);
}

void ModelsTab::showToast(const QString& message) {
    // Without this the earlier toast's timer would run on and remove the new message too soon.
    if (toastDismissTask_) toastDismissTask_->cancel();
    toastMessage_ = message;
    rebuildToast();
    // The task can outlive the tab, so it holds a guarded pointer and its own copy of the clock
    // and never uses this.
    const QPointer<ModelsTab> self(this);
    const AsyncClock clock = clock_;
    toastDismissTask_ = startDetachedTask([self, clock](CancellationToken token) -> QCoro::Task<void> {
        const bool came = co_await clock.sleepUntil(clock.now() + std::chrono::seconds(toastSeconds), token);
        // A cancelled wait must leave the toast alone, as a newer message may already be in its
        // place. The check on self has to precede the lines below, which use the tab.
        if (!came || token.isCancelled() || !self) co_return;
        self->toastMessage_.reset();
        self->rebuildToast();
    });
}

// Brings the banner in line with toastMessage_: a message gives a new banner, no message empties
// the holder. Callers set or reset the message first.
void ModelsTab::rebuildToast() {
    toast_ = replaceIn(toastHolder_, toast_, toastMessage_ ? new ToastBanner(*toastMessage_, this) : nullptr);
    if (toast_) toast_->setObjectName(QStringLiteral("modelsToast"));
}

void ModelsTab::checkForDeprecatedModels() {
    const QStringList found = modelManager_.findDeprecatedModels();
    if (!shouldPromptForRetiredModels(found, settings_.didPromptModelMigrationV2(), settings_.didPromptModelMigrationV3()))
        return;
    // Kept for deleteRetiredModels(), which runs only after the user has answered.
    deprecatedModelsToClean_ = found;
    // Set before the alert is seen: the offer never repeats, whatever the answer.
    settings_.setDidPromptModelMigrationV2(true);
    settings_.setDidPromptModelMigrationV3(true);
    // At most one box at a time; one that is still open would act on the list just stored.
    if (prompt_) return;
    auto* box = new QMessageBox(QMessageBox::Information, tr("New Models Available"),
                                tr("Murmurbridge now uses upgraded language models. Older versions are still on your "
                                   "disk and can be removed to free up space. You can keep them for now; this hint "
                                   "appears only once."),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("retiredModelPrompt"));
    QPushButton* remove = box->addButton(tr("Delete Old Models"), QMessageBox::AcceptRole);
    remove->setObjectName(QStringLiteral("deleteOldModels"));
    QPushButton* keep = box->addButton(tr("Keep Them"), QMessageBox::RejectRole);
    keep->setObjectName(QStringLiteral("keepThem"));
    // Return presses the delete button, while Escape or closing the box counts as keeping the
    // models.
    box->setDefaultButton(remove);
    box->setEscapeButton(keep);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The answer arrives through this signal because open() below returns at once without waiting.
    // Only the delete button leads to an action.
    connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton* clicked) {
        if (clicked == remove) deleteRetiredModels();
    });
    prompt_ = box;
    box->open();
}

void ModelsTab::deleteRetiredModels() {
    // The active ids are read when the button is pressed, not when the prompt was raised. If a and
    // b were found and a is active by then, only b is handed to the manager.
    QStringList ids;
    // A retired id that a setting still names as active stays: the engine would lose its model.
    const QStringList active{settings_.activeWhisperModel(), settings_.activeLLMModel()};
    for (const QString& id : std::as_const(deprecatedModelsToClean_)) {
        if (active.contains(id)) {
            Logger::model().info("Retired model {} kept: a setting still names it as active", pub(id));
            continue;
        }
        ids << id;
    }
    modelManager_.deleteDeprecatedModels(ids);
}

// The tab is the parent, but each call makes a new menu, so the caller must see to its deletion;
// openLanguageMenu() does so when the menu closes.
QMenu* ModelsTab::buildLanguageMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("modelsLanguageMenu"));
    SpeechLanguageSection::fillMenu(*menu, settings_, QLocale());
    return menu;
}

void ModelsTab::openLanguageMenu() {
    QMenu* menu = buildLanguageMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The language section is replaced on every refresh, so the button is looked up by name each
    // time and no pointer to it is kept. The name must match the one given in
    // buildLanguageSection(). Without a button the menu opens at the mouse pointer.
    auto* button = language_ ? language_->findChild<QWidget*>(QStringLiteral("languageMenuButton")) : nullptr;
    menu->popup(button ? button->mapToGlobal(QPoint(0, button->height())) : QCursor::pos());
}

void ModelsTab::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Each appearance, once the page is on screen.
    QTimer::singleShot(0, this, [self = QPointer<ModelsTab>(this)] {
        // The page can be hidden again before this turn comes, and then no prompt is raised; the
        // next appearance tries again.
        if (self && self->isVisible()) self->checkForDeprecatedModels();
    });
}

void ModelsTab::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    if (toastDismissTask_) toastDismissTask_->cancel();
}

// ---- Building ---------------------------------------------------------------------------

void ModelsTab::scheduleRefresh() {
    // Three setting changes in one handler make three calls here: the first arms the timer, the
    // other two return. Waiting for the next turn also lets the control that caused the change
    // finish its own signal before it is replaced.
    if (refreshScheduled_) return;
    refreshScheduled_ = true;
    // Several changes in one turn cost one rebuild.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the rebuild, so a change that happens during refresh() schedules another
        // one instead of being lost.
        refreshScheduled_ = false;
        refresh();
    });
}

void ModelsTab::refresh() {
    // Each part is built in full before its predecessor is removed. State that has to survive must
    // live in the settings, the manager or the tab itself, because the widgets do not last. In
    // automatic mode the manual section is passed as null, which removes it.
    card_ = replaceIn(cardHolder_, card_, buildCard(this));
    language_ = replaceIn(languageHolder_, language_, buildLanguageSection(this));
    manual_ = replaceIn(manualHolder_, manual_, manualSetup() ? buildManualSection(this) : nullptr);
}

QWidget* ModelsTab::buildCard(QWidget* parent) {
    auto* card = new SetupCard(parent);
    card->setObjectName(QStringLiteral("suggestedSetupCard"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);
    // Suggestion, engine and mode are read once here, so the badge, the mode label and the switch
    // agree within one card.
    const StarterModels suggested = suggestion();
    const STTEngineType engine = effectiveSTTEngine(settings_);
    const bool manual = manualSetup();

    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    header->addWidget(new ThemeLabel(tr("Your setup"), ThemeTokens::textPrimary(), ThemeTokens::fontHeadline(), card));
    // The badge depends on what is in effect and not on the mode: a manual setup that equals the
    // suggestion has it too.
    if (setupMatchesSuggestion(suggested, engine, settings_.activeLLMModel(), settings_.activeWhisperModel())) {
        auto* badge = new StateBadge(StateBadge::Kind::suggested, tr("Suggested for your computer"), card);
        badge->setObjectName(QStringLiteral("suggestedBadge"));
        header->addWidget(badge);
    }
    header->addStretch(1);
    auto* mode = new ThemeLabel(setupModeLabel(manual), manual ? ThemeTokens::textSecondary() : ThemeTokens::accent(),
                                ThemeTokens::systemFont(11, QFont::Medium), card);
    mode->setObjectName(QStringLiteral("setupMode"));
    header->addWidget(mode);
    column->addLayout(header);

    auto* summary = wrapped(summaryLine(settings_), ThemeTokens::textPrimary(), ThemeTokens::systemFont(13, QFont::Medium), card);
    summary->setObjectName(QStringLiteral("summaryLine"));
    column->addWidget(summary);
    auto* why = wrapped(explanation(settings_.inputLanguage(), engine, installedMemory_,
                                    activeLanguageModelName(settings_.activeLLMModel())),
                        ThemeTokens::textMuted(), ThemeTokens::fontSmall(), card);
    why->setObjectName(QStringLiteral("explanation"));
    column->addWidget(why);

    auto* switchRow = new QHBoxLayout();
    switchRow->setSpacing(8);
    switchRow->addWidget(new ThemeLabel(tr("Let me choose engine and models"), ThemeTokens::textSecondary(),
                                        ThemeTokens::fontBody(), card));
    switchRow->addStretch(1);
    auto* toggle = new CustomToggle(manual, tr("Let me choose engine and models"), card);
    toggle->setObjectName(QStringLiteral("manualSetupSwitch"));
    // The switch is created with the stored value and connected afterwards, so only later changes
    // reach setManualSetup(). The refresh that follows replaces this card, switch included, in a
    // later turn.
    connect(toggle, &CustomToggle::isOnChanged, this, [this](bool on) { setManualSetup(on); });
    switchRow->addWidget(toggle);
    column->addLayout(switchRow);
    return card;
}

// Reads the language from the settings on each build; the button only opens the menu, and a choice
// made there returns through inputLanguageChanged.
QWidget* ModelsTab::buildLanguageSection(QWidget* parent) {
    auto* section = new QWidget(parent);
    section->setObjectName(QStringLiteral("languageSection"));
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(new ThemeLabel(tr("Language you speak"), ThemeTokens::textPrimary(), ThemeTokens::fontHeadline(),
                                     section));
    const QString code = settings_.inputLanguage();
    auto* button = new LanguageMenuButton(section);
    button->setObjectName(QStringLiteral("languageMenuButton"));
    button->setLanguage(SpeechLanguageSection::labelText(code), AppSettings::languageDisplayName(code));
    button->setAccessibleName(tr("Language you speak: %1").arg(AppSettings::languageDisplayName(code)));
    connect(button, &QAbstractButton::clicked, this, &ModelsTab::openLanguageMenu);
    column->addWidget(button, 0, Qt::AlignLeft);
    // Tests the language alone and not the engine in use. Someone who chose Whisper for a language
    // that Parakeet covers does not see this caption.
    if (!parakeetLanguageCodes().contains(code)) {
        auto* caption = wrapped(tr("Wide engine (Whisper) — Parakeet does not cover this language."),
                                ThemeTokens::textMuted(), ThemeTokens::fontSmall(), section);
        caption->setObjectName(QStringLiteral("languageCaption"));
        column->addWidget(caption);
    }
    return section;
}

// Built only in manual mode, so the engine picker, and with it setEngine(), is normally reached
// while an override is allowed.
QWidget* ModelsTab::buildManualSection(QWidget* parent) {
    auto* section = new QWidget(parent);
    section->setObjectName(QStringLiteral("manualSetupSection"));
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);
    column->addWidget(buildSpeechEngineSection(section));
    column->addWidget(new ModelsLLMModelDisclosure(settings_, modelManager_, section));
    return section;
}

QWidget* ModelsTab::buildSpeechEngineSection(QWidget* parent) {
    auto* section = new QWidget(parent);
    section->setObjectName(QStringLiteral("speechEngineSection"));
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(new ThemeLabel(tr("Speech engine"), ThemeTokens::textPrimary(), ThemeTokens::fontHeadline(), section));
    // The engine in effect, which may differ from a stored override, selects the segment, the
    // caption and the controls below.
    const STTEngineType engine = effectiveSTTEngine(settings_);
    column->addWidget(enginePicker(engine, [this](STTEngineType e) { setEngine(e); }, section));
    auto* caption = wrapped(engineCaption(engine), ThemeTokens::textMuted(), ThemeTokens::fontSmall(), section);
    caption->setObjectName(QStringLiteral("engineCaption"));
    column->addWidget(caption);
    if (engine == STTEngineType::parakeet) {
        // Parakeet can be the engine in effect and still not be the one working. The panel is
        // marked active only if there was neither a fallback to Whisper nor a failed load; either
        // one is enough to clear it.
        const bool active = !modelManager_.parakeetFellBackToWhisper() && !modelManager_.speechModelLoadFailed();
        column->addWidget(new ParakeetEnginePanel(modelManager_, active, false, std::nullopt, section));
    } else {
        column->addWidget(buildWhisperList(section));
    }
    return section;
}

QWidget* ModelsTab::buildWhisperList(QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("whisperModelList"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    const StarterModels suggested = suggestion();
    ModelManager* manager = &modelManager_;
    // Used only inside this function, so capturing by reference is enough here. The callbacks it
    // creates live on in the rows and therefore take this and a copy of the id.
    const auto rows = [&](const QList<ModelInfo>& models) {
        QList<ModelRow::Inputs> list;
        for (const ModelInfo& m : models) {
            ModelRow::Inputs in = whisperRowState(modelManager_, settings_, m, suggested);
            // Goes through selectWhisperModel() and not straight to the setting, so the language
            // is checked against the new model and the user is told of a change.
            in.onSelect = [this, id = m.id] { selectWhisperModel(id); };
            ModelRow::bindManagerActions(in, modelManager_);
            list << in;
        }
        return list;
    };
    auto* main = new ModelListCard(box);
    main->setObjectName(QStringLiteral("whisperRows"));
    main->setRows(rows(ModelInfo::whisperModels()));
    column->addWidget(main);

    const ModelInfo& parakeet = ModelInfo::parakeetModels().front();
    // The card exists only while the Parakeet model is on disk. After a deletion the manager's
    // change signal triggers a refresh, and the card is gone.
    if (modelManager_.downloadedModels().contains(parakeet.id)) {
        // Lets the user free the fast engine's space while Whisper is in use; never "Use".
        ModelRow::Inputs in;
        in.model = parakeet;
        in.isDownloaded = true;
        // This row is there for deletion, so choosing and downloading are bound to functions that
        // do nothing.
        in.onSelect = [] {};
        in.onDownload = [] {};
        const QString id = parakeet.id;
        // Captures the manager pointer and a copy of the id, since the callback runs long after
        // this function has returned.
        in.onDelete = [manager, id] { manager->deleteModel(id); };
        auto* card = new ModelListCard(box);
        card->setObjectName(QStringLiteral("parakeetOnDiskCard"));
        card->setRows({in});
        column->addWidget(card);
    }

    const QList<ModelInfo>& advanced = ModelInfo::additionalWhisperModels();
    if (!advanced.isEmpty()) {
        auto* fold = new ModelListFoldButton(showAdvancedWhisper_, tr("Hide additional Whisper models"),
                                             tr("Show all Whisper models"), box);
        fold->setObjectName(QStringLiteral("advancedWhisperFold"));
        // The fold state is a member of the tab, so it survives the rebuild that it asks for.
        // Refreshing later keeps the clicked button alive until its signal is done.
        connect(fold, &QAbstractButton::clicked, this, [this] {
            showAdvancedWhisper_ = !showAdvancedWhisper_;
            scheduleRefresh();
        });
        column->addWidget(fold);
        // While folded, neither the warning nor the rows are created; unfolding builds them at the
        // next refresh.
        if (showAdvancedWhisper_) {
            auto* warning = new QHBoxLayout();
            warning->setSpacing(8);
            warning->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle"),
                                              QFontMetrics(ThemeTokens::fontSmall()).height(), ThemeTokens::warning(), box));
            warning->addWidget(wrapped(tr("These models have significantly lower accuracy and are not recommended for "
                                          "daily use."),
                                       ThemeTokens::textMuted(), ThemeTokens::fontSmall(), box),
                               1);
            column->addLayout(warning);
            auto* list = new ModelListCard(box);
            list->setObjectName(QStringLiteral("advancedWhisperRows"));
            // The same helper as for the main list, so these rows get the same marks, actions and
            // language check.
            list->setRows(rows(advanced));
            column->addWidget(list);
        }
    }
    return box;
}

}  // namespace mb
