#include "core/SummaryHeadingAliases.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace mb {

namespace {

// Full Unicode lower-casing, the same whatever the user's locale.
QString lowerCased(const QString& text) {
    icu::UnicodeString s(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
    s.toLower(icu::Locale::getRoot());
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

}  // namespace

const QHash<QString, QStringList>& SummaryHeadingAliases::table() {
    static const QHash<QString, QStringList> aliases = [] {
        QHash<QString, QStringList> t;
        t.insert(lowerCased(QStringLiteral("PROTOCOL")),
                 {u"protokoll"_qs, u"protokol"_qs, u"protocole"_qs, u"compte rendu"_qs, u"compte-rendu"_qs,
                  u"protocolo"_qs, u"acta"_qs, u"ata"_qs, u"protocollo"_qs, u"verbale"_qs, u"verslag"_qs,
                  u"protokół"_qs, u"議事録"_qs, u"회의록"_qs, u"会议记录"_qs, u"會議記錄"_qs});
        t.insert(lowerCased(QStringLiteral("NOTES")),
                 {u"notizen"_qs, u"notas"_qs, u"note"_qs, u"appunti"_qs, u"notities"_qs, u"notatki"_qs, u"メモ"_qs,
                  u"노트"_qs, u"笔记"_qs, u"筆記"_qs});
        t.insert(lowerCased(QStringLiteral("ACTION ITEMS")),
                 {u"aufgaben"_qs, u"aktionspunkte"_qs, u"massnahmen"_qs, u"maßnahmen"_qs, u"actions"_qs,
                  u"actions à mener"_qs, u"actions a mener"_qs, u"acciones"_qs, u"tareas"_qs, u"azioni"_qs,
                  u"compiti"_qs, u"actiepunten"_qs, u"ações"_qs, u"acoes"_qs, u"ações a tomar"_qs, u"zadania"_qs,
                  u"działania"_qs, u"dzialania"_qs, u"アクションアイテム"_qs, u"실행 항목"_qs, u"行动项"_qs,
                  u"行動項目"_qs});
        t.insert(lowerCased(QStringLiteral("KEY TERMS")),
                 {u"schlüsselbegriffe"_qs, u"schlusselbegriffe"_qs, u"fachbegriffe"_qs, u"termes clés"_qs,
                  u"termes cles"_qs, u"términos clave"_qs, u"terminos clave"_qs, u"termini chiave"_qs,
                  u"kernbegrippen"_qs, u"termos-chave"_qs, u"termos chave"_qs, u"kluczowe terminy"_qs,
                  u"kluczowe pojęcia"_qs, u"kluczowe pojecia"_qs, u"重要用語"_qs, u"핵심 용어"_qs, u"关键术语"_qs,
                  u"關鍵術語"_qs});
        return t;
    }();
    return aliases;
}

QStringList SummaryHeadingAliases::aliases(const QString& section) {
    return table().value(lowerCased(section));
}

QString SummaryHeadingAliases::markdownHeadingList(const QStringList& names) {
    QStringList headings;
    headings.reserve(names.size());
    for (const QString& name : names) headings << QStringLiteral("## ") + name;
    return headings.join(QStringLiteral(", "));
}

}  // namespace mb
