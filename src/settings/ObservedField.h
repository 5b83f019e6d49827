#pragma once

#include <QObject>

#include <utility>

namespace mb {

// Sets the field and announces it with the owner's signal when the value differs; gives
// whether it did.
template <class Owner, class T, class V>
bool assignObserved(Owner* owner, T& field, V&& value, void (Owner::*changed)()) {
    if (field == value) return false;
    field = std::forward<V>(value);
    Q_EMIT(owner->*changed)();
    return true;
}

}  // namespace mb
