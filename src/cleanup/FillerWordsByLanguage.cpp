/*
 * Maps language codes to lists of filler words in one table that is filled on the first call and
 * then shared by reference.
 */
#include "cleanup/FillerWordsByLanguage.h"

namespace mb {

const QHash<QString, QString>& fillerWordsByLanguage() {
    static const QHash<QString, QString> table = [] {
        // Each code should appear once, since a later entry would replace an earlier one. The
        // lists hold accented letters and are decoded as UTF-8; the codes are plain ASCII.
        static const std::pair<const char*, const char*> entries[] = {
            {"de", "ähm, äh, öhm, halt, quasi, sozusagen"},
            {"en", "um, uh, er, you know, I mean"},
            {"fr", "euh, ben, bah, du coup"},
            {"es", "eh, o sea, pues"},
            {"it", "ehm, cioè, insomma"},
            {"nl", "eh, uhm, nou, zeg maar"},
            {"pt", "hum, né, pois é"},
            {"pl", "yyy, eee, no wiesz"},
            {"sv", "öh"},
            {"da", "øh"},
            {"no", "øh"},
            {"fi", "öö, niinku, tota"},
        };
        QHash<QString, QString> out;
        for (const auto& [code, list] : entries) out.insert(QString::fromLatin1(code), QString::fromUtf8(list));
        return out;
    }();
    return table;
}

}  // namespace mb
