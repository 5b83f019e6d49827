#pragma once

// For the targets over the program's own Qt code: quiet logs, and the round trip of a store.

#include "FuzzSupport.h"

#include "platform/log/Logger.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Readers log what they refuse: not to the user's log file or the terminal while fuzzing.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    mb::Logging::setLogFilePath(QString());
    mb::Logging::setStderrEnabled(false);
    return 0;
}

namespace mb::fuzz {

// What a store read is written back and read again: it must come back, and come back the same.
template <class T, class Encode, class Decode, class Same>
void roundTrip(const T& value, Encode encode, Decode decode, Same same) {
    const QByteArray written = encode(value);
    QString error;
    const std::optional<T> again = decode(written, error);
    check(again.has_value(), "what was written does not read back: " + error.toStdString());
    check(same(*again, value), "what was written reads back otherwise: " + written.toStdString());
}

template <class T, class Encode, class Decode>
void roundTrip(const T& value, Encode encode, Decode decode) {
    roundTrip(value, encode, decode, [](const T& a, const T& b) { return a == b; });
}

inline QByteArray bytes(const uint8_t* data, size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// A store file: when the input decodes, what it decodes to makes the round trip.
template <class Decode, class Encode>
void storeRoundTrip(const uint8_t* data, size_t size, Decode decode, Encode encode) {
    QString error;
    if (const auto value = decode(bytes(data, size), error)) roundTrip(*value, encode, decode);
}

}  // namespace mb::fuzz
