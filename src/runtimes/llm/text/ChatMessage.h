#pragma once

#include <QJsonArray>

#include <string>

namespace mb::llm {

// One turn of a chat. Templates see `content` as a string, or, when `contentParts` is not
// empty, the list of parts instead (e.g. [{"type": "text", "text": …}] for translation
// templates). Every string in a message is treated as untrusted text.
struct ChatMessage {
    std::string role;
    std::string content;
    QJsonArray contentParts;
};

}  // namespace mb::llm
