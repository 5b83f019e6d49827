/*
 * Tests how the verdicts on the two command-line tools become choices and advice for the user. A
 * detection holds one verdict for Codex and one for Claude Code, in that order; usableProviders
 * and problems split it into tools to offer and tools to explain, and message turns one verdict
 * into text. The last test runs the whole path, from finding the tools in a home folder to a
 * finished detection, with scripts in place of the real programs.
 */
#include "FakeTool.h"

#include "llm/accelerators/CloudAcceleratorDetection.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace mb {
namespace {

using D = LocalCLIDiagnosis;
using CA = CloudAccelerator;

TEST(CloudAcceleratorDetection, UsableToolsAndProblemsCodexFirst) {
    struct Case {
        const char* name;
        CloudAcceleratorDetection detection;
        QList<CA> usable;
        QList<QPair<CA, D>> problems;
    };
    // Codex comes first in both lists. A tool that is not installed appears in neither, since
    // there is nothing to offer or to repair: notInstalled with notSignedIn gives no usable tool
    // and a single problem, the one for Claude Code.
    const Case cases[] = {
        {"both usable", {D::usable, D::usable}, {CA::codex, CA::claudeCode}, {}},
        {"codex missing, claude signed out", {D::notInstalled, D::notSignedIn}, {}, {{CA::claudeCode, D::notSignedIn}}},
        {"codex timed out, claude without plan", {D::timedOut, D::noSubscription}, {},
         {{CA::codex, D::timedOut}, {CA::claudeCode, D::noSubscription}}},
        {"nothing installed", {D::notInstalled, D::notInstalled}, {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CloudAcceleratorDetection::usableProviders(c.detection), c.usable) << c.name;
        EXPECT_EQ(CloudAcceleratorDetection::problems(c.detection), c.problems) << c.name;
    }
    EXPECT_EQ((CloudAcceleratorDetection{D::timedOut, D::usable}), (CloudAcceleratorDetection{D::timedOut, D::usable}));
    EXPECT_NE((CloudAcceleratorDetection{D::timedOut, D::usable}), (CloudAcceleratorDetection{D::usable, D::usable}));
}

TEST(CloudAcceleratorDetection, AdviceTexts) {
    struct Case {
        CA tool;
        D verdict;
        std::optional<QString> text;
    };
    // Usable and notInstalled give no text for either tool. The last two rows pass codex on
    // purpose: the texts for environmentKeyOverride and noSubscription speak of Claude Code
    // whichever tool is given.
    const Case cases[] = {
        {CA::codex, D::usable, std::nullopt},
        {CA::claudeCode, D::usable, std::nullopt},
        {CA::codex, D::notInstalled, std::nullopt},
        {CA::claudeCode, D::notInstalled, std::nullopt},
        {CA::claudeCode, D::notSignedIn,
         "Claude Code is installed but not signed in. Run `claude` in a terminal and sign in with your subscription, "
         "then check again."},
        {CA::codex, D::notSignedIn, "Codex is installed but not signed in. Run `codex login` in a terminal, then check again."},
        {CA::codex, D::runtimeMissing,
         "Codex is installed but cannot start: its Node.js runtime is not in a standard location (/usr/local/bin or "
         "/usr/bin)."},
        {CA::claudeCode, D::launchFailed, "Claude Code is installed but could not be started. Reinstall it, then check again."},
        {CA::codex, D::timedOut, "Codex did not answer within a few seconds. Try again in a moment."},
        {CA::claudeCode, D::unreadable,
         "Claude Code answered in a format this version does not understand. Update Murmurbridge or Claude Code."},
        {CA::codex, D::environmentKeyOverride,
         "Claude Code is using an API key from your environment instead of your subscription. Remove that key, then "
         "check again."},
        {CA::codex, D::noSubscription,
         "Claude Code is signed in without a subscription plan. Session Notes need a Claude plan."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CloudAcceleratorDetection::message(c.tool, c.verdict), c.text) << rawValue(c.verdict).toStdString();
}

TEST(CloudAcceleratorDetection, ProbesTheFakeToolsInTheHomeFolder) {
    test::TemporaryFolderScope temp;
    test::FakeTool codex(QStringLiteral("codex"));
    test::FakeTool claude(QStringLiteral("claude"));
    // The scripts play one tool that is signed in and one that is not. Codex is judged usable from
    // its login line and exit 0, while loggedIn false at exit 1 gives notSignedIn, not a failed
    // launch.
    codex.install(QStringLiteral("echo 'Logged in using ChatGPT'; exit 0"));
    claude.install(QStringLiteral("echo '{\"loggedIn\":false}'; exit 1"));
    const auto detection = CloudAcceleratorDetection::detect(
        test::testHome(), &LocalCLIProcess::isExecutable,
        [](const QString& path, const QStringList& args, const CLIEnvironment& env) {
            return LocalCLIProcess::probe(path, args, env);
        },
        LocalCLIProcess::processEnvironment());
    EXPECT_EQ(detection, (CloudAcceleratorDetection{D::usable, D::notSignedIn}));
    // Calls are numbered from 1, so the count is also the number of the latest call.
    EXPECT_EQ(codex.arguments(codex.calls()), (QStringList{"login", "status"}));
}

}  // namespace
}  // namespace mb
