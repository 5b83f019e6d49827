#include "ParakeetTestSupport.h"

#include "support/TestSupport.h"

#include <QFile>

#include <cmath>
#include <random>

namespace mb::test {

std::string parakeetTestFile(const std::string& name) { return (testHome() + "/" + QString::fromStdString(name)).toStdString(); }

std::string tinyParakeetModel(const std::string& name, uint32_t seed) {
    const std::string path = parakeetTestFile(name);
    if (!QFile::exists(QString::fromStdString(path))) {
        ParakeetModelWriter(ParakeetModelWriter::tinyHparams(), seed).write(path);
    }
    return path;
}

std::vector<float> testSpeech(int64_t samples, uint32_t seed) {
    std::vector<float> out(static_cast<size_t>(samples));
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    for (int64_t i = 0; i < samples; ++i) {
        const double t = double(i) / 16000.0;
        out[size_t(i)] = float(0.3 * std::min(1.0, t) * std::sin(2 * M_PI * (200.0 + 300.0 * std::sin(t)) * t)) + noise(rng);
    }
    return out;
}

}  // namespace mb::test
