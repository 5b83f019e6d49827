// The accelerator card with scripted detections and real mouse clicks; the render test
// draws each state in both schemes into ui-renders/accelerator-card-*.png for a person to
// look at, and checks each picture.
#include "platform/xsupport/X11TestSupport.h"
#include "support/RenderChecks.h"
#include "support/TestSupport.h"

#include "platform/defaults/UserDefaults.h"
#include "settings/AppSettings.h"
#include "settings_window/CloudAcceleratorCard.h"
#include "settings_window/TextLinkButton.h"
#include "ui/ThemeTokens.h"
#include "ui/UiTestSupport.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QSemaphore>
#include <QTest>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

using D = LocalCLIDiagnosis;
using CA = CloudAccelerator;

const QDateTime cutoff = QDateTime::fromSecsSinceEpoch(1789171200, Qt::UTC);

struct CardRig {
    InMemoryUserDefaults defaults;
    AppSettings settings{defaults};
    CloudAcceleratorDetection detection;
    std::optional<QString> standDown;
    std::unique_ptr<CloudAcceleratorCard> card;

    void show(CloudAcceleratorDetection found) {
        detection = found;
        card = std::make_unique<CloudAcceleratorCard>(
            settings, [this] { return detection; },
            [this](const QString& provider) {
                return provider == QLatin1String("Anthropic") ? standDown : std::nullopt;
            });
        fit();
        card->show();
        EXPECT_TRUE(waitUntil([this] { return card->detection().has_value(); }));
        settleCard();
    }
    void settleCard() {
        settle(30);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        fit();
        settle(30);
    }
    void fit() {
        card->layout()->activate();
        const int h = card->hasHeightForWidth() ? card->heightForWidth(460) : card->sizeHint().height();
        card->resize(460, h);
    }
    QStringList texts() const {
        QStringList all;
        for (QLabel* l : card->findChildren<QLabel*>())
            if (l->isVisibleTo(card.get())) all << l->text();
        return all;
    }
    bool shows(const QString& text) const { return texts().contains(text); }
    QAbstractButton* button(const QString& name) const {
        for (QAbstractButton* b : card->findChildren<QAbstractButton*>())
            if (b->isVisibleTo(card.get()) && (b->accessibleName() == name || b->text() == name)) return b;
        return nullptr;
    }
    QStringList rows() const {
        QStringList titles;
        for (const char* t : {"This computer", "My Codex sign-in", "My Claude sign-in"})
            if (button(QString::fromUtf8(t))) titles << QString::fromUtf8(t);
        return titles;
    }
    void click(QAbstractButton* b) {
        ASSERT_TRUE(b);
        QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(8, b->height() / 2));
        settleCard();
    }
    void click(const QString& name) { click(button(name)); }
};

const QString installNote = QStringLiteral(
    "Session Notes can also be written by Codex or Claude Code — install one of them on this computer and sign in, then "
    "this option appears here.");
const QString takesOver = QStringLiteral("If your choice is unavailable, the other signed-in one takes over for that summary.");
const QString codexConsent = QStringLiteral(
    "I understand: session transcripts are sent to OpenAI under my own Codex account — never to Murmurbridge servers. "
    "Audio never leaves this computer.");
const QString dictationBox = QStringLiteral("Also use for dictation — Clean Up, Translate and your other formats");
const QString plainFooter = QStringLiteral(
    "Only the finished session text leaves this computer, to OpenAI/Anthropic under your own account. Your audio and your "
    "dictation never do.");
const QString dictationFooter = QStringLiteral(
    "Only text leaves this computer — your session text and your dictations — to OpenAI/Anthropic under your own "
    "account. Your audio never does.");

TEST(CloudAcceleratorCard, WhatTheDetectionShows) {
    {
        CardRig rig;
        rig.show({D::notInstalled, D::notInstalled});
        EXPECT_EQ(rig.rows(), QStringList{"This computer"});
        EXPECT_TRUE(rig.shows(installNote));
        EXPECT_TRUE(rig.button("Check again for Codex or Claude Code"));
        EXPECT_TRUE(rig.shows(plainFooter));
    }
    {
        CardRig rig;
        rig.show({D::usable, D::notSignedIn});
        EXPECT_EQ(rig.rows(), (QStringList{"This computer", "My Codex sign-in"}));
        EXPECT_FALSE(rig.shows(installNote));
        EXPECT_FALSE(rig.button("Check again for Codex or Claude Code"));
        EXPECT_FALSE(rig.texts().join(u'\n').contains(QStringLiteral("not signed in")));
    }
    {
        CardRig rig;
        rig.show({D::notInstalled, D::notSignedIn});
        EXPECT_FALSE(rig.shows(installNote));
        EXPECT_TRUE(rig.shows(*CloudAcceleratorDetection::message(CA::claudeCode, D::notSignedIn)));
        // Check again probes anew and shows the new verdicts.
        rig.detection = {D::usable, D::notInstalled};
        rig.click("Check again for Codex or Claude Code");
        EXPECT_TRUE(waitUntil([&] { return rig.card->detection() == CloudAcceleratorDetection{D::usable, D::notInstalled}; }));
        rig.settleCard();
        EXPECT_EQ(rig.rows(), (QStringList{"This computer", "My Codex sign-in"}));
    }
    {  // A stored choice that cannot serve shows as this computer; the setting stays.
        CardRig rig;
        rig.settings.setCloudAccelerator(CA::claudeCode);
        rig.show({D::usable, D::notSignedIn});
        EXPECT_EQ(rig.card->selection(), std::nullopt);
        EXPECT_TRUE(rig.button("This computer")->isChecked());
        EXPECT_EQ(rig.settings.cloudAccelerator(), CA::claudeCode);
    }
}

TEST(CloudAcceleratorCard, ChoosingConsentingAndDictationByClicks) {
    CardRig rig;
    rig.settings.setCodexConsentAt(cutoff.addDays(-1));  // before the cut-off: does not count
    rig.show({D::usable, D::usable});
    EXPECT_EQ(rig.rows(), (QStringList{"This computer", "My Codex sign-in", "My Claude sign-in"}));

    rig.click("My Codex sign-in");
    EXPECT_EQ(rig.settings.cloudAccelerator(), CA::codex);
    EXPECT_TRUE(rig.shows(takesOver));
    ASSERT_TRUE(rig.button(codexConsent));
    EXPECT_FALSE(rig.button(codexConsent)->isChecked());
    EXPECT_FALSE(rig.button(dictationBox)) << "no dictation box without consent";

    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    rig.click(rig.button(codexConsent));
    ASSERT_TRUE(rig.settings.codexConsentAt());
    EXPECT_GE(*rig.settings.codexConsentAt(), before);
    EXPECT_TRUE(rig.shows("Text is processed in the cloud under your own Codex account."));
    EXPECT_TRUE(rig.shows(plainFooter));

    rig.click(rig.button(dictationBox));
    EXPECT_TRUE(rig.settings.acceleratorDictationEnabled());
    EXPECT_TRUE(rig.shows(dictationFooter));

    // Another tool: dictation turns off, and Claude Code's own consent shows.
    rig.click("My Claude sign-in");
    EXPECT_EQ(rig.settings.cloudAccelerator(), CA::claudeCode);
    EXPECT_FALSE(rig.settings.acceleratorDictationEnabled());
    EXPECT_FALSE(rig.card->hasConsent());
    EXPECT_FALSE(rig.button(dictationBox));
    EXPECT_TRUE(rig.shows(plainFooter));

    // Back to Codex, dictation on, then consent withdrawn: the key goes and dictation turns off.
    rig.click("My Codex sign-in");
    EXPECT_TRUE(rig.card->hasConsent());
    rig.click(rig.button(dictationBox));
    ASSERT_TRUE(rig.settings.acceleratorDictationEnabled());
    rig.click(rig.button(codexConsent));
    EXPECT_EQ(rig.settings.codexConsentAt(), std::nullopt);
    EXPECT_FALSE(rig.settings.acceleratorDictationEnabled());
    EXPECT_FALSE(rig.button(dictationBox));

    rig.click("This computer");
    EXPECT_EQ(rig.settings.cloudAccelerator(), std::nullopt);
    EXPECT_EQ(rig.rows().size(), 3);
}

TEST(CloudAcceleratorCard, StandDownNoticeAndALateRefresh) {
    {
        CardRig rig;
        rig.standDown = QStringLiteral("Your Claude usage limit is reached — used on-device instead.");
        rig.settings.setCloudAccelerator(CA::claudeCode);
        rig.show({D::notInstalled, D::usable});
        EXPECT_TRUE(rig.shows(*rig.standDown + QStringLiteral(" Murmurbridge skips Claude Code until you restart it.")));
        EXPECT_FALSE(rig.shows(takesOver)) << "only one tool is usable";
    }
    {  // A refresh that ends after the card is gone changes nothing.
        InMemoryUserDefaults defaults;
        AppSettings settings(defaults);
        auto gate = std::make_shared<QSemaphore>();
        auto* card = new CloudAcceleratorCard(settings, [gate] {
            gate->acquire();
            return CloudAcceleratorDetection{D::usable, D::usable};
        });
        card->show();
        settle(20);
        delete card;
        gate->release();
        settle(50);
        EXPECT_EQ(settings.cloudAccelerator(), std::nullopt);
    }
}

TEST(CloudAcceleratorCardRender, EveryStateInBothSchemes) {
    MB_REQUIRE_X11();
    const QString out = mb::test::buildPath(u"/ui-renders");
    ASSERT_TRUE(QDir().mkpath(out));
    struct Scheme {
        const char* name;
        QPalette palette;
    };
    const Scheme schemes[] = {{"light", lightPalette()}, {"dark", darkPalette()}};
    for (const Scheme& s : schemes) {
        ScopedAppPalette scheme(s.palette);
        // Each picture: the shared checks, and the state's own words drawn in their colour.
        const auto save = [&](CardRig& rig, const char* state, const QStringList& words) {
            SCOPED_TRACE(state);
            QWidget frame;
            QPalette page = frame.palette();
            page.setColor(QPalette::Window, ThemeTokens::background().resolve(ThemeTokens::appearanceOf(s.palette)));
            frame.setPalette(page);
            frame.setAutoFillBackground(true);
            rig.card->setParent(&frame);
            rig.card->move(12, 12);
            frame.resize(rig.card->width() + 24, rig.card->height() + 24);
            frame.show();
            settle(60);
            QImage img(frame.size() * 2, QImage::Format_ARGB32_Premultiplied);
            img.setDevicePixelRatio(2);
            frame.render(&img);
            const QString file = out + QStringLiteral("/accelerator-card-%1-%2.png").arg(QLatin1String(state), QLatin1String(s.name));
            const QStringList faults = saveAndCheck(&frame, img, file);
            EXPECT_TRUE(faults.isEmpty()) << file.toStdString() << ":\n" << faults.join(u'\n').toStdString();
            for (const QString& text : words) {
                const QLabel* label = nullptr;
                for (const QLabel* l : rig.card->findChildren<QLabel*>())
                    if (l->isVisibleTo(&frame) && l->text() == text) label = l;
                ASSERT_TRUE(label) << text.toStdString();
                EXPECT_TRUE(drawsColor(&frame, img, label, label->palette().color(label->foregroundRole()))) << text.toStdString();
            }
            rig.card->setParent(nullptr);
        };
        {
            CardRig rig;
            rig.show({D::notInstalled, D::notInstalled});
            save(rig, "nothing-installed", {installNote, plainFooter});
        }
        {
            CardRig rig;
            rig.show({D::timedOut, D::noSubscription});
            QStringList advice;  // one line for each tool that cannot serve
            for (const auto& [tool, verdict] : CloudAcceleratorDetection::problems(rig.card->detection().value()))
                advice << CloudAcceleratorDetection::message(tool, verdict).value();
            ASSERT_EQ(advice.size(), 2);
            save(rig, "problems", advice);
        }
        {
            CardRig rig;
            rig.settings.setCloudAccelerator(CA::codex);
            rig.settings.setCodexConsentAt(QDateTime::currentDateTimeUtc());
            rig.settings.setAcceleratorDictationEnabled(true);
            rig.show({D::usable, D::usable});
            save(rig, "codex-consented-dictation", {takesOver, dictationFooter});
        }
        {
            CardRig rig;
            rig.standDown = QStringLiteral("Your Claude usage limit is reached — used on-device instead.");
            rig.settings.setCloudAccelerator(CA::claudeCode);
            rig.show({D::notInstalled, D::usable});
            save(rig, "claude-stood-down", {*rig.standDown + QStringLiteral(" Murmurbridge skips Claude Code until you restart it.")});
        }
    }
}

}  // namespace
