#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

namespace mb::TextLines {

// A line break as the notes texts know them: LF, VT, FF, CR, NEL, LS, PS.
bool isLineBreak(QChar c);
// White space that does not break a line (spaces, tabs, the other space separators).
bool isHorizontalSpace(QChar c);

// The text without horizontal white space at either end.
QString trimHorizontal(QStringView text);

// The pieces between line breaks, a CR LF pair counting as one break; empty pieces kept.
QStringList splitAtLineBreaks(QStringView text);

// Each line trimmed of horizontal white space, empty ones dropped, the rest joined with one
// space: a text broken over lines read as one line.
QString joinedAsOneLine(QStringView text);

}  // namespace mb::TextLines
