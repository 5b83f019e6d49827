#include "core/TranslateLanguage.h"

namespace mb::TranslateLanguage {

const std::array<Language, 38> all{{
    Language{"en", "English", "🇬🇧"},
    Language{"de", "Deutsch", "🇩🇪"},
    Language{"fr", "Français", "🇫🇷"},
    Language{"es", "Español", "🇪🇸"},
    Language{"it", "Italiano", "🇮🇹"},
    Language{"pt", "Português", "🇵🇹"},
    Language{"nl", "Nederlands", "🇳🇱"},
    Language{"pl", "Polski", "🇵🇱"},
    Language{"ja", "日本語", "🇯🇵"},
    Language{"ko", "한국어", "🇰🇷"},
    Language{"zh", "中文", "🇨🇳"},
    Language{"ar", "العربية", "🇸🇦"},
    Language{"ru", "Русский", "🇷🇺"},
    Language{"tr", "Türkçe", "🇹🇷"},
    Language{"sv", "Svenska", "🇸🇪"},
    Language{"da", "Dansk", "🇩🇰"},
    Language{"no", "Norsk", "🇳🇴"},
    Language{"fi", "Suomi", "🇫🇮"},
    Language{"el", "Ελληνικά", "🇬🇷"},
    Language{"cs", "Čeština", "🇨🇿"},
    Language{"hu", "Magyar", "🇭🇺"},
    Language{"ro", "Română", "🇷🇴"},
    Language{"bg", "Български", "🇧🇬"},
    Language{"hr", "Hrvatski", "🇭🇷"},
    Language{"sk", "Slovenčina", "🇸🇰"},
    Language{"sl", "Slovenščina", "🇸🇮"},
    Language{"et", "Eesti", "🇪🇪"},
    Language{"lv", "Latviešu", "🇱🇻"},
    Language{"lt", "Lietuvių", "🇱🇹"},
    Language{"uk", "Українська", "🇺🇦"},
    Language{"hi", "हिन्दी", "🇮🇳"},
    Language{"th", "ไทย", "🇹🇭"},
    Language{"vi", "Tiếng Việt", "🇻🇳"},
    Language{"id", "Bahasa Indonesia", "🇮🇩"},
    Language{"ms", "Bahasa Melayu", "🇲🇾"},
    Language{"fa", "فارسی", "🇮🇷"},
    Language{"he", "עברית", "🇮🇱"},
    Language{"ur", "اردو", "🇵🇰"},
}};

namespace {

const Language* find(const QString& code) {
    const QByteArray key = code.toUtf8();
    for (const Language& l : all)
        if (key == l.code) return &l;
    return nullptr;
}

}  // namespace

QString name(const QString& code) {
    const Language* l = find(code);
    return l ? QString::fromUtf8(l->name) : code;
}

QString flag(const QString& code) {
    const Language* l = find(code);
    return l ? QString::fromUtf8(l->flag) : QStringLiteral("\U0001F310");
}

}  // namespace mb::TranslateLanguage
