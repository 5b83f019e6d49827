/*
 * Turns UTF-8 literals into the Qt strings, lists and sets that tests compare with.
 */
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <initializer_list>

namespace mb::notestest {

inline QString u8(const char* s) { return QString::fromUtf8(s); }

inline QStringList list(std::initializer_list<const char*> items) {
    QStringList l;
    for (const char* i : items) l << u8(i);
    return l;
}

// Repeated items become one here, while list() keeps both and their order.
inline QSet<QString> set(std::initializer_list<const char*> items) {
    QSet<QString> s;
    for (const char* i : items) s.insert(u8(i));
    return s;
}

}  // namespace mb::notestest
