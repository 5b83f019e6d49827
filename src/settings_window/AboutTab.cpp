#include "settings_window/AboutTab.h"

#include "platform/filemanager/FileManager.h"
#include "platform/motion/ReduceMotion.h"
#include "platform/paths/Paths.h"
#include "platform/signals/ThreadSignalStack.h"
#include "settings_window/LicenseList.h"
#include "settings_window/ScrollPage.h"
#include "settings_window/TextLinkButton.h"
#include "ui/ThemeDivider.h"
#include "ui/ThemeLabel.h"

#include <QApplication>
#include <QDesktopServices>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QPainter>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QVariantAnimation>

#ifndef MB_APP_VERSION
#define MB_APP_VERSION ""
#endif

namespace mb {

namespace {

constexpr int kLicenseAnimationMs = 250;

// The program's icon, drawn at 80 × 80; decoration only.
class AppIconView : public QWidget, public AccessibleView {
public:
    explicit AppIconView(QWidget* parent) : QWidget(parent) { setFixedSize(80, 80); }
    AccessibleFacts accessibleFacts() const override { return AccessibleFacts::decoration(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        window()->windowIcon().paint(&p, rect());  // the application's unless the window has its own
    }
};

// Name and version, read as one element.
class AppNameView : public QWidget, public AccessibleView {
public:
    AppNameView(const QString& version, QWidget* parent) : QWidget(parent), version_(version) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        auto* name = new ThemeLabel(QStringLiteral("Murmurbridge"), ThemeTokens::textPrimary(),
                                    ThemeTokens::systemFont(20, QFont::Bold), this);
        auto* line = new ThemeLabel(version, ThemeTokens::textSecondary(), ThemeTokens::systemFont(13, QFont::Normal), this);
        line->setObjectName(QStringLiteral("versionLine"));
        column->addWidget(name, 0, Qt::AlignHCenter);
        column->addWidget(line, 0, Qt::AlignHCenter);
    }
    AccessibleFacts accessibleFacts() const override {
        return AccessibleFacts::named(QAccessible::StaticText, QStringLiteral("Murmurbridge, ") + version_);
    }

private:
    QString version_;
};

ThemeDivider* shortDivider(QWidget* parent) {
    auto* divider = new ThemeDivider(parent);
    divider->setFixedWidth(200);
    return divider;
}

}  // namespace

DiagnosticsExport& DiagnosticsExport::shared() {
    static DiagnosticsExport exporter{
        [] { return Paths::logsDirectory(); },
        {},
        &FileManager::showItem,
        &FileManager::openFolder,
    };
    return exporter;
}

QString AboutTab::appVersion() { return appVersion(QStringLiteral(MB_APP_VERSION)); }

QString AboutTab::appVersion(const QString& buildVersion) {
    const QString version = buildVersion.trimmed().isEmpty() ? QStringLiteral("1.0.0") : buildVersion.trimmed();
    return tr("Version %1").arg(version);
}

void AboutTab::openLink(const QUrl& link) {
    if (link.isEmpty() || !link.isValid()) return;
    QDesktopServices::openUrl(link);
}

void AboutTab::reportProblem() { QDesktopServices::openUrl(QUrl::fromLocalFile(Paths::logsDirectory())); }

AboutTab::AboutTab(const AppLinks& links, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addStretch(1);
    column->addWidget(new AppIconView(this), 0, Qt::AlignHCenter);
    column->addWidget(new AppNameView(appVersion(), this), 0, Qt::AlignHCenter);
    column->addWidget(shortDivider(this), 0, Qt::AlignHCenter);

    auto* credits = new QVBoxLayout;
    credits->setSpacing(8);
    const QStringList creditLines{tr("Built with C++ and Qt 6"),
                                  QStringLiteral("Whisper · Parakeet · OpenBLAS"), tr("Private by default")};
    for (const QString& text : creditLines) {
        auto* line = new ThemeLabel(text, ThemeTokens::textMuted(), ThemeTokens::systemFont(11, QFont::Normal), this);
        credits->addWidget(line, 0, Qt::AlignHCenter);
    }
    column->addLayout(credits);
    column->addWidget(shortDivider(this), 0, Qt::AlignHCenter);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(16);
    buttons->addStretch(1);
    const QFont buttonFont = ThemeTokens::systemFont(11, QFont::Medium);
    const auto addButton = [&](const char* name, const QString& title, const QString& hint, std::function<void()> action,
                               bool shown) {
        auto* button = new TextLinkButton(title, buttonFont, this);
        button->setObjectName(QLatin1String(name));
        button->setAccessibleTexts(title, hint);
        connect(button, &QAbstractButton::clicked, this, std::move(action));
        // The build has no address for this link: the button would lead nowhere.
        button->setVisible(shown);
        if (!shown) button->setAttribute(Qt::WA_DontShowOnScreen);
        buttons->addWidget(button);
    };
    const QString inBrowser = tr("Opens in browser");
    addButton("termsLink", tr("Terms of Use"), inBrowser, [url = links.terms] { openLink(url); }, !links.terms.isEmpty());
    addButton("privacyLink", tr("Privacy Policy"), inBrowser, [url = links.privacy] { openLink(url); },
              !links.privacy.isEmpty());
    addButton("imprintLink", tr("Impressum"), inBrowser, [url = links.imprint] { openLink(url); }, !links.imprint.isEmpty());
    addButton("supportLink", tr("Contact Support"), tr("Opens your email app to contact support"),
              [url = links.support] { openLink(url); }, !links.support.isEmpty());
    addButton("reportProblem", tr("Report a Problem"), tr("Opens the folder containing crash logs"), [] { reportProblem(); },
              true);
    addButton("exportDiagnostics", tr("Export Diagnostics…"),
              tr("Writes the last 15 minutes of the app log to a file and reveals it in the file manager"),
              [this] { exportDiagnostics(); }, true);
    buttons->addStretch(1);
    column->addLayout(buttons);

    exportError_ = new ThemeLabel(QString(), ThemeTokens::errorText(), ThemeTokens::systemFont(11, QFont::Normal), this);
    exportError_->setObjectName(QStringLiteral("exportError"));
    exportError_->setAlignment(Qt::AlignHCenter);
    exportError_->hide();
    column->addWidget(exportError_);

    disclosure_ = new TextLinkButton(tr("Open Source Licenses"), buttonFont, this);
    disclosure_->setObjectName(QStringLiteral("licenseDisclosure"));
    connect(disclosure_, &QAbstractButton::clicked, this, &AboutTab::toggleLicenses);
    column->addWidget(disclosure_, 0, Qt::AlignHCenter);
    updateDisclosure();

    licenseHolder_ = new QWidget(this);
    licenseHolder_->setObjectName(QStringLiteral("licenseHolder"));
    auto* holderLayout = new QVBoxLayout(licenseHolder_);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    licenseHolder_->hide();
    column->addWidget(licenseHolder_);
    column->addStretch(1);

    animation_ = new QVariantAnimation(this);
    animation_->setDuration(kLicenseAnimationMs);
    animation_->setEasingCurve(QEasingCurve::InOutQuad);
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const double t = value.toDouble();
        if (!licenses_) return;
        // The list slides down from its top edge while it fades in.
        licenseHolder_->setMaximumHeight(int(licenses_->sizeHint().height() * t));
        if (auto* fade = qobject_cast<QGraphicsOpacityEffect*>(licenseHolder_->graphicsEffect())) fade->setOpacity(t);
    });
    connect(animation_, &QVariantAnimation::finished, this, [this] {
        licenseHolder_->setGraphicsEffect(nullptr);
        licenseHolder_->setMaximumHeight(QWIDGETSIZE_MAX);
        // At rest the list takes the height its wrapped texts need at the holder's width.
        licenseHolder_->layout()->setAlignment({});
        if (!showLicenses_ && licenses_) {
            delete licenses_;
            licenses_ = nullptr;
            licenseHolder_->hide();
        }
    });
}

TextLinkButton* AboutTab::linkButton(const QString& objectName) const {
    return findChild<TextLinkButton*>(objectName);
}

void AboutTab::updateDisclosure() {
    disclosure_->setTrailingSymbol(showLicenses_ ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"));
    disclosure_->setAccessibleTexts(tr("Open Source Licenses"),
                                    showLicenses_ ? tr("Collapse licenses") : tr("Expand licenses"));
}

void AboutTab::toggleLicenses() {
    showLicenses_ = !showLicenses_;
    updateDisclosure();
    animation_->stop();
    if (showLicenses_ && !licenses_) {
        licenses_ = new LicenseList(licenseHolder_);
        licenseHolder_->layout()->addWidget(licenses_);
    }
    if (ReduceMotion::isOn()) {
        licenseHolder_->setGraphicsEffect(nullptr);
        licenseHolder_->setMaximumHeight(QWIDGETSIZE_MAX);
        if (showLicenses_) {
            licenseHolder_->show();
        } else {
            delete licenses_;
            licenses_ = nullptr;
            licenseHolder_->hide();
        }
        return;
    }
    auto* fade = new QGraphicsOpacityEffect(licenseHolder_);
    licenseHolder_->setGraphicsEffect(fade);
    // While the holder grows or shrinks, the list keeps its height at the top and is cut at
    // the holder's edge: it slides rather than squeezing its texts.
    licenseHolder_->layout()->setAlignment(Qt::AlignTop);
    animation_->setDirection(showLicenses_ ? QAbstractAnimation::Forward : QAbstractAnimation::Backward);
    if (showLicenses_) {
        fade->setOpacity(0.0);
        licenseHolder_->setMaximumHeight(0);
        licenseHolder_->show();
    }
    animation_->start();
}

void AboutTab::exportDiagnostics() {
    const DiagnosticsExport& exporter = DiagnosticsExport::shared();
    const QString folder = exporter.folder ? exporter.folder() : Paths::logsDirectory();
    exportError_->hide();
    QPointer<AboutTab> self(this);
    // The dump reads and writes files: off the main thread, and not tied to this page.
    QThreadPool::globalInstance()->start([folder, write = exporter.write, self] {
        ensureThreadSignalStack();
        const std::optional<QString> file =
            write ? write(folder, diagnosticsLookbackSeconds, QDateTime::currentDateTimeUtc()) : std::nullopt;
        QMetaObject::invokeMethod(qApp, [folder, file, self] {
            const DiagnosticsExport& reveal = DiagnosticsExport::shared();
            if (file) {
                if (reveal.showItem && reveal.showItem(*file)) return;
                if (reveal.openFolder) reveal.openFolder(folder);
                return;
            }
            // Only the file this export wrote is shown: an older dump would pass for a new one.
            if (reveal.openFolder) reveal.openFolder(folder);
            if (self) self->showExportFailure();
        }, Qt::QueuedConnection);
    });
}

void AboutTab::showExportFailure() {
    exportError_->setText(tr("The diagnostics file could not be written; the log folder is open instead."));
    exportError_->show();
}

AboutInfoTab::AboutInfoTab(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* page = new ScrollPage(this);
    about_ = new AboutTab(AppLinks::shared(), page->widget());
    page->column()->addWidget(about_);
    page->endWithSpace();
    layout->addWidget(page);
}

}  // namespace mb
