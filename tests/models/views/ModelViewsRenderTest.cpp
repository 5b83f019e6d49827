// Draws the model row in every state and the disk-usage footer under both schemes into
// PNG files in the build folder (ui-renders/model-rows-*.png), for a person to look at.
#include "models/ModelManager.h"
#include "models/views/ModelRow.h"
#include "models/views/ModelsDiskUsageFooter.h"
#include "ui/UiTestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;
using namespace Qt::Literals::StringLiterals;

TEST(ModelViewsRender, RowsInEveryStateAndTheFooterInBothSchemes) {
    const QString out = QStringLiteral(MB_BINARY_DIR) + u"/ui-renders"_s;
    ASSERT_TRUE(QDir().mkpath(out));
    QTemporaryDir root;
    ModelManager::Setup setup;
    setup.locations = ModelLocations::inHome(root.path() + u"/home"_s);
    setup.diarizationProbe = [] { return false; };
    setup.computeDiskUsage = [](const QSet<QString>&) { return u"2.4 GB"_s; };
    ModelManager manager(std::move(setup));
    const QList<ModelInfo> whisper = ModelInfo::whisperModels();
    for (const auto& [scheme, palette] : {std::pair{"light", lightPalette()}, std::pair{"dark", darkPalette()}}) {
        SCOPED_TRACE(scheme);
        ScopedAppPalette applied(palette);
        QWidget page;
        page.setAutoFillBackground(true);
        QPalette bg = page.palette();
        bg.setColor(QPalette::Window, ThemeTokens::background().resolve(
                                          QByteArray(scheme) == "dark" ? Appearance::dark : Appearance::light));
        page.setPalette(bg);
        auto* column = new QVBoxLayout(&page);
        const auto add = [&](ModelRow::Inputs in) { column->addWidget(new ModelRow(std::move(in), &page)); };
        const auto base = [&](int i) {
            ModelRow::Inputs in;
            in.model = whisper.at(i % whisper.size());
            in.onCancel = [] {};
            in.showsUseButton = true;
            return in;
        };
        ModelRow::Inputs in = base(0);
        in.isSuggested = true;
        add(in);  // not on disk, suggested
        in = base(1);
        in.isDownloading = true;
        in.progress = u"Downloading... 42% · 2 min left"_s;
        add(in);
        in = base(2);
        in.isDownloading = true;
        in.progress = u"Preparing download..."_s;
        add(in);
        in = base(3);
        in.failure = ModelDownloadFailure::insufficientDiskSpace(1.6);
        add(in);
        in = base(0);
        in.isDownloaded = true;
        in.isActive = true;
        in.isSuggested = true;
        add(in);
        in = base(1);
        in.isDownloaded = true;
        in.isEnglishOnly = true;
        add(in);
        in = base(2);
        in.isIncomplete = true;
        add(in);
        column->addWidget(new ModelsDiskUsageFooter(manager, [] {}, &page));
        page.resize(640, page.sizeHint().height());
        QCoreApplication::processEvents();
        const QString name = out + u"/model-rows-%1.png"_s.arg(QLatin1String(scheme));
        EXPECT_TRUE(renderWidget(&page).save(name)) << name.toStdString();
        EXPECT_EQ(page.findChildren<ModelRow*>().size(), 7);
    }
}
