#pragma once

#include "audio/AudioRecorder.h"

#include <QByteArray>
#include <QFile>
#include <QtEndian>

#include <cmath>
#include <exception>
#include <vector>

namespace mb::test {

// Runs a recorder's start to its end and answers the error it ended with, if any. (QCoro's
// waitFor never returns from a task that throws, so the error is caught inside a task of ours.)
inline std::exception_ptr runStart(AudioRecorder& recorder, CancellationToken token = CancellationToken()) {
    struct Outcome {
        std::exception_ptr error;
    };
    auto run = [](AudioRecorder& r, CancellationToken t) -> QCoro::Task<Outcome> {
        try {
            co_await r.startRecording(t);
        } catch (...) {
            co_return Outcome{std::current_exception()};
        }
        co_return Outcome{};
    };
    return QCoro::waitFor(run(recorder, token)).error;
}

// Float samples back in the captured format.
inline QByteArray pcmOf(const std::vector<float>& samples) {
    QByteArray b(qsizetype(samples.size() * 2), '\0');
    for (size_t i = 0; i < samples.size(); ++i)
        qToLittleEndian<qint16>(qint16(std::lrint(samples[i] * 32768.0f)), b.data() + 2 * i);
    return b;
}

inline QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace mb::test
