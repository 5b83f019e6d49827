#include "core/SummaryHeadingAliases.h"

namespace mb {

QString SummaryHeadingAliases::markdownHeadingList(const QStringList& names) {
    QStringList headings;
    headings.reserve(names.size());
    for (const QString& name : names) headings << QStringLiteral("## ") + name;
    return headings.join(QStringLiteral(", "));
}

}  // namespace mb
