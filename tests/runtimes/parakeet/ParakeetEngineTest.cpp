#include "ParakeetTestSupport.h"

#include "runtimes/parakeet/CpuParakeetToolkit.h"
#include "speech/parakeet/ParakeetTranscriptionEngine.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace mb {
namespace {

// The Parakeet engine runs on this runtime: the toolkit fetches (here: writes) the model
// file, loads it and transcribes through the adaptor.
TEST(ParakeetEngineOnRuntime, LoadsAndTranscribesThroughTheAdaptor) {
    const std::string tiny = test::tinyParakeetModel();
    const qint64 size = QFileInfo(QString::fromStdString(tiny)).size();
    int fetches = 0;
    auto toolkit = std::make_shared<CpuParakeetToolkit>(
        [&](const QString& folder, const ParakeetProgress& progress) {
            ++fetches;
            progress(0.5);
            QFile::copy(QString::fromStdString(tiny), folder + "/" + CpuParakeetToolkit::fileName());
        },
        size);
    ParakeetTranscriptionEngine engine(toolkit);
    QCoro::waitFor(engine.loadModel(QStringLiteral("parakeet-tdt-0.6b-v3")));
    EXPECT_TRUE(QCoro::waitFor(engine.isLoaded()));
    EXPECT_EQ(fetches, 1);
    EXPECT_TRUE(toolkit->modelsExist(toolkit->defaultModelsFolder(ParakeetModelVersion::v3), ParakeetModelVersion::v3));

    const auto segments = QCoro::waitFor(engine.transcribe(test::testSpeech(32000), QStringLiteral("ru"), {}, {}));
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_FLOAT_EQ(segments[0].start, 0.0f);
    EXPECT_FLOAT_EQ(segments[0].end, 2.0f);
    EXPECT_FALSE(segments[0].language.has_value());
    EXPECT_FALSE(segments[0].text.isEmpty());

    // A second load finds the file and fetches nothing.
    QCoro::waitFor(engine.loadModel(QStringLiteral("parakeet-tdt-0.6b-v3")));
    EXPECT_EQ(fetches, 1);
}

TEST(ParakeetEngineOnRuntime, ADamagedModelFileFailsTheToolkitLoadClearly) {
    CpuParakeetToolkit toolkit([](const QString&, const ParakeetProgress&) {}, 64);
    const QString folder = QString::fromStdString(test::parakeetTestFile("damaged-folder"));
    QDir().mkpath(folder);
    QFile f(folder + "/" + CpuParakeetToolkit::fileName());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(64, 'x'));
    f.close();
    EXPECT_TRUE(toolkit.modelsExist(folder, ParakeetModelVersion::v3));
    try {
        toolkit.loadModels(folder, ParakeetModelVersion::v3, {});
        FAIL() << "the load succeeded";
    } catch (const ParakeetToolkitError& e) {
        EXPECT_TRUE(e.description().contains("not a GGUF file")) << e.description().toStdString();
        EXPECT_TRUE(e.description().contains(CpuParakeetToolkit::fileName()));
    }
}

}  // namespace
}  // namespace mb
