#include "ui/UiKit.h"

#include "ui/AccessibleView.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QStandardPaths>
#include <QStyleHints>
#include <QWidget>

#include <mutex>

namespace mb {

namespace {

// Reads a kit widget's facts at every question, so a changed label or state is
// reported without an update call of its own.
class KitAccessible : public QAccessibleWidget {
public:
    KitAccessible(QWidget* w, const AccessibleView* view) : QAccessibleWidget(w), view_(view) {}

    QAccessible::Role role() const override { return view_->accessibleFacts().role; }

    QString text(QAccessible::Text t) const override {
        const AccessibleFacts f = view_->accessibleFacts();
        switch (t) {
        case QAccessible::Name: return f.name;
        case QAccessible::Value: return f.value;
        case QAccessible::Description: return f.description;
        default: return QAccessibleWidget::text(t);
        }
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        const AccessibleFacts f = view_->accessibleFacts();
        if (f.hidden) s.invisible = true;
        if (f.checked) {
            s.checkable = true;
            s.checked = *f.checked;
        }
        return s;
    }

    QStringList actionNames() const override {
        if (qobject_cast<QAbstractButton*>(widget())) return {pressAction()};
        return QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override {
        auto* button = qobject_cast<QAbstractButton*>(widget());
        if (button && name == pressAction()) {
            if (button->isEnabled()) button->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    const AccessibleView* view_;
};

QAccessibleInterface* kitFactory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) return nullptr;
    if (const auto* view = dynamic_cast<const AccessibleView*>(object)) return new KitAccessible(widget, view);
    return nullptr;
}

}  // namespace

void UiKit::ensureInstalled() {
    static std::once_flag once;
    std::call_once(once, [] {
        QAccessible::installFactory(kitFactory);
        // Symbols come from the freedesktop icon theme; Adwaita has every one the
        // kit names, so it stands behind whatever theme the desktop uses. Without a
        // desktop platform theme Qt knows neither the icon folders nor a theme; the
        // icon theme rules make "hicolor" the default then.
        QStringList paths = QIcon::themeSearchPaths();
        QStringList xdg = QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                                    QStandardPaths::LocateDirectory);
        xdg.prepend(QDir::homePath() + QStringLiteral("/.icons"));
        for (const QString& dir : xdg)
            if (!paths.contains(dir) && QFileInfo(dir).isDir()) paths << dir;
        QIcon::setThemeSearchPaths(paths);
        if (QIcon::themeName().isEmpty()) QIcon::setThemeName(QStringLiteral("hicolor"));
        if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == QLatin1String("hicolor"))
            QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
        // A scheme change that leaves the palette alone still has to recolour the views.
        QObject::connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, qApp, [] {
            for (QWidget* w : QApplication::allWidgets()) {
                QEvent change(QEvent::PaletteChange);
                QCoreApplication::sendEvent(w, &change);
            }
        });
#endif
    });
}

}  // namespace mb
