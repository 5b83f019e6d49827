#pragma once

#include <QString>

#include <array>

namespace mb {

// The 38 languages a translation can target and session notes can be written in, in the
// order every picker lists them; a language is known by its code everywhere.
namespace TranslateLanguage {

struct Language {
    const char* code;
    const char* name;  // the language's own name, UTF-8
    const char* flag;  // the flag emoji of its region, UTF-8
};

extern const std::array<Language, 38> all;

// The row's own name; the code itself when no row has it (exact, case-sensitive).
QString name(const QString& code);
// The row's flag; the globe when no row has the code.
QString flag(const QString& code);

}  // namespace TranslateLanguage

}  // namespace mb
