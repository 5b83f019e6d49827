#include "core/TextLines.h"

namespace mb::TextLines {

bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

bool isHorizontalSpace(QChar c) { return c.isSpace() && !isLineBreak(c); }

QString trimHorizontal(QStringView text) {
    qsizetype b = 0, e = text.size();
    while (b < e && isHorizontalSpace(text[b])) ++b;
    while (e > b && isHorizontalSpace(text[e - 1])) --e;
    return text.mid(b, e - b).toString();
}

QStringList splitAtLineBreaks(QStringView text) {
    QStringList pieces;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isLineBreak(text[i])) continue;
        pieces << text.mid(start, i - start).toString();
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        start = i + 1;
    }
    pieces << text.mid(start).toString();
    return pieces;
}

QString joinedAsOneLine(QStringView text) {
    QStringList kept;
    for (const QString& piece : splitAtLineBreaks(text)) {
        QString t = trimHorizontal(piece);
        if (!t.isEmpty()) kept << std::move(t);
    }
    return kept.join(u' ');
}

}  // namespace mb::TextLines
