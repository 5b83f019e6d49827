#include "settings_window/AppLinks.h"

#ifndef MB_WEBSITE_URL
#define MB_WEBSITE_URL ""
#endif
#ifndef MB_SUPPORT_EMAIL
#define MB_SUPPORT_EMAIL ""
#endif

namespace mb {

namespace {
QUrl page(const QUrl& base, const QString& segment) {
    if (base.isEmpty()) return {};
    QUrl url = base;
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    url.setPath(path + segment);
    return url;
}
}  // namespace

AppLinks AppLinks::make(const QString& websiteBase, const QString& supportAddress) {
    AppLinks links;
    const QUrl base(websiteBase.trimmed(), QUrl::StrictMode);
    if (base.isValid() && !base.scheme().isEmpty() && !base.host().isEmpty()) links.website = base;
    links.terms = page(links.website, QStringLiteral("terms"));
    links.privacy = page(links.website, QStringLiteral("privacy"));
    links.imprint = page(links.website, QStringLiteral("impressum"));
    const QString address = supportAddress.trimmed();
    if (!address.isEmpty() && !address.contains(QLatin1Char('?')) && !address.contains(QLatin1Char('&'))) {
        // The subject is already percent-encoded; the strict parse keeps it as written.
        const QUrl mail(QStringLiteral("mailto:") + address + QStringLiteral("?subject=Murmurbridge%20Support"),
                        QUrl::StrictMode);
        if (mail.isValid()) links.support = mail;
    }
    return links;
}

const AppLinks& AppLinks::shared() {
    static const AppLinks links = make(QStringLiteral(MB_WEBSITE_URL), QStringLiteral(MB_SUPPORT_EMAIL));
    return links;
}

}  // namespace mb
