#pragma once

#include <QString>

#include <optional>

namespace mb {

// Stateless filters for text a speech engine produces where nothing was said: sound tags,
// subtitle credits, stock thanks and closing phrases. Pure; callable from any thread.
namespace TranscriptArtifactFilter {

// True when the trimmed, lower-cased text is empty or a known artefact phrase or pattern.
bool isArtifact(const QString& text);
// True when nothing but [bracketed] or (parenthesised) tags remains after removing them.
bool isOnlyBracketedTags(const QString& text);
// Drops a closing outro sentence ("Thanks for watching!") from a non-English transcript;
// otherwise the text comes back exactly as handed in.
QString dropTrailingOutroSentence(const QString& text, const std::optional<QString>& language);

}  // namespace TranscriptArtifactFilter
}  // namespace mb
