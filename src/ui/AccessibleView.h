#pragma once

#include <QAccessible>
#include <QString>

#include <optional>

namespace mb {

// What a kit component tells assistive technology about itself.
struct AccessibleFacts {
    QAccessible::Role role = QAccessible::Client;
    QString name;
    QString value;
    QString description;  // the hint read after the name
    bool hidden = false;  // decoration only: reported invisible, so readers skip it
    std::optional<bool> checked;  // a switch's state

    // A view that only decorates what the text beside it says.
    static AccessibleFacts decoration(QAccessible::Role role = QAccessible::Graphic) {
        AccessibleFacts f;
        f.role = role;
        f.hidden = true;
        return f;
    }
    static AccessibleFacts named(QAccessible::Role role, QString name) {
        AccessibleFacts f;
        f.role = role;
        f.name = std::move(name);
        return f;
    }
};

// Implemented by the kit's widgets; the kit's accessibility factory reads it.
class AccessibleView {
public:
    virtual ~AccessibleView() = default;
    virtual AccessibleFacts accessibleFacts() const = 0;
};

}  // namespace mb
