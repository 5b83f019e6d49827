#pragma once

#include <QJsonArray>
#include <QStringList>

#include <filesystem>
#include <optional>
#include <string>

namespace mb::test {

// The folder of an npm reference tokenizer package ("tokenizer-qwen3"), or nothing when the
// build has not installed the packages (scripts/install-deps).
std::optional<std::filesystem::path> npmTokenizerDir(const std::string& package);
// The node_modules folder those packages live in.
std::filesystem::path npmModulesDir();

// Runs a program with `input` on its standard input; its standard output as JSON, or an
// error message in `error`.
std::optional<QJsonValue> runJsonTool(const QString& program, const QStringList& args, const QByteArray& input,
                                      std::string& error);

// A fresh empty folder under the test home.
std::filesystem::path freshDir(const std::string& name);
void writeFile(const std::filesystem::path& file, const std::string& text);
std::string readFile(const std::filesystem::path& file);

}  // namespace mb::test
