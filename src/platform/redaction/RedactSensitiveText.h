#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace mb {

// Whose home folders and login name a redaction masks.
struct RedactedUser {
    QStringList homeFolders;  // absolute paths; the root folder "/" is never taken
    QString loginName;

    // The running user: $HOME and the password database's entry (home folder and name),
    // each also in its symlink-free form when that differs.
    static RedactedUser current();
};

// Removes secret-key-like tokens, JSON Web Tokens, home-folder paths and the user's login
// name from a text before it leaves the process (diagnostics dumps, a kept spill's side
// file, session error records). Immutable after construction; thread-safe.
class SensitiveTextRedactor {
public:
    explicit SensitiveTextRedactor(const RedactedUser& user);
    ~SensitiveTextRedactor();

    QString redact(const QString& text) const;

    // A login name shorter than this is left alone: it would eat ordinary words.
    static constexpr int minimumLoginNameLength = 3;

private:
    struct Rules;
    std::unique_ptr<const Rules> rules_;
};

// The redaction for the running user, its rules built once.
QString redactSensitiveText(const QString& text);

}  // namespace mb
