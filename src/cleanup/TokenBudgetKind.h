#pragma once

namespace mb {

// What a language-model answer is for, which sets its token budget.
enum class TokenBudgetKind { cleanup, translation, summary };

// The most new tokens a job may generate for a text of that many words (a negative
// count counts as 0). longForm raises the summary cap only.
int llmMaxTokens(TokenBudgetKind kind, int words, bool longForm = false);

}  // namespace mb
