/*
 * Turns the assistant's answers into a prompt in two stages. generate() composes a fixed template
 * and, if it gets an engine, sends that template together with the request from refinementPrompt()
 * to a language model. The reply is used only once validateRefinement() has stripped its wrapping
 * and accepted it and keepsSectionMarkers() has found the headings that minutes need. The labels
 * that refinementPrompt() writes and validateRefinement() searches for have to stay in step, since
 * they are how a reply that merely echoes the request is recognised.
 */
#include "formats/FormatAssistantGenerator.h"

#include "cleanup/TokenBudgetKind.h"
#include "formats/FormatPromptComposer.h"
#include "llm/LLMError.h"
#include "llm/LLMJobRouter.h"
#include "llm/ServedProviderTrace.h"
#include "platform/log/Logger.h"

#include <QCoreApplication>
#include <QStringList>

namespace mb {

namespace {

QString onDeviceName() { return QCoreApplication::translate("FormatAssistant", "on-device model"); }

// An engine without a provider name counts as the on-device one.
QString nameOf(const std::optional<QString>& provider) { return provider ? *provider : onDeviceName(); }

// The provider that really answered: a chain reports the link that served, which need not
// be its first.
QString servingName(const ServedProviderTrace& trace, const std::optional<QString>& namedBefore) {
    // What the trace reports comes first, then what it knows of the engine itself; the name read
    // before the call is the last resort.
    const auto served = trace.reported() ? trace.reported() : trace.itself();
    if (!served) return nameOf(namedBefore);
    return served->kind == ServedBy::Kind::thisMac ? onDeviceName() : served->name;
}

void logFailure(const QString& description) {
    Logger::model().debug("Format assistant: refinement failed ({}) — template kept", pub(description));
}

}  // namespace

QString FormatAssistantGenerator::refinementPrompt(const FormatAssistantAnswers& answers) {
    QStringList lines{
        QStringLiteral("You are a prompt engineer for a speech-to-text app."),
        QStringLiteral("Write ONE instruction telling a small language model how to turn a dictated transcript into "
                       "the output described below."),
        QString(),
        QStringLiteral("GOAL: ") + FormatPromptComposer::purposePhrase(answers),
        QStringLiteral("AUDIENCE: ") + FormatPromptComposer::audiencePhrase(answers.audience),
        QStringLiteral("TONE: ") + FormatPromptComposer::tonePhrase(answers.tone),
        QStringLiteral("SHAPE: ") + FormatPromptComposer::shapeInstruction(answers.shape),
        QStringLiteral("LENGTH: ") + FormatPromptComposer::lengthInstruction(answers.length),
    };
    // A half-filled example adds no lines at all. The example is free text from the user, so both
    // parts go through the sanitizer with the same length limit.
    if (answers.hasExample()) {
        lines << QStringLiteral("EXAMPLE SPOKEN: ") +
                     FormatPromptComposer::sanitizeAnswerText(answers.exampleSpoken, FormatPromptComposer::exampleLimit)
              << QStringLiteral("EXAMPLE RESULT: ") +
                     FormatPromptComposer::sanitizeAnswerText(answers.exampleResult, FormatPromptComposer::exampleLimit);
    }
    lines << QString() << QStringLiteral("Rules:")
          << QStringLiteral("- Address the model in the second person, imperative.")
          << QStringLiteral("- At most 120 words.")
          << QStringLiteral("- Require that the language of the input is kept and that nothing is invented.")
          << QStringLiteral("- Require that only the result is returned, with no preamble.")
          << QStringLiteral("- Return the instruction itself and nothing else: no headings, no quotes, no explanation.");
    return lines.join(QLatin1Char('\n'));
}

std::optional<QString> FormatAssistantGenerator::validateRefinement(const QString& answer) {
    QString text = answer.trimmed();
    const QLatin1String fence("```");
    // Unwraps a fenced reply: for "```text", a line break, the instruction and a closing "```",
    // the whole first line goes, language tag included, and then the remaining fences. A fenced
    // reply without a line break becomes empty and is rejected below.
    if (text.startsWith(fence)) {
        const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'));
        text = lineEnd < 0 ? QString() : text.mid(lineEnd + 1);
        qsizetype feeds = 0;
        while (feeds < text.size() && text.at(feeds) == QLatin1Char('\n')) ++feeds;
        text.remove(0, feeds);
        text.remove(fence);
        text = text.trimmed();
    }
    // A lone quotation mark both starts and ends the text, so the size test keeps it from being
    // taken for a pair.
    if (text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"')))
        text = text.mid(1, text.size() - 2).trimmed();
    if (text.isEmpty()) return std::nullopt;
    // The match is case-sensitive: "TONE:" rejects the reply, while "Tone:" in ordinary prose
    // passes.
    for (const char* label : {"GOAL:", "AUDIENCE:", "TONE:", "SHAPE:", "LENGTH:", "Rules:"})
        if (text.contains(QLatin1String(label), Qt::CaseSensitive)) return std::nullopt;
    qsizetype words = 0;
    bool inWord = false;
    // A word starts where a non-space follows a space or the start of the text, so runs of spaces
    // count once: "Keep  the tone" gives 3.
    for (const QChar c : std::as_const(text)) {
        const bool space = c.isSpace();
        if (!space && !inWord) ++words;
        inWord = !space;
    }
    // Both bounds are allowed. The request asks for at most 120 words, so a reply may run to twice
    // that before it is dropped.
    if (words < 8 || words > 240) return std::nullopt;
    return text;
}

bool FormatAssistantGenerator::keepsSectionMarkers(const QString& refinement, FormatPurpose purpose) {
    if (purpose != FormatPurpose::minutes) return true;
    // The markers must appear exactly as spelled here, in upper case and with "## "; their order
    // is not checked.
    for (const char* marker : {"## PROTOCOL", "## NOTES", "## ACTION ITEMS"})
        if (!refinement.contains(QLatin1String(marker))) return false;
    return true;
}

int FormatAssistantGenerator::refinementTokenBudget(bool remote) {
    return llmMaxTokens(TokenBudgetKind::cleanup, 150, remote);
}

// The answers and the token are taken by value because the coroutine needs them after it suspends.
// The object itself is read only before the wait, for engineProvider; the steps after it are
// static or use locals.
QCoro::Task<FormatAssistantPromptResult> FormatAssistantGenerator::generate(FormatAssistantAnswers answers,
                                                                            CancellationToken cancellation) const {
    const QString templateText = FormatPromptComposer::composeRewritePrompt(answers);
    const auto fallback = FormatAssistantPromptResult::makeTemplate(templateText);
    EnginePtr engine = engineProvider ? engineProvider() : nullptr;
    if (!engine) co_return fallback;

    const QString instruction = refinementPrompt(answers);
    const int budget = refinementTokenBudget(engine->isRemote());
    // Read before the call so that a refined result can still be named if the trace yields no
    // provider.
    const std::optional<QString> namedBefore = engine->providerName();
    const ServedProviderTrace trace(engine);

    QString answer;
    try {
        // The template goes along as the text to work on, with the request as its instruction, so
        // the model refines existing wording instead of starting from nothing.
        answer = co_await trace.engine()->summarizeSessionNotes(templateText, instruction, budget,
                                                                LLMJob::formatAuthoring, cancellation);
    } catch (const CancellationError&) {
        co_return fallback;
    } catch (const LLMError& e) {
        // A cancellation can also arrive as an LLMError; it is an ordinary end and is not logged
        // as a failure.
        if (e.kind() != LLMError::Kind::cancelled) logFailure(QString::fromUtf8(e.what()));
        co_return fallback;
    } catch (const std::exception& e) {
        logFailure(QString::fromUtf8(e.what()));
        co_return fallback;
    } catch (...) {
        logFailure(QStringLiteral("unknown error"));
        co_return fallback;
    }

    const auto refined = validateRefinement(answer);
    // The markers are checked on the stripped text, which is exactly what would be offered.
    if (!refined || !keepsSectionMarkers(*refined, answers.purpose)) {
        Logger::model().debug("Format assistant: refinement rejected by validation — template kept");
        co_return fallback;
    }
    co_return FormatAssistantPromptResult::refined(*refined, servingName(trace, namedBefore));
}

FormatAssistantGenerator::EngineProvider
FormatAssistantGenerator::formatAuthoringEngine(std::function<LLMJobRouter()> routerProvider) {
    // Without a router provider the result is a callable that yields null, which generate() treats
    // as having no engine. Otherwise the router is fetched anew at each call instead of being
    // fixed here.
    if (!routerProvider) return [] { return EnginePtr(); };
    return [routerProvider = std::move(routerProvider)] { return routerProvider().engine(LLMJob::formatAuthoring); };
}

}  // namespace mb
