#pragma once

#include "FakeTool.h"

#include "llm/accelerators/CLIEngineError.h"
#include "llm/accelerators/CLIStandDownStore.h"
#include "llm/fakes/FakeLLMEngine.h"
#include "support/AsyncTestSupport.h"
#include "support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <exception>
#include <memory>

namespace mb::test {

// What an engine call threw, for comparing with the engine's error type.
template <class E, class T> std::optional<E> errorOf(QCoro::Task<T>&& task) {
    try {
        runTask(task);
    } catch (const E& e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

// A command-line engine wired to a fake tool, its own stand-down store and a fake
// on-device fallback; dictation is switched on and the network is up.
template <class Engine> struct EngineRig {
    TemporaryFolderScope temp;
    FakeTool tool;
    CLIStandDownStore store;
    std::shared_ptr<FakeLLMEngine> onDevice = FakeLLMEngine::onDevice();
    std::shared_ptr<bool> network = std::make_shared<bool>(true);
    std::shared_ptr<bool> dictationEnabled = std::make_shared<bool>(true);
    std::shared_ptr<Engine> engine = std::make_shared<Engine>();

    explicit EngineRig(const QString& name) : tool(name) {
        tool.install(QStringLiteral("exit 0"));  // no calls counted from an earlier test
        engine->binaryPath = tool.path();
        engine->fallback = onDevice;
        engine->standDown = &store;
        engine->isNetworkAvailable = [n = network] { return *n; };
        engine->dictation.isEnabled = [e = dictationEnabled]() -> QCoro::Task<bool> { co_return bool(*e); };
        engine->dictation.inputLanguage = []() -> QCoro::Task<std::optional<QString>> {
            co_return QStringLiteral("en");
        };
    }
    ~EngineRig() { EXPECT_TRUE(temp.entries().isEmpty()) << temp.entries().join(u' ').toStdString(); }

    // The tool prints this file's content (written here) and exits with the status.
    void answers(const QByteArray& text, int status = 0, const QString& alsoToStderr = {}) {
        const QString file = testHome() + QStringLiteral("/answer-") + tool.folder().section(u'/', -1);
        writeFile(file, text);
        tool.install(QStringLiteral("%1cat \"%2\"; exit %3")
                         .arg(alsoToStderr.isEmpty() ? QString() : QStringLiteral("printf '%1' >&2; ").arg(alsoToStderr),
                              file)
                         .arg(status));
    }

    QCoro::Task<QString> notes(QString text = QStringLiteral("a long meeting transcript"),
                               LLMJob job = LLMJob::formatAuthoring) {
        return engine->summarizeSessionNotes(std::move(text), QStringLiteral("Summarise."), 100, job);
    }
    QCoro::Task<QString> dictate(QString text, LLMMode mode = LLMMode::cleanup) {
        return engine->process(std::move(text), mode, QString(), std::nullopt, {}, {});
    }
};

}  // namespace mb::test
