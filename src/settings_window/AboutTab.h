#pragma once

#include "settings_window/AppLinks.h"

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVariantAnimation;

namespace mb {

class LicenseList;
class TextLinkButton;

// How the About page writes a diagnostics dump and shows it. The app fills in the dump
// writer; tests replace the file-manager calls.
struct DiagnosticsExport {
    // The folder the dumps go to (created by the writer when missing).
    std::function<QString()> folder;
    // Writes the log of the look-back window ending now; the file it wrote, or none on failure.
    // Runs on a worker thread.
    std::function<std::optional<QString>(const QString& folder, double lookbackSeconds, const QDateTime& now)> write;
    // Selects the file in the file manager; false when none answers.
    std::function<bool(const QString& file)> showItem;
    // Opens the folder.
    std::function<bool(const QString& folder)> openFolder;

    static DiagnosticsExport& shared();
};

// The About page: the program and its version, the credits, the product's links, the two
// self-help actions (the crash-log folder, a diagnostics export) and the licence list.
// Main thread only; the export's dump runs on a worker thread and outlives the page.
class AboutTab : public QWidget {
    Q_OBJECT
public:
    explicit AboutTab(const AppLinks& links = AppLinks::shared(), QWidget* parent = nullptr);

    // "Version " + the build's version, "1.0.0" when the build has none.
    static QString appVersion();
    static QString appVersion(const QString& buildVersion);

    // Opens a link in the browser or the mail program; an empty link does nothing.
    static void openLink(const QUrl& link);
    // Opens the crash-log folder.
    static void reportProblem();
    // Starts a dump of the last 15 minutes of log and returns at once; the file is then
    // shown in the file manager. On a failure the folder opens and a line says so.
    void exportDiagnostics();
    void toggleLicenses();

    bool showLicenses() const { return showLicenses_; }
    LicenseList* licenseList() const { return licenses_; }
    TextLinkButton* disclosure() const { return disclosure_; }
    TextLinkButton* linkButton(const QString& objectName) const;
    // The one-line failure under the buttons; hidden while there is none.
    QLabel* exportError() const { return exportError_; }
    QVariantAnimation* licenseAnimation() const { return animation_; }

    static constexpr double diagnosticsLookbackSeconds = 900.0;

private:
    void showExportFailure();
    void updateDisclosure();

    bool showLicenses_ = false;
    TextLinkButton* disclosure_ = nullptr;
    QWidget* licenseHolder_ = nullptr;
    LicenseList* licenses_ = nullptr;
    QLabel* exportError_ = nullptr;
    QVariantAnimation* animation_ = nullptr;
};

// The About entry's page: the About page on a scrolling page. Main thread only.
class AboutInfoTab : public QWidget {
    Q_OBJECT
public:
    explicit AboutInfoTab(QWidget* parent = nullptr);

    AboutTab* about() const { return about_; }

private:
    AboutTab* about_;
};

}  // namespace mb
