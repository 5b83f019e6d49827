#pragma once

#include <QJsonArray>

#include <string>

namespace mb::llm {

// One turn of a chat. Templates see `content` as a string, or, when `contentParts` is not
// empty, the list of parts instead (e.g. [{"type": "text", "text": …}] for translation
// templates). The content and the strings of its parts are untrusted text; the role is not.
struct ChatMessage {
    std::string role;
    std::string content;
    QJsonArray contentParts;
};

}  // namespace mb::llm
