/*
 * Checks how the Codex engine builds its command line, picks a model, classifies failures, finds
 * its binary and probes the sign-in. The plain tests call static functions with injected
 * callbacks, while the fixture tests run a shell script in the tool's place. There the script
 * decides what is printed or refused, the engine turns that into text or an error, and the
 * recorded arguments and call count show what was really started. The rejected-model store and the
 * stand-down store outlive a single call, so an earlier call in a test steers the later ones and
 * their order matters.
 */
#include "EngineTestSupport.h"

#include "llm/accelerators/CLIPromptHardening.h"
#include "llm/accelerators/CodexCLILLMEngine.h"

namespace mb {
namespace {

using namespace std::chrono_literals;
using K = CodexCLIError::Kind;

// With no override and nothing rejected, this model is expected for the short form. kTerra is
// expected for the long form and as the replacement after a refusal.
const QString kSol = QStringLiteral("gpt-6.1-sol");
const QString kTerra = QStringLiteral("gpt-5.6-terra");

class CodexEngineTest : public ::testing::Test {
protected:
    test::EngineRig<CodexCLILLMEngine> rig{QStringLiteral("codex")};
    CodexRejectedModelStore rejected;
    // googletest builds a new fixture for each test, so a model refused in one test is not
    // remembered in the next.
    void SetUp() override { rig.engine->rejectedModels = &rejected; }
    // The model named after "-m" in a call.
    QString modelOfCall(int call) const {
        // A missing flag, or a flag with nothing after it, gives an empty string, so the
        // comparison in the test fails instead of the index running past the list.
        const QStringList args = rig.tool.arguments(call);
        const qsizetype i = args.indexOf(QStringLiteral("-m"));
        return i >= 0 && i + 1 < args.size() ? args[i + 1] : QString();
    }
    // Refuses the default model for the account and answers on any other.
    void refuseDefaultModel() {
        // The spaces around $* let the pattern match the model as a whole argument, even at either
        // end of the list. The refusal exits before the answer file is written, and its text has
        // both the 400 status and the model wording that the engine reads as a rejected model.
        rig.tool.install(QStringLiteral("case \" $* \" in *\" %1 \"*) echo 'error: status: 400 unsupported model' >&2; "
                                        "exit 1;; esac; printf 'Cleaned words.' > \"$out\"")
                             .arg(kSol));
    }
};

TEST(CodexArguments, AreTheTwentyTwoContainmentArguments) {
    // The whole list is compared, so a flag that is added, dropped or moved away from its value
    // fails here. The permissions value spans two lines of source but is one argument, because
    // adjacent literals are joined.
    EXPECT_EQ(CodexCLILLMEngine::arguments(QStringLiteral("M"), QStringLiteral("/w"), QStringLiteral("/f")),
              (QStringList{"exec", "-m", "M", "-c", "model_reasoning_effort=low", "-c", "mcp_servers={}", "-c",
                           "default_permissions=\"murmurbridge-session-notes\"", "-c",
                           "permissions={murmurbridge-session-notes={description=\"Murmurbridge Session Notes\","
                           "filesystem={entries={}},network={}}}",
                           "--strict-config", "--ignore-user-config", "--skip-git-repo-check", "--ephemeral",
                           "--ignore-rules", "-C", "/w", "-o", "/f", "--color", "never"}));
}

TEST(CodexClassification, ReadsOnlyWhatFollowsTheEcho) {
    const QString m = kSol;
    // The echoed transcript holds words that would read as a usage limit and as a missing sign-in
    // if it were searched along with the real error.
    const QString echo = QStringLiteral("-----BEGIN TRANSCRIPT n-----\nusage_limit status: 401\n-----END TRANSCRIPT n-----\n");
    struct Case {
        QString detail;
        CodexCLIError expected;
    };
    // Wording alone is not enough for a rejected model: "model not supported" stays a plain
    // failure, while the same idea with a 400 status or the account sentence counts. After a
    // complete echo only "stream error" is judged. An echo without its END line has nothing after
    // it to judge, so "rate limit dns" is ignored, yet the full text is kept in the error.
    const Case cases[] = {
        {QStringLiteral("Error: unknown configuration field `permissions`"), CodexCLIError(K::sandboxUnsupported)},
        {QStringLiteral("401 Unauthorized"), CodexCLIError(K::notSignedIn)},
        {QStringLiteral("stream error: {\"status\":429}"), CodexCLIError(K::rateLimited)},
        {QStringLiteral("{\"status\":400} model_not_found"), CodexCLIError::modelRejected(m)},
        {QStringLiteral("The model is not supported when using Codex with a ChatGPT account"),
         CodexCLIError::modelRejected(m)},
        {QStringLiteral("model not supported"), CodexCLIError::failed(1, QStringLiteral("model not supported"))},
        {echo + QStringLiteral("stream error"), CodexCLIError(K::networkFailed)},
        {echo, CodexCLIError::failed(1, echo)},
        {QStringLiteral("-----BEGIN TRANSCRIPT n-----\nrate limit dns"),
         CodexCLIError::failed(1, QStringLiteral("-----BEGIN TRANSCRIPT n-----\nrate limit dns"))},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CodexCLILLMEngine::classifyFailure(c.detail, 1, m), c.expected) << c.detail.toStdString();
}

TEST(CodexModelChoice, FollowsTheLongFormFlagTheOverrideAndRefusals) {
    CodexRejectedModelStore rejected;
    CodexCLILLMEngine engine;
    engine.rejectedModels = &rejected;
    EXPECT_EQ(engine.model(false), kSol);
    // An unset long-form flag behaves like false.
    EXPECT_EQ(engine.model(std::nullopt), kSol);
    EXPECT_EQ(engine.model(true), kTerra);
    // The override wins over the long-form choice too.
    engine.modelOverride = QStringLiteral("custom");
    EXPECT_EQ(engine.model(true), QStringLiteral("custom"));
    rejected.insert(QStringLiteral("custom"));
    // Once the override is rejected, the replacement is kTerra even for the short form, although
    // kSol itself was never refused here.
    EXPECT_EQ(engine.model(false), kTerra);
}

TEST(CodexLookup, KeepsTheBundlePaths) {
    // The predicate claims that exactly one path exists, so the result does not depend on what is
    // installed on the machine. The path is captured by value because the returned lambda outlives
    // the parameter.
    auto only = [](QString p) { return [p](const QString& c) { return c == p; }; };
    const QString bundle = QStringLiteral("/Applications/ChatGPT.app/Contents/Resources/codex/codex");
    EXPECT_EQ(CodexCLILLMEngine::findBinary(QStringLiteral("/home/ann"), only(bundle)), bundle);
    EXPECT_EQ(CodexCLILLMEngine::findBinary(QStringLiteral("/home/ann"), only(QStringLiteral("/home/ann/.bun/bin/codex"))),
              QStringLiteral("/home/ann/.bun/bin/codex"));
}

TEST(CodexLookup, TheUsersOwnFoldersComeBeforeTheSharedOnes) {
    auto only = [](QStringList paths) { return [paths](const QString& p) { return paths.contains(p); }; };
    const QStringList shared{QStringLiteral("/opt/homebrew/bin/codex"), QStringLiteral("/home/linuxbrew/.linuxbrew/bin/codex"),
                             QStringLiteral("/usr/local/bin/codex")};
    // All three shared paths exist together with one personal path, and the personal one stands
    // last in the list, so only the lookup's own order can put it first.
    for (const QString& own : {QStringLiteral("/home/ann/.local/bin/codex"), QStringLiteral("/home/ann/.volta/bin/codex")})
        EXPECT_EQ(CodexCLILLMEngine::findBinary(QStringLiteral("/home/ann"), only(shared + QStringList{own})), own);
}

TEST(CodexProbe, VerdictsFollowTheExitStatus) {
    using D = LocalCLIDiagnosis;
    // Status 127 is what a shell returns for a command it cannot find, read here as a missing
    // runtime. The two -1 cases differ only in the third field: true means the time ran out, false
    // that the launch failed.
    const std::pair<LocalCLIProbeResult, D> cases[] = {
        {{0, "", false}, D::usable}, {{1, "", false}, D::notSignedIn}, {{127, "", false}, D::runtimeMissing},
        {{-1, "", false}, D::launchFailed}, {{-1, "", true}, D::timedOut}};
    for (const auto& [result, expected] : cases) {
        // A new capture for each case keeps a line logged by an earlier case from satisfying this
        // one.
        test::LogCapture log;
        const auto a = CodexCLILLMEngine::probeAvailability(
            QStringLiteral("/x/codex"), [&](auto&&...) { return result; }, {});
        EXPECT_EQ(a.diagnosis, expected);
        EXPECT_EQ(a.isSignedIn, expected == D::usable);
        EXPECT_EQ(log.contains(QStringLiteral("Codex CLI probe: ")), expected != D::usable);
    }
}

TEST_F(CodexEngineTest, ProbeOfARealToolThatIsSignedOut) {
    // Here status 1 has to travel through a real child process and still give the verdict that the
    // canned result gave above.
    rig.tool.install(QStringLiteral("exit 1"));
    const auto a = CodexCLILLMEngine::probeAvailability(
        rig.tool.path(),
        [](const QString& p, const QStringList& args, const CLIEnvironment& env) {
            return LocalCLIProcess::probe(p, args, env);
        },
        LocalCLIProcess::processEnvironment());
    EXPECT_EQ(a.diagnosis, LocalCLIDiagnosis::notSignedIn);
    EXPECT_EQ(rig.tool.arguments(1), (QStringList{"login", "status"}));
}

TEST_F(CodexEngineTest, AnswerComesFromTheFileNamedByTheArguments) {
    // The answer is taken from the file and trimmed, while the text on standard output must not
    // show up in it.
    rig.tool.install(QStringLiteral("echo 'progress chatter'; printf '  Hello, this is a test.\\n' > \"$out\""));
    EXPECT_EQ(test::runTask(rig.dictate(QStringLiteral("hello this is a test"))), QStringLiteral("Hello, this is a test."));
    EXPECT_EQ(modelOfCall(1), kSol);
    QStringList env = rig.tool.environment(1);
    // Keeps only the name, so "LANG=en" becomes "LANG".
    for (QString& e : env) e = e.section(u'=', 0, 0);
    env.sort();
    // This is a subset check, since a variable the parent does not have may be absent in the
    // child.
    for (const QString& name : env)
        EXPECT_TRUE((QStringList{"HOME", "LANG", "LOGNAME", "PATH", "TMPDIR", "USER"}).contains(name)) << name.toStdString();
}

TEST_F(CodexEngineTest, RefusedModelIsRetriedOnceAndRemembered) {
    refuseDefaultModel();
    test::LogCapture log;
    // One dictation makes two calls: the first is refused on kSol, the second answers on kTerra,
    // and the caller sees only the answer.
    EXPECT_EQ(test::runTask(rig.dictate(QStringLiteral("cleaned words"))), QStringLiteral("Cleaned words."));
    EXPECT_EQ(rig.tool.calls(), 2);
    EXPECT_EQ(modelOfCall(1), kSol);
    EXPECT_EQ(modelOfCall(2), kTerra);
    EXPECT_TRUE(log.contains(QStringLiteral("Codex rejected gpt-6.1-sol — retrying on gpt-5.6-terra")));
    EXPECT_TRUE(rejected.contains(kSol));

    // The store still holds kSol, so this dictation starts on kTerra and the total is 3 calls, not
    // 4.
    EXPECT_EQ(test::runTask(rig.dictate(QStringLiteral("cleaned words"))), QStringLiteral("Cleaned words."));
    EXPECT_EQ(rig.tool.calls(), 3);
    EXPECT_EQ(modelOfCall(3), kTerra);
}

TEST_F(CodexEngineTest, RetryNeedsTimeLeftAndReportsItsOwnFailure) {
    refuseDefaultModel();
    rig.engine->timeoutOverride = 10s;  // the runner's own limit; the budget below is the dictation's
    // The 1 ns budget is spent by the time the first call returns, so no retry starts and the
    // error is a timeout, not the refusal. The refusal is stored all the same.
    EXPECT_EQ(test::errorOf<CodexCLIError>(rig.engine->runWithRetry(QStringLiteral("p"), false, 1ns)),
              CodexCLIError(K::timedOut));
    EXPECT_EQ(rig.tool.calls(), 1);
    EXPECT_TRUE(rejected.contains(kSol));

    // The old store already holds kSol, so the engine would start on kTerra and there would be no
    // retry to observe.
    CodexRejectedModelStore fresh;
    rig.engine->rejectedModels = &fresh;
    // This script refuses whatever model it is given, and installing it sets the call count back
    // to 0.
    rig.tool.install(QStringLiteral("echo '{\"status\":400,\"error\":\"unsupported model\"}' >&2; exit 1"));
    test::LogCapture log;
    EXPECT_EQ(test::errorOf<CodexCLIError>(rig.engine->runWithRetry(QStringLiteral("p"), false, 20s)),
              CodexCLIError::modelRejected(kTerra));
    EXPECT_TRUE(log.contains(
        QStringLiteral("Codex retry on gpt-5.6-terra also failed (modelRejected) after gpt-6.1-sol was rejected")));
    // The long-form model itself is not retried.
    EXPECT_EQ(test::errorOf<CodexCLIError>(rig.engine->runWithRetry(QStringLiteral("p"), true, 20s)),
              CodexCLIError::modelRejected(kTerra));
    // Two calls came from the short form with its retry and one from the long form.
    EXPECT_EQ(rig.tool.calls(), 3);
}

TEST_F(CodexEngineTest, EmptyAnswerFileStandsCodexDown) {
    // The script succeeds but writes only to standard output, so the answer file stays empty.
    rig.tool.install(QStringLiteral("echo 'all done'"));
    EXPECT_EQ(test::errorOf<CodexCLIError>(rig.notes()), CodexCLIError(K::emptyOutput));
    EXPECT_EQ(rig.store.notice(QStringLiteral("OpenAI")),
              QStringLiteral("Codex returned nothing — used on-device instead."));
    EXPECT_FALSE(rig.store.hasNotice(QStringLiteral("Anthropic")));
    // The first failure has stood the engine down, so this call is turned away before the tool
    // starts and the count stays at 1.
    EXPECT_EQ(test::errorOf<CodexCLIError>(rig.notes()), CodexCLIError(K::disabledForSession));
    EXPECT_EQ(rig.tool.calls(), 1);
}

TEST_F(CodexEngineTest, EchoedUsageLimitStandsNothingDown) {
    // The tool echoes the whole prompt into its error output, as Codex does, then fails.
    rig.tool.install(QStringLiteral("cat \"$d/stdin.$n\" >&2; echo 'unexpected failure' >&2; exit 1"));
    const auto error = test::errorOf<CodexCLIError>(rig.dictate(QStringLiteral("we hit the usage_limit, rate limit")));
    // errorOf gives nothing when the call succeeds or throws another type, so this must stop the
    // test before the value is read.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), K::failed);
    EXPECT_FALSE(rig.store.hasNotice(QStringLiteral("OpenAI")));
}

TEST_F(CodexEngineTest, OfflineStartsNothing) {
    *rig.network = false;
    // The engine's network callback reads the same shared flag, so clearing it after the rig was
    // built still takes effect.
    EXPECT_EQ(test::errorOf<CodexCLIError>(rig.notes()), CodexCLIError(K::offline));
    EXPECT_EQ(rig.tool.calls(), 0);
}

}  // namespace
}  // namespace mb
