#pragma once

// What the model-view tests share: reading a model line's controls.
#include <QLayout>
#include <QStringList>
#include <QWidget>

namespace mb::test {

// The object names of a model line's controls after the size text, in layout order.
inline QStringList controlNames(const QWidget& view) {
    QStringList names;
    auto* group = view.findChild<QWidget*>(QStringLiteral("controls"));
    if (!group) return names;
    for (int i = 0; i < group->layout()->count(); ++i)
        if (QWidget* w = group->layout()->itemAt(i)->widget(); w && w->objectName() != QLatin1String("sizeText"))
            names << w->objectName();
    return names;
}

}  // namespace mb::test
