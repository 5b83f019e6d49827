// One model's row: which badges and controls each state shows, the size and progress
// texts, what the controls say to assistive technology and that they call their closures.
#include "models/views/ModelRow.h"

#include "ModelViewsTestSupport.h"

#include "ui/AccessibleView.h"
#include "ui/StateBadge.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QProgressBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace mb;
using namespace Qt::Literals::StringLiterals;

namespace {

// The default 0.5 GB shows as "512 MB". The name is what the spoken texts are built from, as in
// "Delete Whisper Small", so changing it here breaks the expected names in the tests below.
ModelInfo model(double sizeGB = 0.5) {
    ModelInfo m;
    m.id = u"openai_whisper-small"_s;
    m.name = u"Whisper Small"_s;
    m.description = u"Fast and light"_s;
    m.sizeGB = sizeGB;
    return m;
}

QStringList controls(const ModelRow& row) { return test::controlNames(row); }

// An empty optional means there is no such badge, so one EXPECT_EQ checks both presence and kind.
// The search goes by object name because the suggested badge is a StateBadge too and would
// otherwise be picked up.
std::optional<StateBadge::Kind> stateBadge(const ModelRow& row) {
    auto* b = row.findChild<StateBadge*>(u"stateBadge"_s);
    return b ? std::optional(b->kind()) : std::nullopt;
}

// The cast is to a reference, so a widget that is not an AccessibleView throws std::bad_cast and
// fails the test instead of yielding null. The pointer itself must not be null, which is why
// callers assert it first.
AccessibleFacts facts(const QWidget* w) { return dynamic_cast<const AccessibleView&>(*w).accessibleFacts(); }

class ScopedLocale {
public:
    // saved_ takes the current default locale in the initialiser list, before the body replaces
    // it. The destructor puts it back, so a failed ASSERT that leaves the test early does not leak
    // the locale into later tests.
    explicit ScopedLocale(const QLocale& l) : saved_(QLocale()) { QLocale::setDefault(l); }
    ~ScopedLocale() { QLocale::setDefault(saved_); }

private:
    QLocale saved_;
};

}  // namespace

// Each case is checked twice: on a row built by the constructor, and again after setInputs() with
// only isSuggested changed. That shows that both ways of filling a row give the same controls, and
// that the suggestion does not depend on the state.
TEST(ModelRowStates, ControlsBadgesAndTintFollowTheStateTable) {
    struct Case {
        const char* name;
        bool downloading, downloaded, active, incomplete, showsUse, cancel;
        QStringList controls;
        std::optional<StateBadge::Kind> badge;
        bool tinted;
    };
    using K = StateBadge::Kind;
    // The control names are compared in layout order, so swapping two buttons fails as well.
    // Downloading takes precedence over the disk flags, and isActive counts only together with
    // isDownloaded: active alone gives neither badge nor tint.
    const QList<Case> cases = {
        {"downloading", true, false, false, false, true, true, {u"cancelButton"_s, u"downloadingSymbol"_s}, {}, false},
        {"downloading without cancel", true, false, false, false, true, false, {u"downloadingSymbol"_s}, {}, false},
        {"downloading wins over downloaded", true, true, true, false, true, true,
         {u"cancelButton"_s, u"downloadingSymbol"_s}, {}, false},
        {"downloaded and active", false, true, true, false, true, true, {u"deleteButton"_s}, K::inUse, true},
        {"downloaded, not active, with Use", false, true, false, false, true, true,
         {u"useButton"_s, u"deleteButton"_s}, K::downloaded, false},
        {"downloaded, not active, no Use", false, true, false, false, false, true, {u"deleteButton"_s}, K::downloaded, false},
        {"not on disk", false, false, false, false, true, true, {u"downloadButton"_s}, {}, false},
        {"incomplete", false, false, false, true, true, true, {u"deleteButton"_s, u"downloadButton"_s}, {}, false},
        {"active but not on disk", false, false, true, false, true, true, {u"downloadButton"_s}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelRow::Inputs in;
        in.model = model();
        in.isDownloading = c.downloading;
        in.isDownloaded = c.downloaded;
        in.isActive = c.active;
        in.isIncomplete = c.incomplete;
        in.showsUseButton = c.showsUse;
        // The cancel button depends on this closure being set. The download, use and delete
        // buttons are expected even though their closures stay empty here.
        if (c.cancel) in.onCancel = [] {};
        ModelRow row(in);
        EXPECT_EQ(controls(row), c.controls);
        EXPECT_EQ(stateBadge(row), c.badge);
        EXPECT_EQ(row.isTinted(), c.tinted);
        EXPECT_FALSE(row.findChild<StateBadge*>(u"suggestedBadge"_s)) << "only when suggested";
        in.isSuggested = true;
        row.setInputs(in);
        // No event loop runs in this test, so deleteLater() deletions stay queued until they are
        // sent by hand. Without this, findChild() could still return a widget from before the
        // rebuild.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        auto* suggested = row.findChild<StateBadge*>(u"suggestedBadge"_s);
        ASSERT_TRUE(suggested) << "in every state";
        EXPECT_EQ(suggested->kind(), K::suggested);
        EXPECT_EQ(controls(row), c.controls) << "the rebuilt row matches";
    }
}

// Covers both states that show the delete button, downloaded and incomplete, each with the model
// active and not active. The button stays visible for the active model but is disabled, and its
// description gives the reason.
TEST(ModelRowStates, DeleteIsDisabledExactlyForTheActiveModel) {
    struct Case {
        bool downloaded, incomplete, active;
    };
    for (const Case c : {Case{true, false, true}, Case{true, false, false}, Case{false, true, true}, Case{false, true, false}}) {
        SCOPED_TRACE(testing::Message() << "downloaded " << c.downloaded << " active " << c.active);
        int deletes = 0;
        ModelRow::Inputs in;
        in.model = model();
        in.isDownloaded = c.downloaded;
        in.isIncomplete = c.incomplete;
        in.isActive = c.active;
        in.onDelete = [&] { ++deletes; };
        ModelRow row(in);
        auto* del = row.findChild<QAbstractButton*>(u"deleteButton"_s);
        ASSERT_TRUE(del);
        EXPECT_EQ(del->isEnabled(), !c.active);
        EXPECT_EQ(facts(del).name, u"Delete Whisper Small"_s);
        EXPECT_EQ(facts(del).description, c.active ? u"Cannot delete the active model"_s : QString());
        // click() on a disabled button does nothing, so for the active model the counter must stay
        // at 0.
        del->click();
        EXPECT_EQ(deletes, c.active ? 0 : 1);
    }
}

// Walks one row from not on disk through downloading to downloaded, pressing the button each state
// offers. The closures append to one list, so the final comparison checks the order and that no
// click fired twice.
TEST(ModelRowStates, ButtonsSpeakAndCallTheirClosures) {
    QStringList calls;
    ModelRow::Inputs in;
    in.model = model(0.15);
    in.onSelect = [&] { calls << u"select"_s; };
    in.onDownload = [&] { calls << u"download"_s; };
    in.onCancel = [&] { calls << u"cancel"_s; };
    in.showsUseButton = true;
    // The row has to exist before the closure below can capture it. That closure replaces the
    // first onDownload, and the setInputs() after it hands the new one to the row before anything
    // is clicked.
    ModelRow row(in);
    // An action that hands the row its next inputs, as an owner rebuilding on a change does.
    in.onDownload = [&] {
        calls << u"download"_s;
        // Only the copy is marked as downloading, so `in` keeps isDownloading false for the later
        // step. The call runs while the download button is still handling its click, so this also
        // covers a row that replaces the very button that was pressed.
        ModelRow::Inputs next = in;
        next.isDownloading = true;
        row.setInputs(next);
    };
    row.setInputs(in);
    auto* download = row.findChild<QAbstractButton*>(u"downloadButton"_s);
    ASSERT_TRUE(download);
    EXPECT_EQ(facts(download).name, u"Download Whisper Small"_s);
    // 0.15 GB × 1024 is 153.6, and the fraction is dropped rather than rounded up to 154.
    EXPECT_EQ(facts(download).description, u"153 MB download"_s);
    QTest::mouseClick(download, Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* cancel = row.findChild<QAbstractButton*>(u"cancelButton"_s);
    ASSERT_TRUE(cancel) << "the row now shows the download";
    EXPECT_EQ(facts(cancel).name, u"Cancel download of Whisper Small"_s);
    // onCancel only records the call and gives the row no new inputs, so the downloading symbol is
    // still there to be checked next.
    QTest::mouseClick(cancel, Qt::LeftButton);
    auto* symbol = row.findChild<QWidget*>(u"downloadingSymbol"_s);
    ASSERT_TRUE(symbol);
    EXPECT_EQ(facts(symbol).name, u"Downloading"_s);
    EXPECT_FALSE(facts(symbol).hidden);

    // `in` was never marked as downloading, so setting this flag alone moves the row to the
    // downloaded state. It is not active and showsUseButton is set, hence the Use button.
    in.isDownloaded = true;
    row.setInputs(in);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* use = row.findChild<QAbstractButton*>(u"useButton"_s);
    ASSERT_TRUE(use);
    EXPECT_EQ(facts(use).name, u"Use Whisper Small"_s);
    EXPECT_EQ(facts(use).description, u"Set Whisper Small as the active model"_s);
    QTest::mouseClick(use, Qt::LeftButton);
    EXPECT_EQ(calls, (QStringList{u"download"_s, u"cancel"_s, u"select"_s}));
}

// Below 1 GB the text is in whole megabytes with the fraction dropped: 0.9999 × 1024 is 1023.9 and
// shows as 1023 MB, and 0.665 × 1024 is 680.96 and shows as 680 MB. From 1 GB on it has one
// decimal, even for whole numbers, with the locale's decimal sign.
TEST(ModelRowTexts, SizeTextInEnglishAndGerman) {
    struct Case {
        double gb;
        const char* en;
        const char* de;
    };
    const Case cases[] = {
        {0.5, "512 MB", "512 MB"},     {0.15, "153 MB", "153 MB"},   {0.9999, "1023 MB", "1023 MB"},
        {1.0, "1.0 GB", "1,0 GB"},     {1.5, "1.5 GB", "1,5 GB"},    {3, "3.0 GB", "3,0 GB"},
        {0.665, "680 MB", "680 MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gb);
        {
            // The inner block restores the default locale before the German one is set, so the two
            // never overlap.
            ScopedLocale en(QLocale(QLocale::English, QLocale::UnitedStates));
            EXPECT_EQ(ModelRow::sizeText(c.gb), QString::fromUtf8(c.en));
        }
        ScopedLocale de(QLocale(QLocale::German, QLocale::Germany));
        EXPECT_EQ(ModelRow::sizeText(c.gb), QString::fromUtf8(c.de));
    }
    // Must come before the row is built, so that the row forms its size text under the German
    // locale.
    ScopedLocale de(QLocale(QLocale::German, QLocale::Germany));
    ModelRow::Inputs in;
    in.model = model(1.5);
    ModelRow row(in);
    EXPECT_EQ(row.findChild<QLabel*>(u"sizeText"_s)->text(), u"1,5 GB"_s) << "the row follows the locale";
}

// In both calls the model's own englishOnly contradicts the flag passed in, so a subtitle that
// read the model instead would fail twice.
TEST(ModelRowTexts, SubtitleAddsEnglishOnlyByTheRowsFlag) {
    ModelInfo m = model();
    m.englishOnly = true;
    EXPECT_EQ(ModelRow::subtitle(m, false), u"Fast and light"_s);
    m.englishOnly = false;
    EXPECT_EQ(ModelRow::subtitle(m, true), u"Fast and light · English only"_s);
}

// Only the digits directly before the first percent sign count, so "12.5%" gives 5 / 100 = 0.05.
// The result is not capped, so 150% gives 1.5. No percent sign, no digits before it, or a number
// too large to read gives no value, which is distinct from the 0.0 of "0%".
TEST(ModelRowTexts, ProgressFractionIsTheFirstPercentage) {
    const QList<std::pair<QString, std::optional<double>>> cases = {
        {u"Downloading... 42%"_s, 0.42},
        {u"100%"_s, 1.0},
        {u"0% · 3 min left"_s, 0.0},
        {u"12.5%"_s, 0.05},
        {u"7% of 20% then 90%"_s, 0.07},
        {u"150%"_s, 1.5},
        {u"Preparing download..."_s, std::nullopt},
        {u"Retrying in 5s..."_s, std::nullopt},
        {u"% alone"_s, std::nullopt},
        {u"99999999999999999999%"_s, std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text.toStdString());
        const std::optional<double> got = ModelRow::progressFraction(text);
        // Has to be an ASSERT: the lines below dereference both optionals once `got` has a value.
        ASSERT_EQ(got.has_value(), expected.has_value());
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *expected);
        }
    }
}

// While downloading, a text with a percentage gives a bar, a text without one gives a spinner, and
// no text gives neither. The failure line appears only when no download runs, and old progress
// text is ignored then.
TEST(ModelRowStates, ProgressBlockAndFailureLine) {
    struct Case {
        const char* name;
        bool downloading;
        std::optional<QString> progress;
        bool failure;
        const char* bar;  // "bar", "spinner" or none
        bool failureLine;
        // In thousandths of the full bar: 42% is 420. 150% is capped here at 1000, although
        // progressFraction() itself returns 1.5. The value is compared only when a bar exists, so
        // the 0 in the other cases has no effect.
        int barValue;
    };
    const QList<Case> cases = {
        {"determinate", true, u"Downloading 42%"_s, false, "bar", false, 420},
        {"full", true, u"100%"_s, false, "bar", false, 1000},
        {"empty", true, u"0%"_s, false, "bar", false, 0},
        {"past the end shows full", true, u"150%"_s, false, "bar", false, 1000},
        {"no percentage", true, u"Preparing download..."_s, false, "spinner", false, 0},
        {"no progress text", true, std::nullopt, false, nullptr, false, 0},
        {"failure hidden while downloading", true, u"3%"_s, true, "bar", false, 30},
        {"failure after the download", false, std::nullopt, true, nullptr, true, 0},
        {"stale progress text when not downloading", false, u"50%"_s, false, nullptr, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelRow::Inputs in;
        in.model = model();
        in.isDownloading = c.downloading;
        in.progress = c.progress;
        if (c.failure) in.failure = ModelDownloadFailure::noInternet();
        ModelRow row(in);
        auto* bar = row.findChild<QProgressBar*>(u"progressBar"_s);
        auto* spinner = row.findChild<QWidget*>(u"progressSpinner"_s);
        // QByteArray makes == compare the characters, where two plain const char* would compare
        // addresses. The null check comes first because null stands for neither bar nor spinner.
        EXPECT_EQ(bool(bar), c.bar && QByteArray(c.bar) == "bar");
        EXPECT_EQ(bool(spinner), c.bar && QByteArray(c.bar) == "spinner");
        if (bar) {
            EXPECT_EQ(bar->value(), c.barValue);
            EXPECT_EQ(bar->accessibleName(), u"Whisper Small download progress"_s);
        }
        auto* text = row.findChild<QLabel*>(u"progressText"_s);
        // The text comes with the bar as well as with the spinner, and every case that names one
        // of them also sets progress, which the comparison below dereferences.
        EXPECT_EQ(bool(text), bool(c.bar));
        if (text) {
            EXPECT_EQ(text->text(), *c.progress);
        }
        auto* failure = row.findChild<QLabel*>(u"failureMessage"_s);
        EXPECT_EQ(bool(failure), c.failureLine);
        if (failure) {
            EXPECT_EQ(failure->text(), u"Error: No internet connection. Connect to the internet and try again."_s);
            EXPECT_TRUE(failure->wordWrap());
        }
    }
}
