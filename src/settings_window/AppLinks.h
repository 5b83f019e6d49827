#pragma once

#include <QString>
#include <QUrl>

namespace mb {

// The product's fixed links: the legal pages under the web site's address and a mail to
// support. The build sets the two addresses; a link whose address is not set is empty.
struct AppLinks {
    QUrl website;
    QUrl terms;
    QUrl privacy;
    QUrl imprint;
    QUrl support;

    // The pages are the base with "terms", "privacy" or "impressum" appended; the mail
    // has the subject "Murmurbridge Support". An empty or unparsable address gives empty links.
    static AppLinks make(const QString& websiteBase, const QString& supportAddress);
    // Built once from the build's two addresses.
    static const AppLinks& shared();
};

}  // namespace mb
