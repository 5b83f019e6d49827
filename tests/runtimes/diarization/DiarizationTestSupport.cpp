#include "DiarizationTestSupport.h"

#include "support/TestSupport.h"

#include <QFile>

#include <cmath>
#include <random>

namespace mb::test {

std::string diarizationTestFile(const std::string& name) {
    return (testHome() + "/" + QString::fromStdString(name)).toStdString();
}

std::string diarizationModel(const std::string& name, const DiarizationHparams& hparams, uint32_t seed) {
    const std::string path = diarizationTestFile(name);
    if (!QFile::exists(QString::fromStdString(path))) DiarizationModelWriter(hparams, seed).write(path);
    return path;
}

std::string tinyDiarizationModel(const std::string& name, uint32_t seed) {
    return diarizationModel(name, DiarizationModelWriter::tinyHparams(), seed);
}

std::vector<float> conversation(int64_t samples, uint32_t seed) {
    std::vector<float> out(static_cast<size_t>(samples));
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    for (int64_t i = 0; i < samples; ++i) {
        const double t = double(i) / 16000.0;
        const int turn = int(t / 3.7);
        const bool pause = std::fmod(t, 3.7) > 3.2;
        const double pitch = turn % 2 ? 310.0 : 140.0;
        const double voice = pause ? 0.0 : 0.3 * std::sin(2 * M_PI * pitch * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t));
        out[size_t(i)] = float(voice) + noise(rng);
    }
    return out;
}

double relativeError(const std::vector<float>& ours, const std::vector<float>& ref) {
    if (ours.size() != ref.size()) return 1e9;
    double maxRef = 1e-6, maxDiff = 0.0;
    for (size_t i = 0; i < ref.size(); ++i) {
        maxRef = std::max(maxRef, std::fabs(double(ref[i])));
        maxDiff = std::max(maxDiff, std::fabs(double(ours[i]) - double(ref[i])));
    }
    return maxDiff / maxRef;
}

double absoluteError(const std::vector<float>& ours, const std::vector<float>& ref) {
    if (ours.size() != ref.size()) return 1e9;
    double maxDiff = 0.0;
    for (size_t i = 0; i < ref.size(); ++i) maxDiff = std::max(maxDiff, std::fabs(double(ours[i]) - double(ref[i])));
    return maxDiff;
}

}  // namespace mb::test
