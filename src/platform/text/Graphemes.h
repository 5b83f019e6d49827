#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

namespace mb::Graphemes {

// User-perceived characters (extended grapheme clusters): "é" written as e + accent is
// one, a flag of two regional indicators is one. Thread-safe.
int count(QStringView text);
// The first n characters of the text (all of it when it is shorter).
QString prefix(QStringView text, int n);
// The last n characters of the text (all of it when it is shorter).
QString suffix(QStringView text, int n);
// The characters of the text in order.
QStringList split(QStringView text);

}  // namespace mb::Graphemes
