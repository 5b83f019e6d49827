// The language-model chooser over a model manager in a temporary root: the main list and
// the extra list (each model once), the fold control, and a press of "Use" writing the
// setting that the language-model manager follows.
#include "ModelsTabTestSupport.h"

#include "models/views/ModelListCard.h"
#include "settings_window/ModelsLLMModelDisclosure.h"
#include "ui/StateBadge.h"

#include <QAbstractButton>
#include <QLabel>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;
using namespace Qt::Literals::StringLiterals;

namespace {

const QString q9 = u"mlx-community/Qwen3.5-9B-MLX-4bit"_s;
const QString q4 = u"mlx-community/Qwen3.5-4B-MLX-4bit"_s;
const QString q2 = u"mlx-community/Qwen3.5-2B-4bit"_s;
// Has to equal the id of the first built-in translation model: withGeneralSecondEntry() changes
// that entry's purpose but keeps its id.
const QString gemma = u"mlx-community/translategemma-4b-it-4bit"_s;

// Ids in the order the rows are shown. A null list gives an empty result, so a missing list shows
// up as a failed comparison and not as a crash.
QStringList ids(const ModelListCard* list) {
    QStringList out;
    if (list)
        for (const ModelRow* row : list->rows()) out << row->inputs().model.id;
    return out;
}

// The list must not be null here. The result is null when no row has the id, and the callers use
// it at once, so they ask only for models they expect to be listed. Look a row up again after a
// change of the active model, as the rows may have been replaced.
ModelRow* row(const ModelListCard* list, const QString& id) {
    for (ModelRow* r : list->rows())
        if (r->inputs().model.id == id) return r;
    return nullptr;
}

// Lets the replaced rows go, as the event loop would.
void settleRows() {
    QCoreApplication::processEvents();
    // Outside a running event loop, processEvents() doesn't carry out deleteLater(), so these
    // events are sent by hand. Otherwise findChild() could still return a control that is on its
    // way out.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A snapshot the model manager counts as complete, in the storage base.
void putSnapshot(ModelsPage& page, const QString& id) {
    // The files go into the first candidate folder. They count only after a later
    // refreshDownloadedModels(), so write the snapshots before calling it.
    const QString folder = page.manager->locations().llmCandidateFolders(id).front();
    for (const char* name : {"config.json", "tokenizer.json", "tokenizer_config.json", "model.safetensors"})
        writeModelFile(folder + u'/' + QLatin1String(name), "{}");
}

// The built-in lists with the translation model turned general-purpose, as a catalogue with
// a general entry in its second list would have it.
ModelsLLMModelDisclosure::Catalogue withGeneralSecondEntry() {
    ModelsLLMModelDisclosure::Catalogue c;
    ModelInfo general = c.translationModels.front();
    general.purpose = ModelPurpose::general;
    // Copied after the purpose was changed, so both the id and the purpose must be set again
    // below. This second entry is there to prove that translation-only models are filtered out.
    ModelInfo translationOnly = general;
    translationOnly.id = u"org/translation-only"_s;
    translationOnly.purpose = ModelPurpose::translation;
    c.translationModels = {general, translationOnly};
    return c;
}

}  // namespace

TEST(ModelsLLMChooser, TheBuiltInCatalogueShowsThreeRowsAndNoFoldControl) {
    ModelsPage page;
    ModelsLLMModelDisclosure chooser(page.settings(), *page.manager);
    QStringList texts;
    for (const QLabel* l : chooser.findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains(u"Language model (Clean Up, Translate)"_s));
    EXPECT_TRUE(texts.contains(u"Choose which on-device model writes Clean Up and translations."_s));
    EXPECT_EQ(ids(chooser.mainList()), (QStringList{q9, q4, q2}));
    // Dividers stand between rows only: three rows, two dividers.
    EXPECT_EQ(chooser.mainList()->dividerCount(), 2);
    // The built-in second list holds no general-purpose model, so there is nothing to unfold and
    // the control isn't made at all.
    EXPECT_FALSE(chooser.findChild<QAbstractButton*>(u"foldButton"_s));
    EXPECT_FALSE(chooser.extraList());
}

TEST(ModelsLLMChooser, AGeneralEntryOfTheSecondListShowsOnlyInTheExtraList) {
    ModelsPage page;
    ModelsLLMModelDisclosure chooser(page.settings(), *page.manager, nullptr, withGeneralSecondEntry());
    EXPECT_EQ(ids(chooser.mainList()), (QStringList{q9, q4, q2})) << "the main list never repeats the extra one";
    auto* fold = chooser.findChild<QAbstractButton*>(u"foldButton"_s);
    ASSERT_TRUE(fold);
    EXPECT_EQ(fold->accessibleName(), u"Show all language models"_s);
    EXPECT_FALSE(chooser.extraList()) << "folded at first";

    fold->click();
    settleRows();
    EXPECT_TRUE(chooser.showAllModels());
    EXPECT_EQ(ids(chooser.extraList()), QStringList{gemma}) << "general-purpose entries only";
    EXPECT_EQ(ids(chooser.mainList()), (QStringList{q9, q4, q2}));
    // Looked up again after the press, since rebuilding the chooser may have replaced the button.
    fold = chooser.findChild<QAbstractButton*>(u"foldButton"_s);
    ASSERT_TRUE(fold);
    EXPECT_EQ(fold->accessibleName(), u"Hide additional language models"_s);
    QStringList texts;
    for (const QLabel* l : chooser.findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains(u"Different engines for comparison. Quality may vary by language and task."_s));

    fold->click();
    settleRows();
    EXPECT_FALSE(chooser.showAllModels());
    EXPECT_FALSE(chooser.extraList());
}

TEST(ModelsLLMChooser, UseMakesTheRowsModelActiveAndAnActiveRowRewritesNothing) {
    ModelsPage page;
    // Set before the chooser and the spy are created, so q9 starts as the active row and this
    // change isn't counted.
    page.settings().setActiveLLMModel(q9);
    // Three of the four models get files. q2 is left out on purpose, to show that a row whose
    // model isn't on disk has no "Use".
    putSnapshot(page, q9);
    putSnapshot(page, q4);
    putSnapshot(page, gemma);
    page.manager->refreshDownloadedModels(false);
    ASSERT_TRUE(page.manager->downloadedModels().contains(q4));
    ModelsLLMModelDisclosure chooser(page.settings(), *page.manager, nullptr, withGeneralSecondEntry());
    // Unfolded now because extraList() is null while folded, and the last part of the test needs
    // the gemma row.
    chooser.setShowAllModels(true);
    settleRows();
    QSignalSpy changes(&page.settings(), &AppSettings::activeLLMModelChanged);

    EXPECT_FALSE(row(chooser.mainList(), q9)->findChild<QWidget*>(u"useButton"_s)) << "the active row offers no Use";
    EXPECT_FALSE(row(chooser.mainList(), q2)->findChild<QWidget*>(u"useButton"_s)) << "not on disk";
    auto* use = row(chooser.mainList(), q4)->findChild<QAbstractButton*>(u"useButton"_s);
    ASSERT_TRUE(use);
    use->click();
    settleRows();
    EXPECT_EQ(page.settings().activeLLMModel(), q4);
    EXPECT_EQ(page.file.defaults->stringValue(u"activeLLMModel"_s), q4) << "kept in the user default";
    EXPECT_EQ(changes.count(), 1);
    // The row is fetched anew after settleRows(); the one that held the pressed button may be
    // gone.
    ModelRow* chosen = row(chooser.mainList(), q4);
    EXPECT_TRUE(chosen->inputs().isActive);
    ASSERT_TRUE(chosen->findChild<StateBadge*>(u"stateBadge"_s));
    EXPECT_EQ(chosen->findChild<StateBadge*>(u"stateBadge"_s)->kind(), StateBadge::Kind::inUse);
    EXPECT_TRUE(row(chooser.mainList(), q9)->findChild<QWidget*>(u"useButton"_s)) << "the former model can come back";

    // The active row's select writes the same value: no observer hears of it, no reload follows.
    chosen->inputs().onSelect();
    // Still the one change from the press on q4, because setting an equal value emits no signal.
    EXPECT_EQ(changes.count(), 1);

    // A row of the extra list chooses in the same way.
    use = row(chooser.extraList(), gemma)->findChild<QAbstractButton*>(u"useButton"_s);
    ASSERT_TRUE(use);
    use->click();
    settleRows();
    EXPECT_EQ(page.settings().activeLLMModel(), gemma);
    // q9 to q4 and q4 to gemma: two real changes, with the repeated q4 between them left out.
    EXPECT_EQ(changes.count(), 2);
    EXPECT_FALSE(row(chooser.mainList(), q4)->inputs().isActive);
}
