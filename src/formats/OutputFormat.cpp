#include "formats/OutputFormat.h"

namespace mb {

const QHash<QString, QString>& OutputFormat::legacyIDRemap() {
    static const QHash<QString, QString> remap{
        {QStringLiteral("doctor"), QStringLiteral("meeting")}, {QStringLiteral("chat"), QStringLiteral("clean")},
        {QStringLiteral("social"), QStringLiteral("clean")},   {QStringLiteral("lecture"), QStringLiteral("meeting")},
        {QStringLiteral("bullets"), QStringLiteral("clean")},
    };
    return remap;
}

}  // namespace mb
