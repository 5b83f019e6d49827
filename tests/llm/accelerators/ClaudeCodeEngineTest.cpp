/*
 * Tests the Claude Code engine from its static helpers up to whole calls. The first tests feed the
 * helpers directly: argument building, JSON parsing, failure classification, binary lookup and the
 * sign-in probe. The fixture tests then run the engine against a scripted tool in a rig:
 * rig.answers or rig.tool.install sets what the tool does, notes or dictate makes the call, and
 * the tool's numbered records show what it received. A failure that stands the engine down is kept
 * in the stand-down store, so a later call with the same store ends before the tool starts.
 */
#include "EngineTestSupport.h"

#include "llm/JobFallbackEngine.h"
#include "llm/accelerators/CLIPromptHardening.h"
#include "llm/accelerators/ClaudeCodeCLILLMEngine.h"

namespace mb {
namespace {

using namespace std::chrono_literals;
using K = ClaudeCodeCLIError::Kind;

class ClaudeCodeEngineTest : public ::testing::Test {
protected:
    test::EngineRig<ClaudeCodeCLILLMEngine> rig{QStringLiteral("claude")};
    void SetUp() override { rig.engine->parentEnvironment = LocalCLIProcess::processEnvironment(); }
    std::optional<ClaudeCodeCLIError> notesError() { return test::errorOf<ClaudeCodeCLIError>(rig.notes()); }
};

TEST(ClaudeCodeArguments, AreTheTwentyThreeHardeningArguments) {
    // The whole list is compared in order. An option and its value are separate entries, so the
    // empty string after --tools is a real argument and must not be dropped.
    const QStringList args = ClaudeCodeCLILLMEngine::arguments(QStringLiteral("sonnet"), QStringLiteral("S"));
    EXPECT_EQ(args, (QStringList{"-p", "--output-format", "json", "--model", "sonnet", "--effort", "low", "--tools", "",
                                 "--permission-prompts", "none", "--permission-mode", "dontAsk", "--safe-mode",
                                 "--restricted", "--strict-mcp-config", "--mcp-config", "{\"mcpServers\":{}}",
                                 "--no-session-persistence", "--disable-slash-commands", "--no-chrome",
                                 "--system-prompt", "S"}));
    // Counts UTF-8 bytes, so an edit that changes the length of the system prompt fails here.
    EXPECT_EQ(LocalCLIProcess::claudeSystemPrompt().toUtf8().size(), 253);
}

TEST(ClaudeCodeResponse, DecodesWithDefaults) {
    using R = ClaudeCodeCLILLMEngine::Response;
    EXPECT_EQ(ClaudeCodeCLILLMEngine::parseResponse(QStringLiteral("{}")), R{});
    EXPECT_EQ(ClaudeCodeCLILLMEngine::parseResponse(
                  QStringLiteral("{\"result\":\"hi\",\"is_error\":true,\"api_error_status\":429,"
                                 "\"permission_denials\":[1,2]}")),
              (R{QStringLiteral("hi"), true, 429, 2}));
    // Each field has the wrong JSON type: a number for the text, strings for the flag and the
    // status, an object for the list. Each falls back to its default instead of failing the whole
    // parse.
    EXPECT_EQ(ClaudeCodeCLILLMEngine::parseResponse(
                  QStringLiteral("{\"result\":5,\"is_error\":\"yes\",\"api_error_status\":\"429\","
                                 "\"permission_denials\":{}}")),
              R{});
    // An empty optional would not equal 0, so this shows that a number beyond 32 bits is stored as
    // 0 and not left out.
    EXPECT_EQ(ClaudeCodeCLILLMEngine::parseResponse(QStringLiteral("{\"api_error_status\":99999999999}"))->apiErrorStatus,
              0);
    EXPECT_EQ(ClaudeCodeCLILLMEngine::parseResponse(QStringLiteral("plain text")), std::nullopt);
    EXPECT_EQ(ClaudeCodeCLILLMEngine::parseResponse(QStringLiteral("[1]")), std::nullopt);
}

TEST(ClaudeCodeResponse, AStatusOutsideTheWholeNumbersOf32BitsReadsAsZero) {
    struct Case {
        const char* number;
        int32_t status;
    };
    // The values sit on both sides of each limit: 2147483647 is kept and 2147483648 becomes 0.
    // Fractions become 0 and are not truncated, so 429.5 cannot pass for a rate limit. The range
    // has to be checked before converting, since a double that does not fit the integer type is
    // undefined behaviour in C++.
    const Case cases[] = {
        {"401", 401},          {"-1", -1},
        {"2147483647", 2147483647}, {"-2147483648", std::numeric_limits<int32_t>::min()},
        {"2147483648", 0},     {"-2147483649", 0},
        {"429.5", 0},          {"-0.5", 0},
        {"1e300", 0},          {"-1e300", 0},
        {"1e19", 0},           {"-9.3e18", 0},  // beyond a 64-bit integer too
        {"1e400", 0},          {"-1e400", 0},   // read as infinity, or not as a number at all
    };
    for (const Case& c : cases) {
        const auto r = ClaudeCodeCLILLMEngine::parseResponse(QStringLiteral("{\"api_error_status\":%1}").arg(c.number));
        // A failed parse counts as 0 here, because a literal such as 1e400 may be refused
        // altogether.
        EXPECT_EQ(r ? r->apiErrorStatus.value_or(0) : 0, c.status) << c.number;
    }
}

// The last check passes the request as the fourth argument: its words are left out of the
// matching, yet the error keeps the full detail.
TEST(ClaudeCodeClassification, FirstMatchingRuleWins) {
    struct Case {
        QString detail;
        int status;
        ClaudeCodeCLIError expected;
    };
    const QString m = QStringLiteral("sonnet");
    // The order of the rules shows in details that fit two of them. The unknown option wins over
    // the rate limit named in the same text, and apiKeySource wins over status 401, which
    // otherwise means notLoggedIn. A 429 is found as the status or inside the text. When no rule
    // fits, the error keeps the status and the detail with its capitals.
    const Case cases[] = {
        {QStringLiteral("error: Unknown option '--safe-mode' (rate limit)"), 1, ClaudeCodeCLIError(K::hardeningUnsupported)},
        {QStringLiteral("Invalid MCP configuration"), 1, ClaudeCodeCLIError(K::hardeningUnsupported)},
        {QStringLiteral("invalid key, apiKeySource: env"), 401, ClaudeCodeCLIError(K::envOverride)},
        {QStringLiteral("unauthorized"), 401, ClaudeCodeCLIError(K::notLoggedIn)},
        {QStringLiteral("slow down"), 429, ClaudeCodeCLIError(K::rateLimited)},
        {QStringLiteral("ANTHROPIC_API_KEY is set"), 1, ClaudeCodeCLIError(K::envOverride)},
        {QStringLiteral("Not logged in · Please run /login"), 1, ClaudeCodeCLIError(K::notLoggedIn)},
        {QStringLiteral("5-hour usage limit reached"), 1, ClaudeCodeCLIError(K::rateLimited)},
        {QStringLiteral("{\"status\":429}"), 1, ClaudeCodeCLIError(K::rateLimited)},
        {QStringLiteral("model_not_found: claude-x"), 1, ClaudeCodeCLIError::unknownModel(m)},
        {QStringLiteral("getaddrinfo ENOTFOUND api"), 1, ClaudeCodeCLIError(K::networkFailed)},
        {QStringLiteral("Segmentation Fault"), 139, ClaudeCodeCLIError::failed(139, QStringLiteral("Segmentation Fault"))},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClaudeCodeCLILLMEngine::classifyFailure(c.detail, c.status, m), c.expected) << c.detail.toStdString();
    // The speaker's own words decide nothing.
    EXPECT_EQ(ClaudeCodeCLILLMEngine::classifyFailure(QStringLiteral("you wrote: my usage limit story\nboom"), 1, m,
                                                      QStringLiteral("my usage limit story")),
              ClaudeCodeCLIError::failed(1, QStringLiteral("you wrote: my usage limit story\nboom")));
}

TEST(ClaudeCodeError, TellsTheChainAndTheUser) {
    // Status -1 alone does not settle it: launchFailed means the tool never ran, while
    // outputTooLarge with the same -1 counts as an attempt.
    const ClaudeCodeCLIError launch = ClaudeCodeCLIError::failed(-1, QStringLiteral("launchFailed(No such file)"));
    EXPECT_FALSE(launch.countsAsAttempt());
    EXPECT_TRUE(ClaudeCodeCLIError::failed(-1, QStringLiteral("outputTooLarge(bytes: 9)")).countsAsAttempt());
    EXPECT_FALSE(ClaudeCodeCLIError(K::offline).countsAsAttempt());
    EXPECT_FALSE(ClaudeCodeCLIError(K::disabledForSession).countsAsAttempt());
    EXPECT_EQ(QString::fromUtf8(ClaudeCodeCLIError::failed(0, QStringLiteral("tail")).what()),
              QStringLiteral("Claude Code CLI exited 0: tail"));
    EXPECT_EQ(ClaudeCodeCLIError(K::emptyOutput).failureNotice(), LinkFailureNotice::noUsableAnswer());
    EXPECT_EQ(ClaudeCodeCLIError(K::notLoggedIn).failureNotice(),
              LinkFailureNotice::message(
                  QStringLiteral("Claude Code is signed out. Run `claude login` in a terminal — used on-device instead.")));
    EXPECT_EQ(ClaudeCodeCLIError(K::timedOut).failureNotice(), std::nullopt);
    const K standDown[] = {K::emptyOutput, K::rateLimited, K::notLoggedIn, K::envOverride, K::hardeningUnsupported};
    // The kinds are walked by number up to outputLeakedFileContent, so a kind placed after it is
    // covered once this bound moves too.
    for (int k = 0; k <= int(K::outputLeakedFileContent); ++k)
        EXPECT_EQ(ClaudeCodeCLIError(K(k)).standsDown(), std::find(std::begin(standDown), std::end(standDown), K(k)) !=
                                                              std::end(standDown))
            << k;
}

TEST(ClaudeCodeLookup, HomeFolderComesFirst) {
    const QString home = QStringLiteral("/home/ann");
    // Makes a predicate that accepts just the given paths; it holds its own copy of the list
    // because it outlives the argument.
    auto only = [](QStringList paths) { return [paths](const QString& p) { return paths.contains(p); }; };
    EXPECT_EQ(ClaudeCodeCLILLMEngine::findBinary(home, only({"/usr/local/bin/claude"})),
              QStringLiteral("/usr/local/bin/claude"));
    // Both places hold the tool, and the order of the search decides, not the order of this list.
    EXPECT_EQ(ClaudeCodeCLILLMEngine::findBinary(home, only({"/opt/homebrew/bin/claude", "/home/ann/.local/bin/claude"})),
              QStringLiteral("/home/ann/.local/bin/claude"));
    EXPECT_EQ(ClaudeCodeCLILLMEngine::findBinary(home, only({"/home/linuxbrew/.linuxbrew/bin/claude",
                                                              "/usr/local/bin/claude"})),
              QStringLiteral("/home/linuxbrew/.linuxbrew/bin/claude"));
    EXPECT_EQ(ClaudeCodeCLILLMEngine::findBinary(home, only({})), std::nullopt);
}

TEST(ClaudeCodeProbe, Verdicts) {
    using D = LocalCLIDiagnosis;
    struct Case {
        LocalCLIProbeResult result;
        D expected;
    };
    // Each result is exit status, output and timed-out flag. A key source in the answer wins over
    // the sign-in state, even at exit 1, but a JSON null counts as no source. Exit 1 with loggedIn
    // true contradicts itself and is unreadable, as is a loggedIn that is not a boolean. At -1 the
    // flag tells a timeout from a failed launch.
    const Case cases[] = {
        {{0, "{\"loggedIn\":true,\"subscriptionType\":\"max\"}", false}, D::usable},
        {{0, "{\"loggedIn\":true,\"subscriptionType\":\"\",\"apiKeySource\":null}", false}, D::noSubscription},
        {{0, "{\"loggedIn\":true,\"subscriptionType\":\"pro\",\"apiKeySource\":\"ANTHROPIC_API_KEY\"}", false},
         D::environmentKeyOverride},
        {{0, "{\"loggedIn\":false}", false}, D::notSignedIn},
        {{1, "{\"loggedIn\":false,\"apiKeySource\":\"env\"}", false}, D::environmentKeyOverride},
        {{1, "{\"loggedIn\":false}", false}, D::notSignedIn},
        {{1, "{\"loggedIn\":true}", false}, D::unreadable},
        {{0, "not json", false}, D::unreadable},
        {{0, "{\"loggedIn\":\"yes\"}", false}, D::unreadable},
        {{127, "", false}, D::runtimeMissing},
        {{-1, "", false}, D::launchFailed},
        {{-1, "", true}, D::timedOut},
    };
    for (const Case& c : cases) {
        QStringList seenArgs;
        const auto a = ClaudeCodeCLILLMEngine::probeAvailability(
            QStringLiteral("/x/claude"),
            [&](const QString&, const QStringList& args, const CLIEnvironment&) {
                seenArgs = args;
                return c.result;
            },
            {});
        EXPECT_EQ(a.diagnosis, c.expected) << c.result.output.toStdString();
        EXPECT_EQ(a.binaryPath, QStringLiteral("/x/claude"));
        EXPECT_EQ(seenArgs, (QStringList{"auth", "status", "--json"}));
    }
    // Without a binary path the probe must return the default result and leave the runner alone;
    // the throw turns a call into a failure.
    const auto none = ClaudeCodeCLILLMEngine::probeAvailability(
        std::nullopt, [](auto&&...) -> LocalCLIProbeResult { throw std::logic_error("must not run"); }, {});
    EXPECT_EQ(none, ClaudeCodeCLIAvailability{});
}

TEST_F(ClaudeCodeEngineTest, ServesNotesFromTheJsonAnswer) {
    rig.answers(R"({"result":"  The notes.  ","is_error":false})");
    EXPECT_EQ(test::runTask(rig.notes(QStringLiteral("Meeting words"))), QStringLiteral("The notes."));
    // Calls are numbered from 1. The prompt travels through standard input and so does not appear
    // among the arguments.
    EXPECT_EQ(rig.tool.arguments(1), ClaudeCodeCLILLMEngine::arguments(QStringLiteral("sonnet"),
                                                                      LocalCLIProcess::claudeSystemPrompt()));
    const QString prompt = QString::fromUtf8(rig.tool.standardInput(1));
    EXPECT_TRUE(prompt.startsWith(QStringLiteral("Summarise.\n\nDo not use any tools.")));
    EXPECT_EQ(CLIPromptHardening::fencedContent(prompt), QStringLiteral("Meeting words"));
}

TEST_F(ClaudeCodeEngineTest, CleansADictation) {
    rig.answers(R"({"result":"Hello, this is a test."})");
    EXPECT_EQ(test::runTask(rig.dictate(QStringLiteral("hello this is a test"))), QStringLiteral("Hello, this is a test."));
    // No request to the on-device engine means that the answer came from the tool.
    EXPECT_TRUE(rig.onDevice->requests().empty());
}

TEST_F(ClaudeCodeEngineTest, UsageLimitStandsClaudeCodeDownForTheRun) {
    rig.answers(R"({"is_error":true,"api_error_status":429,"result":""})");
    test::LogCapture log;
    // This failure stands the engine down. The second call then ends with disabledForSession
    // before the tool starts, which is why the count stays at 1.
    EXPECT_EQ(notesError(), ClaudeCodeCLIError(K::rateLimited));
    EXPECT_EQ(rig.store.notice(QStringLiteral("Anthropic")),
              QStringLiteral("Your Claude usage limit is reached — used on-device instead."));
    EXPECT_TRUE(rig.engine->isStoodDown());
    EXPECT_TRUE(log.contains(QStringLiteral("Claude Code summarize failed (rateLimited) — next link of the chain")));
    EXPECT_EQ(notesError(), ClaudeCodeCLIError(K::disabledForSession));
    EXPECT_EQ(rig.tool.calls(), 1);
}

TEST_F(ClaudeCodeEngineTest, RefusedAnswers) {
    struct Case {
        QByteArray json;
        int status;
        ClaudeCodeCLIError expected;
        bool standsDown;
    };
    // The exit status is 0 throughout, so the verdict rests on the answer itself. A denied
    // permission refuses even a harmless result. For text that is not JSON the detail is "warn",
    // the third argument of rig.answers, and not the text.
    const Case cases[] = {
        {R"({"result":"fine","permission_denials":[{"tool":"Read"}]})", 0, ClaudeCodeCLIError(K::outputLeakedFileContent), false},
        {R"({"result":"Saved to /etc/cron.d/job"})", 0, ClaudeCodeCLIError(K::outputLeakedFileContent), false},
        {R"({"result":"   "})", 0, ClaudeCodeCLIError(K::emptyOutput), true},
        {"plain text", 0, ClaudeCodeCLIError::failed(0, QStringLiteral("warn")), false},
        {R"({"is_error":true,"api_error_status":401,"result":"bad apiKeySource"})", 0, ClaudeCodeCLIError(K::envOverride), true},
    };
    for (const Case& c : cases) {
        // Each case needs its own store, as one that stands the engine down would make the next
        // end with disabledForSession.
        CLIStandDownStore fresh;
        rig.engine->standDown = &fresh;
        rig.answers(c.json, c.status, QStringLiteral("warn"));
        EXPECT_EQ(notesError(), c.expected) << c.json.toStdString();
        EXPECT_EQ(fresh.hasNotice(QStringLiteral("Anthropic")), c.standsDown) << c.json.toStdString();
    }
}

TEST_F(ClaudeCodeEngineTest, EchoedWordsOfTheSpeakerStandNothingDown) {
    // The script copies its standard input to standard error and fails, so the whole prompt comes
    // back as the failure text. Left in, the words "usage limit" could classify as rateLimited and
    // stand the engine down.
    rig.tool.install(QStringLiteral("cat \"$d/stdin.$n\" >&2; exit 1"));
    const auto error = test::errorOf<ClaudeCodeCLIError>(rig.dictate(QStringLiteral("my usage limit is reached, quota")));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), K::failed);
    EXPECT_FALSE(rig.store.hasNotice(QStringLiteral("Anthropic")));
}

TEST_F(ClaudeCodeEngineTest, OfflineAndLaunchFailureNeverCountAsAttempts) {
    rig.answers(R"({"result":"x"})");
    *rig.network = false;
    const auto offline = notesError();
    EXPECT_EQ(offline, ClaudeCodeCLIError(K::offline));
    EXPECT_FALSE(offline->countsAsAttempt());
    EXPECT_EQ(rig.tool.calls(), 0);

    *rig.network = true;
    // Nothing exists at this path, so the start fails and there is no exit status to report; -1
    // and the launchFailed prefix stand for that.
    rig.engine->binaryPath = rig.temp.path() + QStringLiteral("/missing/claude");
    const auto launch = notesError();
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->kind(), K::failed);
    EXPECT_EQ(launch->status(), -1);
    EXPECT_TRUE(launch->detail().startsWith(QStringLiteral("launchFailed(")));
    EXPECT_FALSE(launch->countsAsAttempt());
}

TEST_F(ClaudeCodeEngineTest, OtherModesAndSwitchedOffDictationGoToTheFallback) {
    rig.answers(R"({"result":"from the tool"})");
    // One scripted answer serves both requests below: the raw mode, and the dictation made after
    // the switch is off.
    rig.onDevice->script({FakeLLMEngine::Step::answer(QStringLiteral("from this computer"))});
    EXPECT_EQ(test::runTask(rig.dictate(QStringLiteral("raw words"), LLMMode::raw)), QStringLiteral("from this computer"));
    *rig.dictationEnabled = false;
    EXPECT_EQ(test::runTask(rig.dictate(QStringLiteral("some words"))), QStringLiteral("from this computer"));
    EXPECT_EQ(rig.tool.calls(), 0);
    EXPECT_EQ(rig.onDevice->requests().size(), 2u);
}

TEST_F(ClaudeCodeEngineTest, ImplausiblyShortNotesAreRefusedWhenTheFlagIsGiven) {
    const QString transcript(600, u'w');
    // For a transcript of 600 characters, 100 are too few when the job sets the long-form flag.
    // The same answer passes for formatAuthoring, which sets none.
    const QByteArray shortAnswer = "{\"result\":\"" + QByteArray(100, 'n') + "\"}";
    rig.answers(shortAnswer);
    EXPECT_EQ(test::errorOf<ClaudeCodeCLIError>(rig.notes(transcript, LLMJob::sessionNotes)),
              ClaudeCodeCLIError(K::implausibleOutput));
    EXPECT_EQ(test::runTask(rig.notes(transcript, LLMJob::formatAuthoring)), QString(100, u'n'));
    // This answer comes to 64 characters, fewer than the refused one, yet it passes with its
    // Markdown heading. The escape character is dropped from the result, while the rest of the
    // colour code, [0m, stays as text.
    rig.answers("{\"result\":\"## Summary\\n" + QByteArray(50, 'n') + "\\u001b[0m\"}");
    EXPECT_EQ(test::runTask(rig.notes(transcript, LLMJob::sessionNotes)),
              QStringLiteral("## Summary\n") + QString(50, u'n') + QStringLiteral("[0m"));
}

TEST_F(ClaudeCodeEngineTest, TimeoutOverrideReachesTheRunner) {
    rig.tool.install(QStringLiteral("sleep 30"));
    // Far below the 30 s sleep, so the call ends with timedOut once the limit reaches the process.
    rig.engine->timeoutOverride = 300ms;
    EXPECT_EQ(notesError(), ClaudeCodeCLIError(K::timedOut));
}

TEST_F(ClaudeCodeEngineTest, ChainFallsBackToTheOnDeviceEngineWithTheNotice) {
    rig.answers(R"({"is_error":true,"api_error_status":429,"result":""})");
    rig.onDevice->script({FakeLLMEngine::Step::answer(QStringLiteral("local notes"))});
    // The primary fails with a rate limit, the chain then asks the on-device engine, and notify
    // gets the text of the notice exactly once.
    JobFallbackEngine chain;
    chain.job = LLMJob::sessionNotes;
    chain.primary = rig.engine;
    chain.fallback = rig.onDevice;
    QStringList notices;
    chain.notify = [&](const QString& n) { notices.append(n); };
    EXPECT_EQ(test::runTask(chain.summarizeSessionNotes(QStringLiteral("t"), QStringLiteral("s"), 10, LLMJob::sessionNotes, {})),
              QStringLiteral("local notes"));
    EXPECT_EQ(notices, QStringList{QStringLiteral("Your Claude usage limit is reached — used on-device instead.")});
}

}  // namespace
}  // namespace mb
