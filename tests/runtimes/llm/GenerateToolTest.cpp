/*
 * Runs the built command-line generator as a child process, once on a tiny snapshot that must
 * answer and then on bad arguments that must fail, and judges it by its exit code and standard
 * error alone.
 */
#include "LlmTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>

namespace mb {
namespace {

const QString kTool = mb::test::buildPath(u"/bin/murmurbridge-generate");

struct ToolRun {
    // The exit code, or -1 after a crash, a value neither the success check (0) nor the failure
    // checks (1) accept.
    int code;
    QString out, err;
};

ToolRun run(const QStringList& args) {
    QProcess p;
    p.start(kTool, args);
    // The limit is in milliseconds, so two minutes; waiting first means the reads below collect
    // the whole output.
    p.waitForFinished(120000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// The tool answers one message with the ids and timings asked for, and names what is wrong
// with a folder it cannot use.
TEST(GenerateTool, AnswersAndExplainsFailures) {
    auto shape = llm::LlmSnapshotShape::tinyQwen35();
    shape.textFiles = true;
    const QString folder = QString::fromStdString(test::tinyLlmSnapshot("qwen35-text", shape).string());
    const ToolRun ok = run({"--threads", "2", "--max-tokens", "4", "--system", "Be brief.", "--tokens", "--timing", folder, "hi"});
    ASSERT_EQ(ok.code, 0) << ok.err.toStdString();
    // 257 is the id that opens a turn in this tiny vocabulary; the trailing space keeps a longer
    // number such as 2570 from matching.
    EXPECT_TRUE(ok.err.contains("prompt ids: 257 ")) << ok.err.toStdString();
    EXPECT_TRUE(ok.err.contains("generated ids: ")) << ok.err.toStdString();
    EXPECT_TRUE(ok.err.contains("prefill")) << ok.err.toStdString();

    for (const auto& [args, message] :
         std::initializer_list<std::pair<QStringList, QString>>{{{"/no/such/folder", "hi"}, "not a snapshot folder"},
                                                                {{"--max-tokens", "x", folder, "hi"}, "--max-tokens needs"},
                                                                {{folder}, "usage:"}}) {
        const ToolRun bad = run(args);
        EXPECT_EQ(bad.code, 1);
        // The program's name must come first, so anything printed to standard error ahead of the
        // message also fails.
        EXPECT_TRUE(bad.err.startsWith("murmurbridge-generate: ") && bad.err.contains(message)) << bad.err.toStdString();
    }
}

}  // namespace
}  // namespace mb
