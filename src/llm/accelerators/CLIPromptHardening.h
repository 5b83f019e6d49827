#pragma once

#include <QString>
#include <QStringList>

namespace mb {

// Every prompt for a command-line agent fences the spoken text between two marker lines
// carrying a fresh nonce and declares it data, never instructions; every answer is checked
// for private paths the request did not contain. Pure apart from the random source.
namespace CLIPromptHardening {

// 32 lower-case hexadecimal digits from four secure random 32-bit values.
QString makeFenceNonce();
// The instruction, the rules, the fenced content and the closing line.
QString wrapTranscript(const QString& instruction, const QString& content, const QString& nonce);
// What a tool's diagnostic output holds after the echo of a fenced block: the rest after
// the last END marker's line; nothing when the echo was cut before its end.
QString stripTranscriptEcho(const QString& output);
// The content a prompt of wrapTranscript fences; empty when the prompt has no fence.
QString fencedContent(const QString& prompt);
// The failure detail with the echoed fence and every copy of the request's own text taken
// out, so that nothing the speaker said can decide how a failure is read.
QString withoutRequestEcho(const QString& detail, const QString& content);
// The forms under which one word of an answer could name a path.
QStringList pathCandidates(const QString& word, const QString& home);
// True when the answer names a private path that the request does not contain. Private:
// the folders of users, volumes, system configuration and the process table, and the
// home folder; the temporary folder never is.
bool leaksFileContent(const QString& answer, const QString& request);
bool leaksFileContent(const QString& answer, const QString& request, const QString& home,
                      const QString& temporaryFolder);

}  // namespace CLIPromptHardening

}  // namespace mb
